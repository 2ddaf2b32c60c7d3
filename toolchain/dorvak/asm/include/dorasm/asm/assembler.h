// The assembler proper: turns one preprocessed token list (group file,
// default file and source) into the object model and writes the object
// file, with its private form when a module is marked private.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/objmodel.h"
#include "dorasm/asm/texttable.h"
#include "dorasm/asm/token.h"
#include "dorasm/asm/tokenqueue.h"
#include "dorasm/asm/tree.h"

namespace dorasm::assembler {

struct AsmOptions {
    int variant = 1;  // chip variant 1 to 4 (k1..k4)
    bool mode16 = false;  // m16
    bool warnMissingAmp = true;  // cleared by &
    bool warnMissingComma = true;  // cleared by es and ns
    bool commasRequired = false;  // es
    bool warnCarryOverflow = true;  // cleared by nocv
    bool allowPrivate = false;  // p
    bool fullStyle = false;  // f
    // Register arithmetic statements (`r1 = r2 + r3;`) encoded straight from
    // their tokens; cleared, every statement takes the general path (the tests
    // compare the two).
    bool directStatements = true;
    std::string dictionary;  // preset dictionary of private modules
    // Anonymous blocks made so far in the run (names -0, -1, ...): the count
    // runs on across the sources of a run.  Null: this assembly's own count.
    int* anonymousBlocks = nullptr;
    // Loads an initialiser file (.var and .block) as assembler tokens; the
    // name is tried as given, then in the source folder.  False when it cannot
    // be read (after its own message).
    std::function<bool(const std::string& name, const std::string& sourceFolder, const SourcePos& at, TokenVector& out)>
        loadFile;
    // Asked before the object file is written (see ObjectWriterOptions).
    std::function<bool(const std::string& fileName)> mayWrite;
    std::function<std::string(const std::string& fileName, const std::string& reason)> writeFailureText;
};

class Assembler {
public:
    Assembler(const AsmOptions& options, Diagnostics& diag);
    ~Assembler();

    // AssembleFile: true when the source assembled without a new error and
    // the object file (and private module) were written.
    // `writeListing` (optional) runs after the last statement, before the
    // object file is written.
    // Tokens are pulled from `source` one at a time as the statements need
    // them, so that only the statement at hand is held; each is filled into a
    // used slot, whose every field the source sets.
    using TokenSource = std::function<bool(Tok&)>;
    bool assembleFile(TokenSource source, const std::string& objectFile, const std::string& sourceFolder,
                      const std::function<void()>& writeListing = nullptr);
    // The same for a source that hands over a line's tokens at a time: it
    // appends one or more to the window (slots from appendUnset or
    // appendRun, every field set) and returns false, appending none, at the
    // end.
    using TokenFeed = std::function<bool(TokenQueue& window)>;
    bool assembleFile(TokenFeed feed, const std::string& objectFile, const std::string& sourceFolder,
                      const std::function<void()>& writeListing = nullptr);

    // Runs the statements only (no object file); true without new errors.
    bool assembleTokens(TokenVector tokens);
    bool assembleStream(TokenSource source);
    bool assembleStream(TokenFeed feed);
    AssemblyOutput& output() { return *out_; }

    // The words appended for each source token (for the source listing).
    std::function<void(const SourcePos& at, const t_codeword& word)> onCodeWord;
    // Runs before each statement of the source, with its first token's place:
    // the statements before it have appended all their words.
    std::function<void(const SourcePos& first)> onStatement;
    // While a block is open its words may still change or grow, up to its end.
    bool inBlock() const { return block_ != nullptr; }

private:
    // ---- token cursor ------------------------------------------------------
    TokenQueue toks_;
    size_t pos_ = 0;
    TokenFeed feed_;
    bool exhausted_ = false;
    void fill(size_t index);
    // The cursor runs once or more over every token: the tokens already in
    // the window are answered here, without a call.  Past the last token the
    // window answers with an end-of-text token (kind EndOfText, placed at the
    // last token), which take() does not pass.
    [[gnu::always_inline]] const Tok& peek(size_t ahead = 0) {
        const size_t index = pos_ + ahead;
        if (index >= toks_.size())
            fill(index);
        return index < toks_.size() ? toks_[index] : end_;
    }
    [[gnu::always_inline]] const Tok& take() {
        if (pos_ >= toks_.size())
            fill(pos_);
        return pos_ < toks_.size() ? toks_[pos_++] : end_;
    }
    [[gnu::always_inline]] bool atEnd() {
        if (pos_ >= toks_.size())
            fill(pos_);
        return pos_ >= toks_.size();
    }
    Tok end_;
    // Where "Unexpected end of file found" points: the token at the cursor,
    // else the last token; null when the source held none.
    const SourcePos* here();

    // ---- statement operations ------------------------------------------------
    void skipStatement();
    bool acceptToken(int kind);
    bool requireToken(int kind);
    bool endStatement();
    bool readStringArgument(std::string& out);
    bool peekIdentifier(std::string& out);
    bool readIdentifier(std::string& out);
    // The symbol of that name, or null after saying it is not defined.
    t_symNotList* definedSymbol(const std::string& name, const SourcePos& at);
    // The segment definition named next, the place of its name in `at`; null
    // after the error.  Another symbol is "not allowed here", or with
    // `sayNotSegment` "not a segment".
    t_segdef* readSegmentDefinition(SourcePos& at, bool sayNotSegment);
    bool readNumberArgument(int64_t min, int64_t max, int64_t& out);
    void notAllowedHere(const Tok& t);
    void dispatch(const Tok& first);

    // ---- expressions -----------------------------------------------------------
    std::unique_ptr<t_tree> parseExpression(bool outsideModule, bool variableCheck);
    std::unique_ptr<t_tree> parseBinaryChain();
    std::unique_ptr<t_tree> parseUnary();
    std::unique_ptr<t_tree> parseOperand();
    std::unique_ptr<t_tree> parseBracketed(int open, int close, int maxArgs, const Tok& word, int op);

public:
    // Folds in place; false after an error.
    bool fold(std::unique_ptr<t_tree>& t);
    WordResult convertToWord(const t_tree& t, const SourcePos* at);
    // The leaf of `&name`, given the name's token.
    std::unique_ptr<t_tree> addressLeaf(const Tok& id);
    std::string qualify(std::string_view name) const;

private:
    bool foldUnary(std::unique_ptr<t_tree>& t);
    bool foldBinary(std::unique_ptr<t_tree>& t);
    bool parseOutsideModule_ = false;
    bool parseVariableCheck_ = false;
    bool parseReported_ = false;
    int parseDepth_ = 0;
    static constexpr int kMaxExpressionDepth = 1000;

    // ---- object model ------------------------------------------------------------
    t_label* defineSymbol(const std::string& name, uint32_t size, t_segment* seg, bool replace, bool variable,
                          const SourcePos& at);
    bool resolveLabel(t_label& l, int depth);
    // Appends the word, made by newWord at `at`, and returns where the
    // segment holds it.
    t_codeword* appendWord(t_segment* seg, t_codeword&& w, const SourcePos& at);
    t_codeword newWord(uint32_t value, uint32_t flags, const SourcePos& at);

    // ---- directives ----------------------------------------------------------------
    void doModule(const Tok& t);
    void doEndModule(const Tok& t);
    void doSegment(const Tok& t, bool code);
    void doPrivate(const Tok& t);
    void doConst(const Tok& t);
    void doRequire(const Tok& t);
    void doVar(const Tok& t);
    void doDefGroup(const Tok& t);
    void doDefSegment(const Tok& t);
    void doBlock(const Tok& t);
    void doEndBlock(const Tok& t);
    void finishBlock(const Tok* at);
    std::string makeGlobal(const std::string& name, const SourcePos& at);
    void insertFileTokens(const std::string& name, const SourcePos& at, bool& ok);
    void checkDoLoops();

    // ---- instruction statements ------------------------------------------------------
    void doInstruction(const Tok& t);  // every instruction keyword
    // Reads one instruction statement from the token window and encodes it
    // (statements.cpp).
    class StatementReader;

    AsmOptions opt_;
    int ownAnonymousBlocks_ = 0;
    Diagnostics& diag_;
    std::unique_ptr<AssemblyOutput> out_;
    // The symbols by qualified name; a name whose symbol went keeps its
    // entry, holding null.
    TextTable<t_symNotList*> symbols_;
    t_symNotList* symbol(std::string_view name) {
        t_symNotList** found = symbols_.find(name);
        return found ? *found : nullptr;
    }
    std::set<std::string, std::less<>> variableNames_;
    t_module* module_ = nullptr;
    t_segment* codeSeg_ = nullptr;
    t_segment* dataSeg_ = nullptr;
    std::unique_ptr<t_module> pendingModule_;

    // Block state.
    t_block* block_ = nullptr;
    t_label* blockSymbol_ = nullptr;
    t_segment* blockSegment_ = nullptr;
    t_segment* blockPreviousData_ = nullptr;

    // Statement state.
    int condition_ = 15;
    bool memWrite_ = false;
    bool flagsUnchanged_ = false;
    bool prevFlagsUnchanged_ = false;
    struct ModifierSlot {
        const Tok* tok = nullptr;
        bool given = false;
        bool used = false;
    } mods_[12];
    bool modsGiven_ = false;  // a slot was given since the slots were last cleared
    int resolveDepth_ = 0;
    std::string sourceFolder_;
    // The loop end a DO statement names, from its reading until its words
    // are appended (kept past a statement that fails, taken by the next DO).
    std::optional<std::string> pendingDoTarget_;
    // The module's DO words: the loop end and the statement (for the
    // check's warning).
    struct DoLoop {
        std::string target;
        SourcePos at;
    };
    std::unordered_map<const t_codeword*, DoLoop> doLoops_;
    // The words of the open block with the full places of their statements
    // (for "Already initalised"); a word keeps only its file and line.
    std::map<const t_codeword*, SourcePos> blockWordPlaces_;
    // Lists the statement reader uses for each statement (kept empty, kept
    // for their room).
    struct StatementScratch;
    std::unique_ptr<StatementScratch> scratch_;
};

// One of the twelve modifier words, in slot order.
int modifierSlot(int kind);

// A register operand for the register word `t`.
std::unique_ptr<t_tree> registerLeaf(const Tok& t);
// The leaf of a number token (IntLit or FloatLit).
std::unique_ptr<t_tree> numberLeaf(const Tok& t);
// Makes a fresh node that leaf: a number only looked at while its statement
// is encoded is held on the stack.
void setNumber(t_tree& leaf, const Tok& t);

}  // namespace dorasm::assembler
