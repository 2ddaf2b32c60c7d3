/*
 * Turns source files into tokens in two layers. CLexStream reads a file once into its registry
 * record, hands out lines and characters with pushback, and scans raw tokens: numbers, strings,
 * identifiers, punctuation and line ends, counting lines as it passes line ends. CSymLexStream
 * sits on top of it. It turns one-character punctuation into operators, joins '.' with a following
 * dot directive, and classifies identifiers through a KeywordIndex built lazily from the CSymTab
 * tables given to SetTables. CSymTab maps names to integer codes with an open-addressed hash and
 * owns per-symbol data, while TokenPool packs expressions into blocks of StoredToken and interns
 * each distinct text once.
 */
#include "lexstream.h"

#include <algorithm>
#include <cassert>

#include "context.h"

namespace vek {

namespace {

// Codes are given by position from DIRE_FIRST_TOK, so this order fixes each directive's code.
const char* const kDirectiveNames[] = {
    "PACK", "CPACK", "SMALL",   "LARGE",  "ALL",   "CONST", "DATA",   "VAR",    "CODE",     "MODULE", "ENDMOD",
    "SEG",  "CSEG",  "CEQU",    "DEQU",   "STRUC", "ENDS",  "MACRO",  "ENDMAC", "EXITM",    "LOCAL",  "IF",
    "IFB",  "IFDEF", "IFDIF",   "IFDIFI", "IFE",   "IFIDN", "IFIDNI", "IFNB",   "IFNDEF",   "ENDIF",  "ELSE",
    ".ERR", "%OUT",  "INCLUDE", ".PAGE",  "LABEL", "FILE",  "ORG",    "EQU",    "ENHANCED", "IMPORT"};

// Numbered from INST_FIRST_TOK in the same order as the instruction table in inst.cpp, which
// FindInstruction indexes by the same codes.
const char* const kInstructionNames[] = {"DS",     "DC",    "ADD",    "ADDC", "AND", "ASL",  "ASR",   "VX",    "BCC",
                                         "BCS",    "BEQ",   "BLT",    "BMI",  "BNE", "BPL",  "BRA",   "BRA2",  "BRA3",
                                         "BRK",    "BRXL",  "BSR",    "CMP",  "LD",  "LSL",  "LSR",   "NADD",  "NOP",
                                         "OR",     "PRINT", "ROL",    "ROR",  "RTI", "RTS",  "SDIV",  "GORSE", "SLEEP",
                                         "SMULT",  "ST",    "SUB",    "SUBC", "TST", "UDIV", "UMULT", "XOR",   "ENTER",
                                         "ENTERL", "LEAVE", "LEAVEL", "VX2",  "BGT", "BGE",  "BLE",   "BCZ"};

const char* const kExpressionWordNames[] = {
    "MOD", "ABS", "FEXP", "FMAN", "E",  "FREXP", "FRMAN", "FRBIT", "LDEXP", "HWRD", "LWRD",  "INT",    "SHL",   "SHR",
    "NOT", "AND", "OR",   "XOR",  "LT", "GT",    "LE",    "GE",    "EQ",    "NE",   "LOGIC", "LENGTH", "INDEX", "PASC"};

// Numbered from REG_FIRST_TOK with AL first, so an item's register field of zero names AL.
const char* const kRegisterNames[] = {"AL", "AH", "X", "XH", "Y", "SP", "UX", "UY", "FLAGS"};

// Directives written after a '.' token. KeywordIndex leaves them out, so they are recognised only
// in the dotted form.
const int kDotDirectives[] = {DIR_PACK, DIR_CPACK, DIR_SMALL, DIR_LARGE, DIR_ALL,  DIR_CONST,    DIR_DATA,  DIR_VAR,
                              DIR_CODE, DIR_SEG,   DIR_CSEG,  DIR_ERR,   DIR_PAGE, DIR_ENHANCED, DIR_IMPORT};

// Each name gets firstCode plus its index. CSymTab::Add throws when a code is already taken, so
// each list can be added to a table only once.
template <size_t N>
void addNames(CSymTab& table, const char* const (&names)[N], int firstCode) {
    for (size_t i = 0; i < N; ++i)
        table.Add(names[i], firstCode + static_cast<int>(i));
}

// Character classes of the identifier scanner, one table lookup per byte.
enum : unsigned char { kIdentifierChar = 1, kQuotedIdentifierChar = 2 };

// Built at compile time. A byte may carry both bits, and bytes in neither list carry none.
struct CharClasses {
    unsigned char bits[256] = {};
    constexpr CharClasses() {
        for (int c = 0; c < 256; ++c)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                bits[c] |= kIdentifierChar;
        for (const char* p = "^?$_.'\\"; *p; ++p)
            bits[static_cast<unsigned char>(*p)] |= kIdentifierChar;
        // Inside the quoted part of a name (after an odd number of quotes)
        // these characters belong to the name as well; 0xA3 is the pound
        // sign of Latin-1.
        for (const char* p = "!$%^&()-_=+[]{};:@#~,./?\\"; *p; ++p)
            bits[static_cast<unsigned char>(*p)] |= kQuotedIdentifierChar;
        bits[0xA3] |= kQuotedIdentifierChar;
    }
};

constexpr CharClasses kCharClasses;

// The range test treats -1 (end of input) and any other value outside a byte as not part of an
// identifier.
bool isIdentifierChar(int c) { return c >= 0 && c < 256 && (kCharClasses.bits[c] & kIdentifierChar); }
bool isQuotedIdentifierChar(int c) { return c >= 0 && c < 256 && (kCharClasses.bits[c] & kQuotedIdentifierChar); }

// Returns -1 for any character that is not a hex digit. ScanDigits also rejects digits not below
// its base, so decimal scanning stops at 'A'.
int hexDigitValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// A linear search over the fifteen entries.
bool IsDotDirective(int code) {
    return std::find(std::begin(kDotDirectives), std::end(kDotDirectives), code) != std::end(kDotDirectives);
}

// ---------------------------------------------------------------- Token

std::string Token::Describe() const {
    // Literal tokens are described by their kind only, without their text.
    switch (Type) {
    case TOKEN_DIRECTIVE:
    case TOKEN_EXPRESSION:
    case TOKEN_INSTRUCTION:
    case TOKEN_REGISTER: return "Keyword " + S;
    case TOKEN_IDENTIFIER: return "Identifier " + S;
    case TOKEN_PUNCT: return "Punctuation " + S;
    case TOKEN_OPERATOR: return "Operator " + S;
    case TOKEN_DWORD_LITERAL: return "Long Literal";
    case TOKEN_STRING_LITERAL: return "String Literal";
    case TOKEN_FRACTION_LITERAL: return "Fractional Literal";
    default: return "Unknown Type";
    }
}

// Tokens of different types never match, whatever their text or code.
bool Token::Equals(const Token& other) const {
    if (Type != other.Type)
        return false;
    switch (Type) {
    case TOKEN_OPERATOR:
    case TOKEN_DIRECTIVE:
    case TOKEN_EXPRESSION:
    case TOKEN_INSTRUCTION:
    // Keywords and operators match by code alone, so two spellings that classify to the same code
    // match.
    case TOKEN_REGISTER: return D == other.D;
    case TOKEN_NONE:
    case TOKEN_EOF:
    // These types carry nothing, so any two tokens of the same such type match.
    case TOKEN_ERROR: return true;
    case TOKEN_PUNCT:
    case TOKEN_STRING_LITERAL:
    case TOKEN_PSTRING_LITERAL: return S == other.S;
    case TOKEN_DWORD_LITERAL:
    case TOKEN_FRACTION_LITERAL: return D == other.D;
    case TOKEN_IDENTIFIER: return S == other.S || (D != 0 && D == other.D);
    default: return S == other.S && D == other.D;
    }
}

// ---------------------------------------------------------------- CSymTab

CSymTab::~CSymTab() = default;

// Symbol data is owned through unique_ptr, so each entry is cloned rather than shared.
CSymTab::CSymTab(const CSymTab& other)
    : slots_(other.slots_), count_(other.count_), names_(other.names_), used_(other.used_), counter_(other.counter_) {
    data_.resize(other.data_.size());
    for (size_t i = 0; i < other.data_.size(); ++i)
        if (other.data_[i])
            data_[i] = other.data_[i]->Clone();
}

// Copy and swap: if a Clone throws while the copy is built, this table is left as it was.
CSymTab& CSymTab::operator=(const CSymTab& other) {
    if (this != &other) {
        CSymTab copy(other);
        std::swap(slots_, copy.slots_);
        std::swap(count_, copy.count_);
        std::swap(names_, copy.names_);
        std::swap(used_, copy.used_);
        std::swap(data_, copy.data_);
        counter_ = copy.counter_;
    }
    return *this;
}

// Codes index flat arrays that grow to code + 1, and each code may be added once. A name that is
// already present keeps its first code for Lookup, though GetName answers for both codes.
int CSymTab::Add(const std::string& name, int code) {
    if (code < 0)
        throw EAsm("CSymTab::Add: negative code");
    if (static_cast<size_t>(code) >= names_.size()) {
        names_.resize(static_cast<size_t>(code) + 1);
        used_.resize(static_cast<size_t>(code) + 1, 0);
        data_.resize(static_cast<size_t>(code) + 1);
    }
    if (used_[code])
        throw EAsm("m_lookup.find(val) == m_lookup.end()");
    used_[code] = 1;
    names_[code] = name;
    if (Lookup(name) < 0)
        Insert(HashName(name), code);
    return code;
}

// Returns a handle made of the block index shifted by kBlockShift plus the first token's position,
// then clears the caller's list. An empty list stores nothing and returns 0. When the rest of the
// current block cannot hold the list, that rest is left unused and a new block starts.
uint32_t TokenPool::Store(Expression& tokens) {
    const size_t n = tokens.size();
    if (n == 0)
        return 0;
    if (capacity_ - used_ < n) {
        // A longer expression has a block of its own, found at its start.
        const size_t size = n > kBlockTokens ? n : kBlockTokens;
        // Caps the number of blocks so the block index still fits in the handle's 32 bits.
        if (blocks_.size() >= (size_t(1) << (32 - kBlockShift)))
            throw EAsm("TokenPool: blocks");
        blocks_.push_back(std::make_unique<StoredToken[]>(size));
        used_ = 0;
        capacity_ = size;
    }
    const auto handle = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockShift) | used_);
    StoredToken* first = blocks_.back().get() + used_;
    for (size_t i = 0; i < n; ++i)
        first[i] = Make(tokens[i]);
    used_ += n;
    tokens.clear();
    return handle;
}

StoredToken TokenPool::Make(const Token& t) {
    StoredToken stored;
    stored.D = t.D;
    // Type keeps four bits and empty text gets number 0. Identifiers with a positive code go
    // through the per-code cache in HoldName.
    stored.Type = static_cast<unsigned>(t.Type) & 15;
    stored.text_ = t.S.empty() ? 0 : t.Type == TOKEN_IDENTIFIER && t.D > 0 ? HoldName(t.S, t.D) : Hold(t.S);
    return stored;
}

// Caches the text number per symbol code so a repeated name skips hashing, and replaces it when
// the code arrives with a different text. The cache grows by half again beyond the requested code,
// so it is resized less often.
uint32_t TokenPool::HoldName(std::string_view text, int code) {
    const auto at = static_cast<size_t>(code);
    if (at >= byCode_.size())
        byCode_.resize(at + 1 + at / 2, 0);
    uint32_t& held = byCode_[at];
    if (held == 0 || Text(held) != text)
        held = Hold(text);
    return held;
}

uint32_t TokenPool::Hold(std::string_view text) {
    // Keeps the table at most half full, with a power-of-two size so the mask works. With 1024
    // slots it grows once 512 texts are held.
    if ((texts_.size() + 1) * 2 > slots_.size()) {
        // Grown to twice the size: every held text is placed again.
        slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        const size_t mask = slots_.size() - 1;
        // Starts at 1 because a slot value of 0 marks an empty slot.
        for (uint32_t number = 1; number < texts_.size(); ++number) {
            size_t i = std::hash<std::string_view>{}(Text(number)) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = number;
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t i = std::hash<std::string_view>{}(text)&mask;
    for (; slots_[i] != 0; i = (i + 1) & mask)
        if (Text(slots_[i]) == text)
            return slots_[i];
    // A token's number has 28 bits: more different texts than that would
    // take gigabytes of source.
    if (texts_.size() >= (size_t(1) << 28))
        throw EAsm("TokenPool: too many different token texts");
    // Each text is stored as a four-byte length followed by its bytes, with no terminator. texts_
    // keeps a pointer to each record, indexed by the text's number.
    const size_t bytes = sizeof(uint32_t) + text.size();
    if (textCapacity_ - textUsed_ < bytes) {
        // A text longer than a block gets a block of its own, and the rest of the previous block
        // is left unused.
        const size_t size = bytes > kTextBlockBytes ? bytes : kTextBlockBytes;
        textBlocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        textUsed_ = 0;
        textCapacity_ = size;
    }
    char* room = textBlocks_.back().get() + textUsed_;
    textUsed_ += bytes;
    const auto length = static_cast<uint32_t>(text.size());
    std::memcpy(room, &length, sizeof length);
    std::memcpy(room + sizeof length, text.data(), text.size());
    const auto number = static_cast<uint32_t>(texts_.size());
    texts_.push_back(room);
    slots_[i] = number;
    return number;
}

uint32_t CSymTab::HashName(std::string_view name) {
    // 32-bit FNV-1a over the bytes. The hash is kept in each slot, so growth and lookups need not
    // hash names again.
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

void CSymTab::Insert(uint32_t hash, int code) {
    // Grows to twice the size at half load and reinserts every occupied slot with its stored hash.
    // A negative code marks an empty slot.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.code >= 0)
                Insert(slot.hash, slot.code);
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].code >= 0)
        i = (i + 1) & mask;
    slots_[i] = Slot{hash, code};
    ++count_;
}

// Returns -1 when the name is absent. A slot whose stored hash differs is passed over without
// comparing strings.
int CSymTab::Lookup(std::string_view name) const {
    if (slots_.empty())
        return -1;
    const uint32_t hash = HashName(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i].code >= 0; i = (i + 1) & mask)
        if (slots_[i].hash == hash && names_[slots_[i].code] == name)
            return slots_[i].code;
    return -1;
}

// Unknown and unused codes get a static empty string, so the returned reference stays valid.
const std::string& CSymTab::GetName(int code) const {
    static const std::string empty;
    if (code < 0 || static_cast<size_t>(code) >= names_.size() || !used_[code])
        return empty;
    return names_[code];
}

// Returns nullptr for codes out of range or without data.
CSourceSymbolData* CSymTab::GetData(int code) const {
    if (code < 0 || static_cast<size_t>(code) >= data_.size())
        return nullptr;
    return data_[code].get();
}

void CSymTab::SetData(std::string_view name, std::unique_ptr<CSourceSymbolData> data) {
    const int code = Lookup(name);
    if (code < 0)
        throw EAsm("CSymTab::SetData: Entry Not Found");
    // Any previous data of the entry is destroyed.
    data_[code] = std::move(data);
}

void CSymTab::SetData(int code, std::unique_ptr<CSourceSymbolData> data) {
    if (code < 0 || static_cast<size_t>(code) >= used_.size() || !used_[code])
        throw EAsm("CSymTab::SetData: Entry Not Found");
    data_[code] = std::move(data);
}

int CSymTab::AddSymbol(const std::string& name) {
    // One hash serves both the search and the insertion: every name an
    // operand uses comes through here.
    const uint32_t hash = HashName(name);
    if (!slots_.empty()) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i].code >= 0; i = (i + 1) & mask)
            if (slots_[i].hash == hash && names_[slots_[i].code] == name)
                return slots_[i].code;
    }
    // New codes come from counter_, which Clear sets to 1024, so after Clear the first new symbol
    // gets 1025.
    const int code = ++counter_;
    if (static_cast<size_t>(code) >= names_.size()) {
        names_.resize(static_cast<size_t>(code) + 1);
        used_.resize(static_cast<size_t>(code) + 1, 0);
        data_.resize(static_cast<size_t>(code) + 1);
    }
    // Throws if the counter reaches a code that Add has already given out.
    if (used_[code])
        throw EAsm("m_lookup.find(val) == m_lookup.end()");
    used_[code] = 1;
    names_[code] = name;
    Insert(hash, code);
    return code;
}

// Empties the table; Lookup returns -1 for every name until something is added again.
void CSymTab::Clear() {
    slots_.clear();
    count_ = 0;
    names_.clear();
    used_.clear();
    data_.clear();
    counter_ = 1024;
}

void CSymTab::AddDirectives() { addNames(*this, kDirectiveNames, DIRE_FIRST_TOK); }
void CSymTab::AddInstructions() { addNames(*this, kInstructionNames, INST_FIRST_TOK); }
void CSymTab::AddExpressionWords() { addNames(*this, kExpressionWordNames, EXPR_FIRST_TOK); }
void CSymTab::AddRegisters() { addNames(*this, kRegisterNames, REG_FIRST_TOK); }

// ---------------------------------------------------------------- CLexStream

CLexStream::CLexStream(const std::string& fileName, SourceRegistry& registry, Diagnostics& diagnostics)
    : fileName_(fileName), diag_(diagnostics) {
    // On a read failure open_ stays false, so ReadLine sees no text and the stream yields end of
    // input at once.
    std::string bytes;
    open_ = ReadSourceBytes(fileName, bytes, openFailure_);
    if (open_) {
        // A UTF-8 byte-order mark written by an editor is no part of the
        // source.
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            bytes.erase(0, 3);
        file_ = registry.Open(fileName);
        // The file record keeps the one copy of the text; lines are read
        // from it in place.
        file_->Adopt(std::move(bytes));
    }
}

std::string CLexStream::LocationText() const { return "[" + fileName_ + ":" + std::to_string(lineNo_) + "] "; }

// Each line is taken from the record's unread text with its line feed, registered with AddLine and
// read back, so line_ views the record's copy.
void CLexStream::ReadLine() {
    column_ = 0;
    const std::string_view rest = open_ ? file_->Unread() : std::string_view();
    if (rest.empty()) {
        ended_ = true;
        line_ = {};
        return;
    }
    // Adopted content has a carriage return before no line feed and ends
    // in a line feed.
    const size_t end = rest.find('\n');
    const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    // length counts the line feed, hence the minus one. The error names the line that would have
    // come next, LineCount() + 1.
    if (length - 1 > kMaximumLineLength) {
        // Refused rather than taken apart, which would cost several times
        // the line's size; the rest of the file is not read.
        diag_.text("[" + fileName_ + ":" + std::to_string(file_->LineCount() + 1) + "] Line longer than " +
                   std::to_string(kMaximumLineLength) + " characters\n");
        diag_.errorFlag = true;
        ended_ = true;
        line_ = {};
        return;
    }
    file_->AddLine(rest.substr(0, length));
    line_ = file_->Line(file_->LineCount());
}

// Characters pushed back by UngetChar come first, newest first, and every call after the end
// yields -1. A new line is read only at the start or after a line feed has been returned, and a
// line that runs out without one yields '\n'.
void CLexStream::NextCharSlow() {
    if (!pushedChars_.empty()) {
        current_ = pushedChars_.back();
        pushedChars_.pop_back();
        return;
    }
    if (ended_) {
        current_ = -1;
        return;
    }
    if (!started_ || current_ == '\n') {
        started_ = true;
        ReadLine();
        if (ended_) {
            current_ = -1;
            return;
        }
    }
    if (static_cast<size_t>(column_) < line_.size())
        current_ = static_cast<unsigned char>(line_[column_++]);
    else
        current_ = '\n';
}

// The replaced character is saved and comes back from the next NextChar, so pushbacks nest.
void CLexStream::UngetChar(int c) {
    pushedChars_.push_back(current_);
    current_ = c;
}

// Pushed tokens come back in the order they were pushed.
void CLexStream::PushBack(const Token& token) {
    pushedTokens_.push_back(token);
    // The token handed back came after one that was not a line end.
    previousType_ = TOKEN_PUNCT;
}

// The line number advances on the call after a line end, so a diagnostic issued for the EOL token
// still names the line it ends. lineEnds_ also counts continued lines, so one advance can move
// several lines. The returned reference is overwritten by the next call.
Token& CLexStream::NextToken() {
    if (previousType_ == TOKEN_EOL) {
        lineNo_ += lineEnds_;
        lineEnds_ = 0;
    }
    if (!pushedTokens_.empty()) {
        token_ = std::move(pushedTokens_.front());
        pushedTokens_.pop_front();
    } else {
        if (!started_)
            NextChar();
        ScanToken();
    }
    previousType_ = token_.Type;
    return token_;
}

// Decimal values clamp at 2147483647, so 99999999999 gives 2147483647; other bases wrap modulo
// 2^32, so H'FFFFFFFF gives -1. Scanning stops at the first character that is not a digit of the
// base: B'102 takes 10, value 2, and leaves 2 for the next token. No digits at all give value 0
// and empty text.
void CLexStream::ScanDigits(int base, bool clampDecimal) {
    long long value = 0;
    uint32_t wrapped = 0;
    std::string text;
    for (;;) {
        const int digit = hexDigitValue(current_);
        if (digit < 0 || digit >= base)
            break;
        text += static_cast<char>(current_);
        if (clampDecimal) {
            value = value * 10 + digit;
            if (value > 2147483647)
                value = 2147483647;
        } else {
            wrapped = wrapped * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        }
        NextChar();
    }
    token_.Type = TOKEN_DWORD_LITERAL;
    token_.S = std::move(text);
    token_.D = clampDecimal ? static_cast<int>(value) : static_cast<int>(wrapped);
}

// first has already been consumed and current_ is the character after it. A quote toggles quoted
// mode: after an odd number of quotes the quoted-class punctuation also belongs to the name, so
// X'a+b' is one identifier. The name ends at the first other character, and its code is left at -1
// for CSymLexStream to classify.
void CLexStream::ScanIdentifier(char first) {
    std::string& text = token_.S;
    int quotes = 0;
    // Straight from the line while no character has been pushed back: the
    // current character is then the one before the column, and the first
    // character the one before that.
    if (pushedChars_.empty() && current_ >= 0 && current_ != '\n' && column_ > 1 &&
        line_[static_cast<size_t>(column_) - 2] == first) {
        // from is the index of current_; the copy starts one before it, at first.
        const size_t from = static_cast<size_t>(column_) - 1;
        size_t end = from;
        for (; end < line_.size(); ++end) {
            const int c = static_cast<unsigned char>(line_[end]);
            if (c == '\n')
                break;
            if (isIdentifierChar(c)) {
                if (c == '\'')
                    ++quotes;
            } else if (!((quotes & 1) && isQuotedIdentifierChar(c))) {
                break;
            }
        }
        text.assign(line_.data() + from - 1, end - from + 1);
        // Leaves column_ and current_ as NextChar would after reading up to end, so the loop below
        // and later scanning carry on from there.
        column_ = static_cast<int>(end) + 1;
        current_ = end < line_.size() ? static_cast<unsigned char>(line_[end]) : '\n';
    } else {
        text.assign(1, first);
    }
    for (;;) {
        const int c = current_;
        if (c < 0 || c == '\n')
            break;
        if (isIdentifierChar(c)) {
            if (c == '\'')
                ++quotes;
        } else if (!((quotes & 1) && isQuotedIdentifierChar(c))) {
            break;
        }
        text += static_cast<char>(c);
        NextChar();
    }
    token_.Type = TOKEN_IDENTIFIER;
    token_.D = -1;
}

// The caller sets the token type; only the text is filled here. The string ends at the matching
// quote, which is consumed. It also ends at a line feed, which is reported and left for the next
// token, or at end of input.
void CLexStream::ReadString(int quote) {
    std::string text;
    for (;;) {
        NextChar();
        int c = current_;
        if (c < 0)
            break;
        if (c == quote) {
            NextChar();
            break;
        }
        if (c == '\n') {
            diag_.text(LocationText() + "Newline in string literal\n");
            break;
        }
        if (c != '\\') {
            text += static_cast<char>(c);
            continue;
        }
        NextChar();
        c = current_;
        if (c < 0)
            break;
        if (c == '\n') {
            diag_.text(LocationText() + "Newline in string literal\n");
            break;
        }
        switch (c) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case '0': text += '\0'; break;
        case '\\':
        case '"':
        case '\'': text += static_cast<char>(c); break;
        case 'x': {
            // Exactly two characters follow; their hexadecimal value is taken
            // as far as they are hexadecimal digits.
            int value = 0;
            // Once a character that is not a hex digit is seen, later characters are ignored but
            // still consumed: \x4G gives 4 and drops the G, and \xG4 gives 0.
            bool digits = true;
            for (int i = 0; i < 2; ++i) {
                if (current_ == '\n' || current_ < 0)
                    break;
                NextChar();
                if (current_ == '\n' || current_ < 0)
                    break;
                const int d = hexDigitValue(current_);
                if (d < 0)
                    digits = false;
                if (digits)
                    value = value * 16 + d;
            }
            text += static_cast<char>(value);
            // A line feed or the end of input reached inside \x ends the string at once.
            if (current_ == '\n') {
                diag_.text(LocationText() + "Newline in string literal\n");
                token_.S = std::move(text);
                return;
            }
            if (current_ < 0) {
                token_.S = std::move(text);
                return;
            }
            break;
        }
        default: break;  // an unknown escape is dropped with its backslash
        }
    }
    token_.S = std::move(text);
}

// The tests overlap, so their order matters. Digits come first, then D'/H'/B' numbers and
// P-strings, which would otherwise start identifiers, then quotes and identifier starters. Other
// printable characters come next, and control and high bytes last.
void CLexStream::ScanToken() {
    // Reset in place: the text's room is kept (the caller usually moved it
    // out already).
    token_.Type = TOKEN_NONE;
    token_.D = 0;
    token_.S.clear();
    for (;;) {
        const int c = current_;
        if (c < 0) {
            token_.Type = TOKEN_EOF;
            return;
        }
        if (c == '\\') {
            NextChar();
            // A backslash before a line feed joins the two lines; anywhere else it is punctuation.
            if (current_ != '\n') {
                token_ = Token(TOKEN_PUNCT, "\\", 0);
                return;
            }
            ++lineEnds_;  // a continued line
            NextChar();
            continue;
        }
        if (c == '\n') {
            ++lineEnds_;
            NextChar();
            token_.Type = TOKEN_EOL;
            return;
        }
        if (IsAsciiSpace(c)) {
            NextChar();
            continue;
        }
        if (IsAsciiDigit(c)) {
            ScanDigits(10, true);
            return;
        }
        // Only upper-case D, H and B before a quote start numbers: D'10 is decimal, H'1F
        // hexadecimal and B'101 binary. Without the quote the letter starts an identifier.
        if (c == 'D' || c == 'H' || c == 'B') {
            NextChar();
            if (current_ == '\'') {
                NextChar();
                ScanDigits(c == 'D' ? 10 : c == 'H' ? 16 : 2, c == 'D');
                return;
            }
            ScanIdentifier(static_cast<char>(c));
            return;
        }
        if (c == '.') {
            NextChar();
            if (IsAsciiDigit(current_)) {
                // Only the dot is taken; the digits after it are scanned as the next token.
                token_ = Token(TOKEN_FRACTION_LITERAL, ".", 0);
                return;
            }
            token_ = Token(TOKEN_PUNCT, ".", 0);
            return;
        }
        if (c == 'P') {
            NextChar();
            if (current_ == '\'' || current_ == '"') {
                token_.Type = TOKEN_PSTRING_LITERAL;
                ReadString(current_);
                return;
            }
            ScanIdentifier('P');
            return;
        }
        if (c == '\'' || c == '"') {
            token_.Type = TOKEN_STRING_LITERAL;
            ReadString(c);
            return;
        }
        // '.' never starts an identifier, because the branch above takes it, though it may occur
        // inside one.
        if (IsAsciiLetter(c) || c == '^' || c == '?' || c == '$' || c == '_') {
            NextChar();
            ScanIdentifier(static_cast<char>(c));
            return;
        }
        if (c > 0x20 && c < 0x7F) {
            NextChar();
            // A semicolon starts a comment that runs to the line end; the line feed is left to end
            // the line.
            if (c == ';') {
                while (current_ >= 0 && current_ != '\n')
                    NextChar();
                continue;
            }
            token_ = Token(TOKEN_PUNCT, std::string(1, static_cast<char>(c)), 0);
            return;
        }
        if (c < 0x80) {
            NextChar();  // other control characters
            continue;
        }
        // Bytes from 0x80 up are reported and returned as an error token.
        diag_.text("Poor quality file.\n");
        token_ = Token(TOKEN_ERROR, std::string(1, static_cast<char>(c)), 0);
        // Pass over the byte, so that the next token is a new one.
        NextChar();
        return;
    }
}

// ---------------------------------------------------------------- CSymLexStream

CSymLexStream::CSymLexStream(const std::string& fileName, SourceRegistry& registry, Diagnostics& diagnostics)
    : lex_(fileName, registry, diagnostics), diag_(diagnostics) {}

// Replacing the tables makes the keyword index rebuild from them at the next identifier.
void CSymLexStream::SetTables(CSymTab* symbols, CSymTab* directives, CSymTab* instructions, CSymTab* expressionWords,
                              CSymTab* registers) {
    symbols_ = symbols;
    directives_ = directives;
    instructions_ = instructions;
    expressionWords_ = expressionWords;
    registers_ = registers;
    keywordsBuilt_ = false;
}

// Packs up to eight bytes with the first in the lowest byte, so "LD" gives 0x444C. Distinct names
// without NUL bytes give distinct keys, and only the empty name gives 0, the empty-slot mark.
uint64_t KeywordIndex::KeyOf(std::string_view upper) {
    uint64_t key = 0;
    for (size_t i = 0; i < upper.size(); ++i)
        key |= static_cast<uint64_t>(static_cast<unsigned char>(upper[i])) << (8 * i);
    return key;
}

namespace {

size_t keywordSlot(uint64_t key, size_t mask) {
    // Multiplicative hashing: the product's bits from 40 up choose the slot, nine of them for 512
    // slots.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
}

}  // namespace

// Finds or claims the entry for key by linear probing. The probe stops only at the key itself or
// at an empty slot, which it claims.
KeywordIndex::Entry& KeywordIndex::Slot(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    size_t i = keywordSlot(key, mask);
    while (slots_[i].key != 0 && slots_[i].key != key)
        i = (i + 1) & mask;
    slots_[i].key = key;
    return slots_[i];
}

const KeywordIndex::Entry* KeywordIndex::Find(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = keywordSlot(key, mask); slots_[i].key != 0; i = (i + 1) & mask)
        if (slots_[i].key == key)
            return &slots_[i];
    return nullptr;
}

// Directive names are upper-cased before keying, while the other tables' names are keyed as
// stored. Since Classify folds input to upper case, those names match only if they are stored in
// upper case. One entry may hold both a directive and another type.
void KeywordIndex::Build(const CSymTab* directives, const CSymTab* instructions, const CSymTab* expressionWords,
                         const CSymTab* registers) {
    // Far more slots than the 133 keywords, so probes stay short.
    slots_.assign(512, Entry{});
    longest_ = 0;
    auto keyOf = [this](const std::string& upper) {
        // A key holds at most eight bytes and no NUL, so longer names would collide.
        if (upper.size() > kLongest || upper.find('\0') != std::string::npos)
            throw EAsm("keyword of at most eight characters");
        // longest_ lets Classify reject longer names without probing.
        longest_ = std::max(longest_, upper.size());
        return KeyOf(upper);
    };
    if (directives)
        for (int code = DIRE_FIRST_TOK; code <= DIRE_LAST_TOK; ++code) {
            const std::string& name = directives->GetName(code);
            if (!IsDotDirective(code) && !name.empty())
                Slot(keyOf(ToUpper(name))).directive = code;
        }
    // Earlier tables win: an instruction name that is also an expression word
    // stays an instruction.
    const std::pair<const CSymTab*, int> tables[] = {
        {instructions, TOKEN_INSTRUCTION}, {expressionWords, TOKEN_EXPRESSION}, {registers, TOKEN_REGISTER}};
    for (const auto& [table, type] : tables) {
        if (!table)
            continue;
        for (int code = 0; code < table->CodeLimit(); ++code) {
            const std::string& name = table->GetName(code);
            if (name.empty())
                continue;
            Entry& entry = Slot(keyOf(name));
            if (entry.type == 0) {
                entry.type = type;
                entry.code = code;
            }
        }
    }
}

// Folds lower case to upper while building the key, so "ld" finds LD. A directive matches only
// when the name has no lower-case letters. A name like "org" falls through to the entry's other
// type and is an ordinary identifier when that type is empty.
bool KeywordIndex::Classify(std::string_view name, int& type, int& code) const {
    if (name.size() > longest_ || slots_.empty())
        return false;
    uint64_t key = 0;
    bool lower = false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 'a' + 'A');
            lower = true;
        }
        key |= static_cast<uint64_t>(c) << (8 * i);
    }
    const Entry* entry = Find(key);
    if (!entry)
        return false;
    // Directives are matched as written: a name with lower-case letters is
    // none.
    if (entry->directive && !lower) {
        type = TOKEN_DIRECTIVE;
        code = entry->directive;
        return true;
    }
    if (!entry->type)
        return false;
    type = entry->type;
    code = entry->code;
    return true;
}

void CSymLexStream::NextToken() {
    // Moved out of the lower stream, whose token is reset by its next scan.
    CurrentTok = std::move(lex_.NextToken());
    Token& tok = CurrentTok;
    if (tok.Type == TOKEN_PUNCT) {
        // A one-character punctuation token found in kOperatorChars becomes an operator, coded by
        // its position in that list.
        const size_t pos = tok.S.size() == 1 ? kOperatorChars.find(tok.S[0]) : std::string_view::npos;
        if (pos != std::string_view::npos) {
            tok.Type = TOKEN_OPERATOR;
            tok.D = OP_FIRST_TOK + static_cast<int>(pos);
            return;
        }
        // A '.' reads one token ahead. Only a dot directive name joins it; anything else is handed
        // back for the next call.
        if (tok.S == "." && directives_) {
            const Token& next = lex_.NextToken();
            const int code = directives_->Lookup(next.S);
            if (code > 0 && IsDotDirective(code)) {
                tok = Token(TOKEN_DIRECTIVE, next.S, code);
            } else {
                // PushBack stops the line number from advancing before a pushed-back line end is
                // delivered again.
                lex_.PushBack(next);
            }
        }
        return;
    }
    if (tok.Type != TOKEN_IDENTIFIER)
        return;
    if (!keywordsBuilt_) {
        keywords_.Build(directives_, instructions_, expressionWords_, registers_);
        keywordsBuilt_ = true;
    }
    int type, code;
    if (keywords_.Classify(tok.S, type, code)) {
        tok.Type = type;
        tok.D = code;
        return;
    }
    // The parser links every name it uses to its qualified symbol; the code of
    // the name as written is looked up only when asked for.
    tok.D = -1;
}

// Consumes the current token only when it matches.
bool CSymLexStream::Accept(const Token& token) {
    if (!CurrentTok.Equals(token))
        return false;
    NextToken();
    return true;
}

// Always moves past the current token, matched or not, so parsing goes on after the report.
bool CSymLexStream::Expect(const Token& token) {
    const bool matched = CurrentTok.Equals(token);
    if (!matched)
        diag_.text(LocationText() + "Expected " + token.Describe() + " but got " + CurrentTok.Describe() + "\n");
    NextToken();
    return matched;
}

// Reports a mismatch but consumes nothing.
bool CSymLexStream::ExpectType(int type) {
    if (CurrentTok.Type == type)
        return true;
    diag_.text(LocationText() + "Expected " + Token(type, 0).Describe() + " but got " + CurrentTok.Describe() + "\n");
    return false;
}

// Stops at EOF or an error token without consuming it. A line end is consumed, so the current
// token then starts the next line.
void CSymLexStream::SkipLine() {
    while (CurrentTok.Type != TOKEN_EOL && CurrentTok.Type != TOKEN_EOF && CurrentTok.Type != TOKEN_ERROR)
        NextToken();
    if (CurrentTok.Type == TOKEN_EOL)
        NextToken();
}

// With no sync table, recovery skips to the next line. Otherwise it skips tokens until one whose
// text is a name in the innermost sync table, and reports failure if it reaches end of input
// first.
void CSymLexStream::Recover() {
    diag_.errorFlag = true;
    if (sync_.empty()) {
        SkipLine();
        return;
    }
    const CSymTab* table = sync_.back();
    while (CurrentTok.Type != TOKEN_EOF) {
        if (table->Lookup(CurrentTok.S) >= 0)
            return;
        NextToken();
    }
    diag_.text("Compilation failed\n");
}

}  // namespace vek
