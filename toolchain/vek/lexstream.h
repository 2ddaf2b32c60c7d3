// Keyword tables, the symbol-table class and the two token streams: CLexStream
// turns the bytes of one source file into raw tokens, CSymLexStream classifies
// them against the keyword tables and the program's symbols.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sourceloc.h"

namespace vek {

class Diagnostics;

// Token types.
enum TokenType : int {
    TOKEN_NONE = 0,
    TOKEN_EOF = 1,
    TOKEN_ERROR = 2,
    TOKEN_EOL = 3,
    TOKEN_PUNCT = 4,
    TOKEN_OPERATOR = 5,
    TOKEN_DIRECTIVE = 6,
    TOKEN_EXPRESSION = 7,
    TOKEN_INSTRUCTION = 8,
    TOKEN_REGISTER = 9,
    TOKEN_IDENTIFIER = 10,
    TOKEN_STRING_LITERAL = 11,
    TOKEN_PSTRING_LITERAL = 12,
    TOKEN_DWORD_LITERAL = 13,
    TOKEN_FRACTION_LITERAL = 14,
};

// Keyword codes.  The values are fixed: symbol codes start above them.
enum KeywordCode : int {
    DIRE_FIRST_TOK = 1,
    DIR_PACK = 1,
    DIR_CPACK,
    DIR_SMALL,
    DIR_LARGE,
    DIR_ALL,
    DIR_CONST,
    DIR_DATA,
    DIR_VAR,
    DIR_CODE,
    DIR_MODULE,
    DIR_ENDMOD,
    DIR_SEG,
    DIR_CSEG,
    DIR_CEQU,
    DIR_DEQU,
    DIR_STRUC,
    DIR_ENDS,
    DIR_MACRO,
    DIR_ENDMAC,
    DIR_EXITM,
    DIR_LOCAL,
    DIR_IF,
    DIR_IFB,
    DIR_IFDEF,
    DIR_IFDIF,
    DIR_IFDIFI,
    DIR_IFE,
    DIR_IFIDN,
    DIR_IFIDNI,
    DIR_IFNB,
    DIR_IFNDEF,
    DIR_ENDIF,
    DIR_ELSE,
    DIR_ERR,
    DIR_OUT,
    DIR_INCLUDE,
    DIR_PAGE,
    DIR_LABEL,
    DIR_FILE,
    DIR_ORG,
    DIR_EQU,
    DIR_ENHANCED,
    DIR_IMPORT,
    DIRE_LAST_TOK = DIR_IMPORT,
    DIR_LIST_END = 44,

    INST_FIRST_TOK = 45,
    INST_DS = 45,
    INST_DC,
    INST_ADD,
    INST_ADDC,
    INST_AND,
    INST_ASL,
    INST_ASR,
    INST_VX,
    INST_BCC,
    INST_BCS,
    INST_BEQ,
    INST_BLT,
    INST_BMI,
    INST_BNE,
    INST_BPL,
    INST_BRA,
    INST_BRA2,
    INST_BRA3,
    INST_BRK,
    INST_BRXL,
    INST_BSR,
    INST_CMP,
    INST_LD,
    INST_LSL,
    INST_LSR,
    INST_NADD,
    INST_NOP,
    INST_OR,
    INST_PRINT,
    INST_ROL,
    INST_ROR,
    INST_RTI,
    INST_RTS,
    INST_SDIV,
    INST_GORSE,
    INST_SLEEP,
    INST_SMULT,
    INST_ST,
    INST_SUB,
    INST_SUBC,
    INST_TST,
    INST_UDIV,
    INST_UMULT,
    INST_XOR,
    INST_ENTER,
    INST_ENTERL,
    INST_LEAVE,
    INST_LEAVEL,
    INST_VX2,
    INST_BGT,
    INST_BGE,
    INST_BLE,
    INST_BCZ,
    INST_LAST_TOK = INST_BCZ,
    INST_LIST_END = 98,

    EXPR_FIRST_TOK = 99,
    EXPR_MOD = 99,
    EXPR_ABS,
    EXPR_FEXP,
    EXPR_FMAN,
    EXPR_E,
    EXPR_FREXP,
    EXPR_FRMAN,
    EXPR_FRBIT,
    EXPR_LDEXP,
    EXPR_HWRD,
    EXPR_LWRD,
    EXPR_INT,
    EXPR_SHL,
    EXPR_SHR,
    EXPR_NOT,
    EXPR_AND,
    EXPR_OR,
    EXPR_XOR,
    EXPR_LT,
    EXPR_GT,
    EXPR_LE,
    EXPR_GE,
    EXPR_EQ,
    EXPR_NE,
    EXPR_LOGIC,
    EXPR_LENGTH,
    EXPR_INDEX,
    EXPR_PASC,
    EXPR_LAST_TOK = EXPR_PASC,

    OP_FIRST_TOK = 128,
    OP_LPAREN = 128,
    OP_RPAREN,
    OP_LBRACE,
    OP_RBRACE,
    OP_LESS,
    OP_GREATER,
    OP_BANG,
    OP_AMPERSAND,
    OP_PLUS,
    OP_MINUS,
    OP_STAR,
    OP_SLASH,
    OP_COMMA,
    OP_HASH,
    OP_AT,
    OP_EQUALS,
    OP_COLON,
    OP_LAST_TOK = OP_COLON,
    OP_UNARY_PLUS = 146,
    OP_UNARY_MINUS = 147,

    REG_FIRST_TOK = 149,
    REG_AL = 149,
    REG_AH,
    REG_X,
    REG_XH,
    REG_Y,
    REG_SP,
    REG_UX,
    REG_UY,
    REG_FLAGS,
    REG_LAST_TOK = REG_FLAGS,
};

// The operator characters, in code order from OP_FIRST_TOK.
inline constexpr std::string_view kOperatorChars = "(){}<>!&+-*/,#@=:";

// Directive codes that are recognised only after a ".".
bool IsDotDirective(int code);

// An internal error of the assembler (a broken invariant, never bad input).
struct EAsm : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Token {
    int Type = TOKEN_NONE;
    int D = 0;
    std::string S;
    // The value of a fraction: always 0, since fractions end the run before
    // they are used; a constant rather than a field, which keeps the
    // expressions of large programs small.
    static constexpr double F = 0;

    Token() = default;
    Token(int type, int code) : Type(type), D(code) {}
    Token(int type, std::string text, int value) : Type(type), D(value), S(std::move(text)) {}

    std::string Describe() const;
    bool Equals(const Token& other) const;
};

using Expression = std::vector<Token>;

// A token of an item's expression as the program's token pool keeps it, in
// eight bytes: its code or value, its type, and the number of its text, held
// once in the pool for every token of the same text (TokenPool::Text).
class StoredToken {
public:
    int D = 0;
    unsigned Type : 4 = TOKEN_NONE;

private:
    friend class TokenPool;
    unsigned text_ : 28 = 0;  // 0: no text
};
static_assert(sizeof(StoredToken) == 8 && TOKEN_FRACTION_LITERAL < 16);

// The tokens of an expression stored elsewhere (an item's, in its program's
// token pool).
using TokenList = std::span<const StoredToken>;

// Stores the expressions of items back to back in large blocks: a program
// has one per instruction, mostly of a single token, and one allocation
// each would cost more than the tokens themselves.  A token keeps its text
// as a reference to the one copy the pool holds of it: the names and numbers
// of a program repeat.  Stored tokens never move.  An expression is found by
// a number (its block and place in it), which takes half the room of an
// address in every item.
class TokenPool {
public:
    // Stores the tokens and empties `tokens`; the number to find them by.
    uint32_t Store(Expression& tokens);
    // The token as stored, its text held.
    StoredToken Make(const Token& token);
    // The `count` tokens stored under `handle`.
    TokenList Tokens(uint32_t handle, uint32_t count) const {
        if (count == 0)
            return {};
        return TokenList(blocks_[handle >> kBlockShift].get() + (handle & (kBlockTokens - 1)), count);
    }
    // A stored token's text; it stays where it is to the end of the run.
    std::string_view Text(const StoredToken& token) const { return Text(token.text_); }

private:
    std::string_view Text(uint32_t number) const {
        const char* held = texts_[number];
        uint32_t length;
        std::memcpy(&length, held, sizeof length);
        return {held + sizeof length, length};
    }
    uint32_t Hold(std::string_view text);
    // The held text of an identifier, found by its symbol code first.
    uint32_t HoldName(std::string_view text, int code);

    static constexpr uint32_t kBlockShift = 12;
    static constexpr size_t kBlockTokens = size_t(1) << kBlockShift;
    static constexpr size_t kTextBlockBytes = 1 << 16;
    std::vector<std::unique_ptr<StoredToken[]>> blocks_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    std::vector<std::unique_ptr<char[]>> textBlocks_;
    size_t textUsed_ = 0;
    size_t textCapacity_ = 0;
    // By number, each text in textBlocks_: its length (4 bytes), then its
    // characters.  Number 0 is the empty text.
    std::vector<const char*> texts_{"\0\0\0"};
    // The numbers of the texts, open-addressed by the texts' hash (0: a free
    // slot), a power of two long: a program holds tens of thousands of
    // different numbers and names.
    std::vector<uint32_t> slots_;
    std::vector<uint32_t> byCode_;  // the number of a symbol code's name
};

// What the table holds for a name: the base of every symbol's data.  The
// subclasses are the program representation's.
class CSourceSymbolData {
public:
    explicit CSourceSymbolData(std::string name = {}) : Name(std::move(name)) {}
    virtual ~CSourceSymbolData() = default;
    virtual int GetType() const { return 0; }
    virtual std::unique_ptr<CSourceSymbolData> Clone() const { return std::make_unique<CSourceSymbolData>(*this); }

    std::string Name;
    SourceLoc loc;  // no file until the symbol is defined
    // Some operand used the name (the list of undeclared names shows only
    // those).
    bool referenced = false;
};

// Names to codes and codes to owned data objects.
class CSymTab {
public:
    CSymTab() = default;
    ~CSymTab();
    CSymTab(const CSymTab& other);
    CSymTab& operator=(const CSymTab& other);

    int Add(const std::string& name, int code);
    int Lookup(std::string_view name) const;
    const std::string& GetName(int code) const;
    CSourceSymbolData* GetData(int code) const;
    CSourceSymbolData* GetData(std::string_view name) const { return GetData(Lookup(name)); }
    void SetData(std::string_view name, std::unique_ptr<CSourceSymbolData> data);
    void SetData(int code, std::unique_ptr<CSourceSymbolData> data);
    int AddSymbol(const std::string& name);
    void Clear();
    // One past the highest code handed out, for walks in code order.
    int CodeLimit() const { return static_cast<int>(names_.size()); }

    void AddDirectives();
    void AddInstructions();
    void AddExpressionWords();
    void AddRegisters();

private:
    // Names to codes: an open-addressed table of (hash, code) pairs, the
    // names themselves living in names_.  Symbol tables grow to hundreds of
    // thousands of names, so lookups touch as little memory as they can.
    struct Slot {
        uint32_t hash = 0;
        int32_t code = -1;  // -1: empty
    };
    static uint32_t HashName(std::string_view name);
    void Insert(uint32_t hash, int code);
    std::vector<Slot> slots_;
    size_t count_ = 0;
    std::vector<std::string> names_;  // by code
    std::vector<char> used_;  // by code
    std::vector<std::unique_ptr<CSourceSymbolData>> data_;  // by code
    int counter_ = 1024;
};

// Raw tokens from the bytes of one file.
class CLexStream {
public:
    // Messages about the text go to `diagnostics`.
    CLexStream(const std::string& fileName, SourceRegistry& registry, Diagnostics& diagnostics);

    bool IsOpen() const { return open_; }
    // Why the file was not opened: the message line (see ReadSourceBytes).
    const std::string& OpenFailure() const { return openFailure_; }
    // The next raw token; stays valid until the next call (the caller may
    // move it out).
    Token& NextToken();
    void PushBack(const Token& token);

    // The common case, the next byte of the current line, stays inline: the
    // scanner calls this for every byte of the source.
    void NextChar() {
        if (started_ && current_ != '\n' && pushedChars_.empty() && static_cast<size_t>(column_) < line_.size()) {
            current_ = static_cast<unsigned char>(line_[static_cast<size_t>(column_++)]);
            return;
        }
        NextCharSlow();
    }
    void UngetChar(int c);
    void ReadLine();
    void ReadString(int quote);

    const std::string& FileName() const { return fileName_; }
    SourceFile* File() const { return file_; }
    int LineNo() const { return lineNo_; }
    int Column() const { return column_; }
    std::string LocationText() const;

private:
    void NextCharSlow();
    void ScanToken();
    void ScanIdentifier(char first);
    void ScanDigits(int base, bool clampDecimal);

    std::string fileName_;
    Diagnostics& diag_;
    SourceFile* file_ = nullptr;
    bool open_ = false;
    std::string openFailure_;
    std::string_view line_;  // the current line, with its line feed
    int column_ = 0;  // characters taken from the line
    int current_ = -1;  // the current character, -1 at the end
    bool started_ = false;
    bool ended_ = false;
    std::vector<int> pushedChars_;
    std::deque<Token> pushedTokens_;
    int lineNo_ = 1;
    int lineEnds_ = 0;  // line ends consumed since the last TOKEN_EOL
    int previousType_ = TOKEN_NONE;
    Token token_;
};

// Classified tokens; the parser sees CurrentTok only.
// The four keyword tables folded into one lookup for the lexer: keywords are
// at most eight characters long, so a name is upper-cased into one 64-bit key
// and looked up once, with no string compared.
class KeywordIndex {
public:
    void Build(const CSymTab* directives, const CSymTab* instructions, const CSymTab* expressionWords,
               const CSymTab* registers);
    // Classifies an identifier: true with type and code when it is a keyword.
    bool Classify(std::string_view name, int& type, int& code) const;

private:
    static constexpr size_t kLongest = 8;  // the characters a key holds
    // A name's meanings, by its upper-case form: as a directive when written
    // exactly so, and otherwise.
    struct Entry {
        uint64_t key = 0;  // the upper-case name, first character lowest; 0: a free slot
        int directive = 0;
        int type = 0;
        int code = 0;
    };
    Entry& Slot(uint64_t key);
    const Entry* Find(uint64_t key) const;
    // The key of an upper-case name of at most kLongest characters, none of
    // them a zero byte (identifiers hold none).
    static uint64_t KeyOf(std::string_view upper);
    std::vector<Entry> slots_;  // open-addressed, a power of two long
    size_t longest_ = 0;
};

class CSymLexStream {
public:
    CSymLexStream(const std::string& fileName, SourceRegistry& registry, Diagnostics& diagnostics);

    bool IsOpen() const { return lex_.IsOpen(); }
    const std::string& OpenFailure() const { return lex_.OpenFailure(); }
    void SetTables(CSymTab* symbols, CSymTab* directives, CSymTab* instructions, CSymTab* expressionWords,
                   CSymTab* registers);

    Token CurrentTok;

    void NextToken();
    bool Accept(const Token& token);
    bool Expect(const Token& token);
    bool ExpectType(int type);
    void SkipLine();
    void Recover();
    std::string LocationText() const { return lex_.LocationText(); }

    void PushSync(const CSymTab* table) { sync_.push_back(table); }
    void PopSync() {
        if (!sync_.empty())
            sync_.pop_back();
    }

    // Where the stream stands: the basis of every item's and symbol's location.
    SourceLoc Location() const { return SourceLoc{lex_.File(), lex_.LineNo(), lex_.Column()}; }
    const std::string& FileName() const { return lex_.FileName(); }
    bool AtEnd() const { return CurrentTok.Type == TOKEN_EOF; }

private:
    CLexStream lex_;
    Diagnostics& diag_;
    CSymTab* symbols_ = nullptr;
    CSymTab* directives_ = nullptr;
    CSymTab* instructions_ = nullptr;
    CSymTab* expressionWords_ = nullptr;
    CSymTab* registers_ = nullptr;
    std::vector<const CSymTab*> sync_;
    KeywordIndex keywords_;
    bool keywordsBuilt_ = false;
};

}  // namespace vek
