// The source listing: every line of every file of a token list, numbered,
// with the code words generated from it.
#include "dorasm/listing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dorasm/messages.h"
#include "dorasm/sourcereader.h"
#include "dorasm/token.h"
#include "platform/files.h"

namespace dorasm {
namespace {

// Reads source lines for the listing, keeping the last file open so that
// consecutive lines are read without reopening it.
class LineSource {
public:
    ~LineSource() { close(); }

    // Appends the line and a line break; false when the file ended before a
    // line break.
    bool printLine(const std::string& fileName, int line, std::string& out) {
        if (!file_ || fileName != name_ || line != lastLine_ + 1) {
            close();
            file_ = std::fopen(fileName.c_str(), "rb");
            if (!file_) Fatal(nullptr, "Unable to open file %s", fileName.c_str());
            name_ = fileName;
            lastLine_ = 0;
            for (int skipped = 1; skipped < line; ++skipped) {
                int c;
                while ((c = std::fgetc(file_)) != EOF && c != '\n') {
                }
                lastLine_ = skipped;
                if (c == EOF) break;
            }
        }
        int c;
        bool ended = false;
        while ((c = std::fgetc(file_)) != EOF) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (c != '\r') out.push_back(char(c));
        }
        out.push_back('\n');
        lastLine_ = line;
        return ended;
    }

    void close() {
        if (file_) std::fclose(file_);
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
            if (!item->describeForListing(word)) continue;
            if (word.file != file || word.line != line) continue;
            if (written > 0) out += "\n";
            char text[64];
            if (word.placeholder)
                std::snprintf(text, sizeof text, "@%04X --------  ", word.address);
            else
                std::snprintf(text, sizeof text, "@%04X %08X%c ", word.address, word.value, word.hasFixups ? '*' : ' ');
            out += text;
            ++written;
        }
    }
    if (written == 0) out.append(16, ' ');
}

}  // namespace

void WriteListing(TokenList& tokens, const std::string& listingName) {
    std::string out;
    LineSource lines;
    std::vector<ReturnPoint> returns;
    static const std::string noFile;
    const std::string* currentFile = &noFile;
    int nextLine = 1;
    bool headerPending = false;

    bool wasRaw = tokens.rawMode();
    tokens.setRawMode(true);
    for (const t_token* t = tokens.firstRaw(); t; t = t->nextRaw()) {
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
            if (!lines.printLine(*currentFile, nextLine, out)) {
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
    }
    tokens.setRawMode(wasRaw);
    lines.close();
    if (!OutputSparesInputs(listingName)) return;
    std::string reason;
    if (!platform::writeFileAtomically(listingName, out, &reason))
        Fatal(nullptr, "%s", WriteFailureText(listingName, reason).c_str());
}

}  // namespace dorasm
