// The source listing: every line of every file of a token list, numbered,
// with the code words generated from it.
#include "dorasm/listing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dorasm/messages.h"
#include "dorasm/sourcereader.h"
#include "dorasm/token.h"
#include "platform/atomicfile.h"
#include "platform/files.h"

namespace dorasm {
namespace {

// Reads source lines for the listing, keeping the last file open so that
// consecutive lines are read without reopening it.
class LineSource {
public:
    ~LineSource() { close(); }

    // Appends the line and a line break; `ended` tells whether a line break
    // ended it (not the end of the file).  False when the file cannot be opened.
    bool printLine(const std::string& fileName, int line, std::string& out, bool& ended) {
        if (!file_ || fileName != name_ || line != lastLine_ + 1) {
            close();
            file_ = std::fopen(fileName.c_str(), "rb");
            if (!file_)
                return false;
            name_ = fileName;
            lastLine_ = 0;
            for (int skipped = 1; skipped < line; ++skipped) {
                int c;
                while ((c = std::fgetc(file_)) != EOF && c != '\n') {
                }
                lastLine_ = skipped;
                if (c == EOF)
                    break;
            }
        }
        int c;
        ended = false;
        while ((c = std::fgetc(file_)) != EOF) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (c != '\r')
                out.push_back(char(c));
        }
        out.push_back('\n');
        lastLine_ = line;
        return true;
    }

    void close() {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
    std::string name_;
    int lastLine_ = 0;
};

struct ReturnPoint {
    const std::string* file;
    int line;
};

// The code column of a line: the code words of the first token on the line
// that generated any.
void writeCodeColumn(const t_token* token, const std::string& file, int line, std::string& out) {
    const t_token* source = nullptr;
    for (const t_token* t = token; t && t->filePointer() == token->filePointer() && t->line() == line;
         t = t->nextRaw()) {
        if (!t->codeWords().empty()) {
            source = t;
            break;
        }
    }
    int written = 0;
    if (source) {
        for (const t_item* item : source->codeWords()) {
            ListingCodeWord word;
            if (!item->describeForListing(word))
                continue;
            if (word.file != file || word.line != line)
                continue;
            if (written > 0)
                out += "\n";
            char text[64];
            if (word.placeholder)
                std::snprintf(text, sizeof text, "@%04X --------  ", word.address);
            else
                std::snprintf(text, sizeof text, "@%04X %08X%c ", word.address, word.value, word.hasFixups ? '*' : ' ');
            out += text;
            ++written;
        }
    }
    if (written == 0)
        out.append(16, ' ');
}

}  // namespace

// Where the listing stands (file, line, the files to come back to) and the
// text not yet written.
struct ListingWriter::State {
    explicit State(std::string name) : listingName(std::move(name)), file(listingName) {}

    // The text goes to the file in pieces of about this size.
    static constexpr size_t kPiece = 1 << 20;

    std::string listingName;
    platform::AtomicFile file;
    bool opened = false;
    std::string openFailure;  // why the temporary file could not be made
    std::string unreadableSource;  // a source file that could not be read again
    std::string out;
    LineSource lines;
    std::vector<ReturnPoint> returns;
    const std::string* currentFile = &noFile();
    int nextLine = 1;
    bool headerPending = false;

    static const std::string& noFile() {
        static const std::string none;
        return none;
    }

    void flush() {
        if (out.empty() || !openFailure.empty())
            return;
        if (!opened) {
            opened = true;
            if (!file.open(&openFailure)) {
                out.clear();
                return;
            }
        }
        file.write(out);
        out.clear();
    }

    void add(const t_token* t) {
        if (!unreadableSource.empty())
            return;
        if (t->hasFlag(kTokenStartsFile)) {
            returns.push_back({currentFile, nextLine});
            currentFile = t->filePointer();
            nextLine = 1;
            headerPending = true;
        }
        if (headerPending) {
            char header[64];
            std::snprintf(header, sizeof header, "%23sFile ", "");
            out += header;
            out += t->file();
            out += "\n";
            headerPending = false;
        }
        while (t->line() >= nextLine || t->hasFlag(kTokenEndsFile)) {
            if (nextLine == t->line() && t->filePointer() == currentFile)
                writeCodeColumn(t, *currentFile, nextLine, out);
            else
                out.append(16, ' ');
            char number[32];
            std::snprintf(number, sizeof number, "% 6d ", nextLine);
            out += number;
            bool ended = false;
            if (!lines.printLine(*currentFile, nextLine, out, ended)) {
                unreadableSource = *currentFile;
                return;
            }
            if (!ended) {
                if (t->hasFlag(kTokenEndsFile) && !returns.empty()) {
                    currentFile = returns.back().file;
                    nextLine = returns.back().line;
                    returns.pop_back();
                    headerPending = true;
                }
                break;
            }
            ++nextLine;
        }
        if (out.size() >= kPiece)
            flush();
    }

    void finish() {
        lines.close();
        if (!unreadableSource.empty())
            Fatal(nullptr, "Unable to open file %s", unreadableSource.c_str());
        if (!OutputSparesInputs(listingName))
            return;
        flush();
        std::string reason = openFailure;
        if (reason.empty() && !opened) {
            // An empty listing: the file is made all the same.
            opened = true;
            if (!file.open(&reason))
                opened = false;
        }
        if (reason.empty() && !file.commit(&reason) && reason.empty())
            reason = "cannot write " + listingName;
        if (!reason.empty())
            Fatal(nullptr, "%s", WriteFailureText(listingName, reason).c_str());
    }
};

ListingWriter::ListingWriter(std::string listingName) : state_(std::make_unique<State>(std::move(listingName))) {}
ListingWriter::~ListingWriter() = default;

void ListingWriter::add(const t_token& token) { state_->add(&token); }
void ListingWriter::finish() { state_->finish(); }

void WriteListing(TokenList& tokens, const std::string& listingName) {
    ListingWriter writer(listingName);
    bool wasRaw = tokens.rawMode();
    tokens.setRawMode(true);
    for (const t_token* t = tokens.firstRaw(); t; t = t->nextRaw())
        writer.add(*t);
    tokens.setRawMode(wasRaw);
    writer.finish();
}

}  // namespace dorasm
