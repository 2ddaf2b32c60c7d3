// Reading a text: logical lines (comments and continuation removed) and the
// scanner that turns a line into tokens.  One reader per open text: source
// files, include files, object files, argument files, the text of -D.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorasm {

class KeywordMap;
class t_keyword;
class t_token;

// Every file the run has opened for reading, in order: the guard of the
// output files compares against them.
const std::vector<std::string>& InputFiles();
// False, with the error "Output file %s would replace the input file %s",
// when the output names a file the run has read; an output is checked just
// before it is written or deleted, when every file it could hit is known.
bool OutputSparesInputs(const std::string& output, bool report = true);

class SourceReader {
public:
    // The longest logical line a text may hold.
    static constexpr size_t kMaxLineLength = size_t(1) << 24;

    SourceReader();
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Opens a file (private: a deflated module, inflated with the preset
    // dictionary).  A file that cannot be opened is fatal ("Unable to open
    // file %s").
    void open(const std::string& fileName, bool privateText = false);
    // Like open, but returns false instead of stopping when the file is missing.
    bool tryOpen(const std::string& fileName, bool privateText = false);
    // Reads from a text in memory; firstLine is the number of its first line
    // (-1 for the text of a -D switch, which then carries no line context).
    void openText(const std::string& name, std::string_view text, int firstLine = 1);

    // Fills the logical-line buffer; false at the end of the text.
    bool readLogicalLine();
    // The current logical line (continuation markers are carriage returns).
    const std::string& line() const { return line_; }
    // Scans the next token of the line; null at the end of the line.
    t_token* nextToken();
    // True when only blanks remain on the line.
    bool atEndOfLine();

    // The file name shown in messages (changed by the .file directive).
    const std::string& fileName() const { return *fileName_; }
    const std::string* fileNamePointer() const { return fileName_; }
    void setFileName(const std::string& name);
    // The physical line the reader is on (the line after the last line feed).
    int physicalLine() const { return physicalLine_; }
    // The number of the first physical line of the current logical line.
    int logicalLineNumber() const { return lineOffset_ + firstLine_; }
    // The .line directive: the next physical line gets this number.
    void setNextLineNumber(int number) { lineOffset_ = number - physicalLine_; }
    int lineOffset() const { return lineOffset_; }

    // The inflated bytes of a private text (for tests and the linker).
    static bool inflatePrivate(std::string_view deflated, std::string& text);

private:
    int getChar();
    bool refill();
    void takeOrdinaryCharacters(int& column, bool& any);
    void ungetChar(int c);
    bool scanNumber(t_token*& result, size_t start);
    t_token* makeToken(size_t start, size_t end, bool afterBlank);
    // A token whose pooled text is already known.
    t_token* makeToken(const std::string* text, size_t start, bool afterBlank);
    // The pooled text of a spelling: a keyword written exactly as it is
    // named shares its (pooled) name, which spares hashing the spelling.
    static const std::string* pooledSpelling(std::string_view spelling, const t_keyword* keyword);
    [[noreturn]] void fatalHere(const char* format, const std::string& argument);

    // Input: a file or a buffer (inflated private text or text in memory).
    std::FILE* file_ = nullptr;
    std::string buffer_;
    size_t bufferPosition_ = 0;
    bool fromBuffer_ = false;
    bool open_ = false;
    int pushBack_ = -1;

    const std::string* fileName_;
    // The keyword map, built once before the first reader: asked for every token.
    const KeywordMap& keywords_;
    int physicalLine_ = 1;
    int firstLine_ = 1;
    int lineOffset_ = 0;
    bool inBlockComment_ = false;
    bool quoteReported_ = false;  // the line's open string was reported

    // The logical line and the scanner's place in it.
    std::string line_;
    std::vector<int> columns_;  // column of each character in its physical line
    size_t position_ = 0;
    int column_ = 0;
    int continuations_ = 0;
};

// Opens a text for a new reader (fatal when it cannot be opened).
std::unique_ptr<SourceReader> OpenSourceFile(const std::string& fileName, bool privateText = false);

}  // namespace dorasm
