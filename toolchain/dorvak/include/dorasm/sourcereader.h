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

#include "dorasm/keywords.h"
#include "dorasm/values.h"

namespace dorasm {

class t_token;

// A token as the scanner reads it: all a t_token is made of, in one plain
// record.  Most lines need nothing of the preprocessor but to be passed on:
// their tokens go on in this form, and only the tokens that go into a token
// list become t_tokens.
struct ScannedToken {
    t_keyword* keyword = nullptr;  // identifiers and literals: the map's value keywords
    const std::string* text = nullptr;  // as written, pooled
    std::string_view view;  // the characters of *text
    int assemblerKind = 0;  // the keyword's kind in the assembler
    const std::string* file = nullptr;  // pooled
    int line = 0;
    int column = 0;
    int valueType = 0;  // 0 for a keyword, else type::Identifier, Integer, Float24, Float16 or String
    bool afterBlank = false;
    // A 16-bit number read outside 16-bit mode: the warning comes when its
    // t_token is made, with the token's place.
    bool halfOutsideMode16 = false;
    IntValue intValue;  // an integer's value
    FloatValue floatValue;  // a floating-point number's value
    std::string contents;  // a string's unescaped contents
};

// Scanned tokens in order.  Their slots stay for the next tokens, so that
// passing a line on costs no construction (a string keeps its buffer).
class ScannedTokens {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    ScannedToken& operator[](size_t i) { return slots_[i]; }
    ScannedToken& back() { return slots_[count_ - 1]; }
    // A slot at the end, as the last scan left it.  Asked for every token:
    // the common case is inline.
    ScannedToken& append() {
        if (count_ == capacity_) [[unlikely]] {
            slots_.emplace_back();
            capacity_ = slots_.size();
        }
        return slots_[count_++];
    }
    void pop_back() { --count_; }
    void shrink(size_t count) { count_ = count; }
    void clear() { count_ = 0; }

private:
    std::vector<ScannedToken> slots_;
    size_t capacity_ = 0;  // slots_.size()
    size_t count_ = 0;
};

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

    // Reads the next logical line; false at the end of the text.
    bool readLogicalLine();
    // The current logical line (continuation markers are carriage returns),
    // valid until the next is read: it may stand in the input buffer.
    std::string_view line() const { return text_; }
    // Scans the next token of the line; null at the end of the line.
    t_token* nextToken();
    // The same without making a t_token: false at the end of the line.
    bool scanToken(ScannedToken& out);
    // Appends the rest of the line's tokens to `out`, scanned; stops after a
    // token that warns when it is made (a 16-bit number outside 16-bit
    // mode), so that its warning keeps its place among the line's messages.
    void scanRest(ScannedTokens& out);
    // The t_token of a scanned token, with its value symbol (a string's
    // contents are moved out); a 16-bit number outside 16-bit mode warns.
    static t_token* makeToken(ScannedToken& scanned);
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
    // readLogicalLine's two ways: a plain line read in place (false when the
    // line is not plain, nothing taken), and any line gathered character by
    // character into line_.
    bool readPlainLine();
    bool gatherLine();
    // A new logical line's empty start.
    void startLine();
    void takeOrdinaryCharacters(int& column, bool& any);
    void ungetChar(int c);
    bool scanOne(ScannedToken& out);
    void scanNumber(ScannedToken& out, size_t start);
    void scanString(ScannedToken& out, size_t start);
    // The pooled text of a spelling: a keyword written exactly as it is
    // named shares its (pooled) name, which spares hashing the spelling.
    static const std::string* pooledSpelling(std::string_view spelling, const t_keyword* keyword);
    // Sets the token's text and assembler kind for a spelling of `keyword`
    // (null: an identifier), from the keyword map's note on the spelling when
    // there is one (the pooled text of a spelling is the same every time),
    // which it fills the first time.
    void takeSpelling(ScannedToken& out, std::string_view spelling, const t_keyword* keyword,
                      KeywordMap::SpellingNote* note) const {
        if (note && note->text) {
            out.text = note->text;
            out.view = std::string_view(note->characters, spelling.size());
            out.assemblerKind = note->assemblerKind;
            return;
        }
        out.text = pooledSpelling(spelling, keyword);
        out.view = *out.text;
        out.assemblerKind = keywords_.assemblerKind(keyword);
        if (note) {
            note->text = out.text;
            note->characters = out.view.data();
        }
    }
    // The same for a token whose pooled text the scanner has made.
    void takeText(ScannedToken& out, const std::string* text, const t_keyword* keyword) const {
        out.text = text;
        out.view = *text;
        out.assemblerKind = keywords_.assemblerKind(keyword);
    }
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

    // The logical line and the scanner's place in it.  A line that holds
    // nothing for the line reader to decide (no comment, continuation,
    // string or carriage return) is read where it stands in the input
    // buffer; any other is gathered in line_.
    std::string_view text_;
    std::string line_;
    // The column of each character in its physical line, listed only once a
    // line breaks the rule that character i stands in column i + 1 (after a
    // continuation or a comment within the line): most lines never do.
    std::vector<int> columns_;
    bool columnsListed_ = false;
    int columnAt(size_t i) const { return columnsListed_ ? columns_[i] : int(i) + 1; }
    void listColumns();
    // Appends a character of the logical line and its column.
    void put(char c, int column);
    size_t position_ = 0;
    int column_ = 0;
    int continuations_ = 0;
    ScannedToken scratch_;  // nextToken's: a string's contents keep their buffer

    // The integers of up to eight characters met lately, by spelling: a
    // source writes the same few numbers again and again, and one met again
    // needs neither the pool nor the digits read.  Made on first use.
    struct NumberNote {
        uint64_t spelling = 0;  // the bytes, as KeywordMap::packedSpelling
        const std::string* text = nullptr;
        const char* characters = nullptr;  // text->data()
        int64_t value = 0;  // never overflowed (eight characters of digits cannot)
        uint32_t length = 0;  // 0: empty
    };
    static constexpr int kNumberNoteBits = 9;
    std::unique_ptr<NumberNote[]> numberNotes_;
};

// Opens a text for a new reader (fatal when it cannot be opened).
std::unique_ptr<SourceReader> OpenSourceFile(const std::string& fileName, bool privateText = false);

}  // namespace dorasm
