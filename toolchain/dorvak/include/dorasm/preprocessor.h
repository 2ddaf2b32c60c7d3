// The preprocessor: every text that dorasm2 assembles or links passes
// through it line by line.  Directive lines are acted on and removed; other
// lines are copied into the token list with macros expanded, or dropped
// inside a false conditional.
#pragma once

#include <string>
#include <string_view>

namespace dorasm {

class TokenList;
class t_token;
class ScannedTokens;

enum class PreprocessMode {
    Assembler,  // announces "Preprocessing file %s..."
    Linker,  // announces "Loading file %s..."
};

struct PreprocessContext {
    std::string fileName;
    std::string outputName;  // the .dpp file to write (empty: none)
};

// Preprocesses one file and appends its tokens to `list` (a new list when
// null, owned by the caller).  Returns the list.
TokenList* Preprocess(const PreprocessContext& context, TokenList* list, PreprocessMode mode, bool privateText = false);

// The same in steps, for an assembler that takes the tokens as they come:
// BeginPreprocess opens the file, and each PreprocessMore reads lines until
// the list has grown; false once the file is done (its end checks made).
void BeginPreprocess(const PreprocessContext& context, TokenList& list, PreprocessMode mode);
bool PreprocessMore();
// For a reader of the steps that needs no t_token of a line that the
// preprocessor only passes on (no preprocessor output, no listing): such a
// line (emitted, no directive, no name a macro replaces) has its tokens
// appended to `out` as scanned instead of to the list, and PreprocessMore
// returns once either has grown.  Null (and each new job): every line goes
// to the list.
void SetDirectOutput(ScannedTokens* out);

// Before each assembly job and each linker file: fresh conditional and
// reader stacks, defines rebuilt from the command-line defines.
void ResetPreprocessor();
// After the job: stacks released and the define map cleared.
void EndPreprocessorJob();

// The text of a -D switch ("NAME" or "NAME=value"); true when stored.
bool AddCommandLineDefine(std::string_view text);
// Forgets the command-line defines (tests).
void ClearCommandLineDefines();

// True when the name is a preprocessor define of the current job.
bool IsDefined(const std::string& name);

// Include nesting beyond this depth is a fatal error.
constexpr int kMaxIncludeDepth = 64;
// Macro expansion passes per line.
constexpr int kMaxMacroPasses = 10;
// Tokens the macro expansion of one line may produce in all its passes.
constexpr int kMaxExpansionTokens = 100000;

// The text of a preprocessor output, built token by token in list order
// (whitespace markers included), so that tokens can be released once added.
class PreprocessorOutputText {
public:
    explicit PreprocessorOutputText(bool lineDirectives);
    void add(const t_token& token);
    const std::string& text() const { return out_; }

private:
    bool lineDirectives_;
    std::string out_;
    bool any_ = false;  // a token (not a marker) was added
    const std::string* previousFile_ = nullptr;
    int previousLine_ = 0;
    bool previousEndedFile_ = false;
    bool startsFile_ = false;
};

// Writes the preprocessor output of a token list: the tokens it released
// and those it still holds (called when a list that carries an output name
// is destroyed).
void WritePreprocessorOutput(const TokenList& list, const std::string& fileName);

}  // namespace dorasm
