// Tokens and token lists: what the preprocessor produces and the assembler
// and linker dispatch statement by statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dorasm/keywords.h"
#include "dorasm/list.h"
#include "dorasm/preprocessor.h"
#include "dorasm/symbols.h"

namespace dorasm {

class TokenList;

enum TokenFlag : uint8_t {
    kTokenEndsFile = 1,  // last token of a source file
    kTokenStartsFile = 2,  // first token taken from a newly opened file
    kTokenAfterBlank = 8,  // a blank preceded the token
    kTokenOwnsValue = 16,  // the token owns its value symbol
};

// Final, so that deleting a token (once for every token the assembler takes)
// needs no virtual call.
class t_token final : public t_item {
public:
    // Made for every token read: built inline.
    t_token(t_keyword* keyword, const std::string* text, const std::string* file, int line, int column,
            uint8_t flags = 0)
        : keyword_(keyword), text_(text), file_(file), line_(line), column_(column), flags_(flags) {}
    ~t_token() override = default;

    // A copy (the value symbol is cloned); not in any list.
    t_token* clone() const;

    t_keyword* keyword() const { return keyword_; }
    void setKeyword(t_keyword* keyword) { keyword_ = keyword; }
    // The value symbol (identifier, number, string), or null.
    t_symNotList* value() const { return value_.get(); }
    t_symIdent* identValue() const;  // null unless the value is a t_symIdent
    t_symString* stringValue() const;  // null unless the value is a t_symString
    void setValue(t_symNotList* value);  // takes ownership

    const std::string& text() const { return *text_; }
    const std::string* textPointer() const { return text_; }
    void setText(const std::string* text) { text_ = text; }
    const std::string& file() const { return *file_; }
    const std::string* filePointer() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }
    void setPosition(const std::string* file, int line, int column);
    uint8_t flags() const { return flags_; }
    bool hasFlag(uint8_t flag) const { return (flags_ & flag) != 0; }
    void setFlags(uint8_t flags) { flags_ = flags; }
    void addFlags(uint8_t flags) { flags_ |= flags; }
    void clearFlags(uint8_t flags) { flags_ &= uint8_t(~flags); }

    // The kind and flags of the keyword in a phase.
    int kind(int phase) const { return keyword_->kind(phase); }
    bool keywordFlag(int phase, uint32_t flag) const { return keyword_->hasFlag(phase, flag); }
    bool isIdentifier() const;
    bool isString() const;
    bool isInteger() const;  // an integer literal
    bool isFloat() const;  // a floating-point literal

    // Description and type code: those of the value symbol when there is one,
    // else of the keyword.
    const char* description() const;
    int typeCode() const;

    // Neighbours in the list, skipping whitespace markers unless the list is
    // in raw mode.  The assembler's bridge asks for every token's next one:
    // next() and its helpers are inline.
    t_token* next() const;
    t_token* previous() const;
    bool skippedByNext() const;
    // Neighbours without skipping.
    t_token* nextRaw() const { return static_cast<t_token*>(nextItem()); }
    t_token* previousRaw() const;
    TokenList* tokenList() const;

    // Code words generated from this token (not owned), for the source
    // listing.  Few tokens have any, so the vector is made on first use.
    std::vector<t_item*>& codeWords();
    const std::vector<t_item*>& codeWords() const;
    void addCodeWord(t_item* codeWord) { codeWords().push_back(codeWord); }

    // Tokens are made by the million and all of one size: they come from
    // slabs, which saves the allocator's time and its per-block overhead.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

private:
    t_keyword* keyword_;
    std::unique_ptr<t_symNotList> value_;
    const std::string* text_;
    const std::string* file_;
    int line_;
    int column_;
    uint8_t flags_;
    std::unique_ptr<std::vector<t_item*>> codeWords_;
};

// The tokens of one preprocessed text.  When it carries a preprocessor
// output name and writing is requested, destroying it writes that file.
class TokenList : public t_list {
public:
    TokenList() = default;
    ~TokenList() override;

    // First and last token, skipping whitespace markers unless in raw mode.
    t_token* first() const;
    t_token* last() const;
    t_token* firstRaw() const { return static_cast<t_token*>(firstItem()); }
    t_token* lastRaw() const { return static_cast<t_token*>(lastItem()); }

    // Appends a token; the next-token-starts-a-file flag is passed on to it.
    void appendToken(t_token* token);

    const std::string& outputName() const { return outputName_; }
    void setOutputName(const std::string& name) {
        outputName_ = name;
        writeOutput_ = !name.empty();
    }
    bool writesOutput() const { return writeOutput_; }
    // Writes the preprocessor output now (once) if one is requested.
    void writeOutputNow();
    void cancelOutput() { writeOutput_ = false; }

    // Deletes the tokens before `keep` (all of them when it is null), adding
    // them to the preprocessor output first when one is requested: for a
    // list that nothing reads twice, so that it holds only what is in hand.
    void releaseBefore(const t_token* keep);
    // The output text of the tokens released so far (null: none).
    const PreprocessorOutputText* releasedOutput() const { return released_.get(); }

    bool nextStartsFile() const { return nextStartsFile_; }
    void setNextStartsFile(bool on) { nextStartsFile_ = on; }

    // The DSP version announced by .dspVersion (0: none).
    int dspVersion() const { return dspVersion_; }
    void setDspVersion(int version) { dspVersion_ = version; }

    // The token at which the statement dispatch stands.
    t_token* current() const { return current_; }
    void setCurrent(t_token* token) { current_ = token; }

    bool rawMode() const { return raw_; }
    void setRawMode(bool on) { raw_ = on; }

private:
    std::string outputName_;
    bool writeOutput_ = false;
    bool nextStartsFile_ = false;
    int dspVersion_ = 0;
    t_token* current_ = nullptr;
    bool raw_ = false;
    std::unique_ptr<PreprocessorOutputText> released_;
};

// The token list being filled; Exit writes its preprocessor output.
inline TokenList* t_token::tokenList() const { return static_cast<TokenList*>(owner()); }

inline bool t_token::skippedByNext() const {
    const TokenList* list = tokenList();
    return !(list && list->rawMode()) && keywordFlag(kPhasePreprocessor, kFlagWhitespaceMarker);
}

inline t_token* t_token::next() const {
    t_token* token = nextRaw();
    while (token && token->skippedByNext())
        token = token->nextRaw();
    return token;
}

void SetActiveTokenList(TokenList* list);
TokenList* ActiveTokenList();

// Statement dispatch over a token list for a phase: from the first token,
// call the first token's handler for the phase (a keyword without one just
// moves on), which returns the next statement's token or null to stop.
// `beforeStatement` (optional) runs before each statement.  With a listing
// name the source listing is written afterwards.
void DispatchStatements(TokenList& tokens, int phase, const std::string& listingName = {},
                        void (*beforeStatement)(t_token*) = nullptr);

}  // namespace dorasm
