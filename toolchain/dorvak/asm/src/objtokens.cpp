/*
 * Reads object-file text into ObjTok tokens and turns them into object statements: names, code
 * words with their fixups, labels and segment uses. Tokens come from two scanners. The general
 * SourceReader path in scanInto handles any text. SimpleScanner reads the writer's usual spelling
 * straight from text in hand and refuses anything else. A text is first checked with
 * scanSimple<false>, which notes only the ".dspVersion" number, then queued as a WaitingFile;
 * refill() tokenizes it a token at a time when reached. When the hand has no unread tokens, the
 * scan* methods read writer-spelled statements directly from the text and commit through
 * directTaken(), while the read* methods pull tokens through take()/peek() and report errors to
 * d_.
 */
#include "dorasm/asm/objtokens.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "dorasm/keywords.h"
#include "dorasm/sourcereader.h"
#include "dorasm/stringpool.h"
#include "dorasm/symbols.h"
#include "dorasm/token.h"
#include "dorasm/values.h"
#include "platform/files.h"

namespace dorasm::assembler {
using namespace asmkind;

// Takes the next source number. If files still wait or a text is mid-scan, the tokens go into a
// new, already-scanned WaitingFile so they come out after those; otherwise they go straight into
// the hand.
void ObjectTokenReader::scan(SourceReader& reader, const std::string& name) {
    const uint32_t source = sources_++;
    if (nextWaiting_ < waiting_.size() || scanning_) {
        WaitingFile& w = waiting_.emplace_back();
        w.scanned = true;
        scanInto(reader, name, w.tokens, source);
    } else {
        scanInto(reader, name, toks_, source);
    }
}

void ObjectTokenReader::scanInto(SourceReader& reader, const std::string& name, std::vector<ObjTok>& out,
                                 uint32_t source) {
    // The name is pooled so that the file view stored in each token outlives the caller's string.
    const std::string_view file = *pooled(name);
    // At most one token for every two characters of an object file.
    std::error_code error;
    // When the size cannot be read, for example for text with no file behind the name, nothing
    // extra is reserved; a 1000-byte file reserves room for 500 more tokens.
    const auto bytes = std::filesystem::file_size(name, error);
    const size_t wanted = out.size() + (error ? 0 : size_t(bytes / 2));
    if (wanted > out.capacity())
        out.reserve(std::max(wanted, 2 * out.capacity()));
    while (reader.readLogicalLine()) {
        while (t_token* t = reader.nextToken()) {
            ObjTok& o = out.emplace_back();
            o.kind103 = t->kind(kPhaseObject);
            o.text = t->text();
            o.file = file;
            o.line = t->line();
            o.column = t->column();
            o.source = source;
            // ".dspVersion" gets its own kind whatever the keyword map says, so noteDspVersion()
            // and refill() can find the number after it.
            if (o.text == ".dspVersion")
                o.kind103 = kDspVersionKind;
            // Strings are pooled. Identifiers typed Integer or Float24/Float16 carry their numeric
            // value, and any other identifier type is recorded as Identifier with its name.
            if (const t_symString* s = t->stringValue()) {
                o.valueType = type::String;
                o.sval = *pooled(s->contents);
            } else if (const t_symIdent* v = t->identValue()) {
                o.valueType = v->typeCode();
                if (o.valueType == type::Integer)
                    o.ival = v->intValue.value();
                else if (o.valueType == type::Float24 || o.valueType == type::Float16)
                    o.fval = v->floatValue.value();
                else
                    o.sval = v->name(), o.valueType = type::Identifier;
            } else {
                // A valueType of 0 marks a token without a value, such as an operator or keyword;
                // readElement() uses it to choose the "Illegal operator" message.
                o.valueType = 0;
            }
            // Each token from nextToken() is deleted once its fields have been copied into the
            // ObjTok.
            delete t;
        }
    }
}

namespace {

constexpr bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// '$' may start a word but does not continue one, so "$x" is one word while "a$" stops before the
// '$'.
constexpr bool isWordStart(int c) { return c == '_' || c == '.' || c == '$' || c == '#' || isLetter(c); }
constexpr bool isWordContinuation(int c) { return c == '_' || c == '.' || c == '#' || isLetter(c) || isDigit(c); }

// The longest text the dedicated scanner takes: no line of it can reach the
// general reader's line limit.
constexpr size_t kLargestSimpleText = size_t(1) << 24;

// What a token starting with a character is.
enum Start : uint8_t { Other, Blank, Newline, Word, Digit, Quote, Slash };
// A table built at compile time and indexed by byte. The first matching test wins, so '/' is Slash
// and digits are Digit, since neither is a word start. Bytes not named here, including those above
// 127, are Other and go to operatorToken().
constexpr auto kStartOf = [] {
    std::array<uint8_t, 256> starts{};
    for (int k = 0; k < 256; ++k)
        starts[size_t(k)] = k == ' ' || k == '\t' ? Blank
                            : k == '\n'           ? Newline
                            : isWordStart(k)      ? Word
                            : isDigit(k)          ? Digit
                            : k == '"'            ? Quote
                            : k == '/'            ? Slash
                                                  : Other;
    return starts;
}();
// Indexed by byte, like kStartOf; used by word() and by the checks that refuse a number glued to a
// following word.
constexpr auto kContinues = [] {
    std::array<bool, 256> continues{};
    for (int k = 0; k < 256; ++k)
        continues[size_t(k)] = isWordContinuation(k);
    return continues;
}();
// The value of a (hexadecimal) digit; 16 for any other character.
constexpr auto kDigitValue = [] {
    std::array<uint8_t, 256> values{};
    for (int k = 0; k < 256; ++k)
        values[size_t(k)] = uint8_t(isDigit(k) ? k - '0' : isHexDigit(k) ? (k | 0x20) - 'a' + 10 : 16);
    return values;
}();

// The unsigned numbers the object writer writes, read straight from the
// text: decimal without a leading zero, or 0x hexadecimal, at most 15
// digits.  The end of the number, or null when there is none at `p` (the
// caller checks what follows it); with kValue its value in `v`.  Read for
// nearly every field of an object text, so made part of each caller.
template <bool kValue = true>
[[gnu::always_inline]] inline const char* writerNumber(const char* p, const char* end, int64_t& v) {
    // One comparison per character: the unsigned difference from '0' is
    // above 9 for anything but a digit.
    if (p == end || unsigned((unsigned char)*p) - '0' > 9)
        return nullptr;
    uint64_t value = 0;
    const char* digits = p;
    // A leading zero either begins "0x" hexadecimal or, followed by another digit, is refused; a
    // lone "0" falls through to the decimal loop and reads as zero.
    if (*p == '0' && p + 1 < end) {
        const unsigned next = (unsigned char)p[1];
        // Accepts both 'x' and 'X'.
        if ((next | 0x20) == 'x') {
            digits = p += 2;
            // Reads up to the first non-hexadecimal character, so "0x1F," gives 31 and returns a
            // pointer to the ','.
            for (uint8_t d; p < end && (d = kDigitValue[(unsigned char)*p]) < 16; ++p)
                if constexpr (kValue)
                    value = value << 4 | d;
            // A bare "0x" or more than 15 hexadecimal digits is refused; 15 digits are 60 bits, so
            // the value fits a non-negative int64_t.
            if (p == digits || p - digits > 15)
                return nullptr;
            v = int64_t(value);
            return p;
        }
        // For example "012" is refused, because the general scanner would read it as octal and
        // give a different value.
        if (next - '0' <= 9)
            return nullptr;  // octal
    }
    for (unsigned d; p < end && (d = unsigned((unsigned char)*p) - '0') <= 9; ++p)
        if constexpr (kValue)
            value = value * 10 + d;
    // At most 15 decimal digits, at most 999,999,999,999,999, which is well inside int64_t.
    if (p - digits > 15)
        return nullptr;
    v = int64_t(value);
    return p;
}

// Passes over blanks and line ends, counting the lines.
inline const char* skipBlanks(const char* p, const char* end, int& line, const char*& lineStart) {
    // Mostly one space between the fields of a statement.
    if (p + 1 < end && *p == ' ' && (unsigned char)p[1] > ' ')
        return p + 1;
    // Only space, tab and '\n' are skipped; a '\r' stops the skip and is left to the caller.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) {
        if (*p++ == '\n') {
            // lineStart points just past the '\n', so columns computed from it start at 1.
            ++line;
            lineStart = p;
        }
    }
    return p;
}

// The numbers of a code-word head.
struct WriterHead {
    // The fields in the order the writer puts them; file is an index into names_, not a name.
    int64_t value = 0, flags = 0, file = 0, line = 0, count = 0;
};

// One number of a code-word head after its blanks, with nothing the scanner
// would join to it or read otherwise; the end of it, or null.
template <bool kValue>
const char* headNumber(const char* p, const char* end, int& line, const char*& lineStart, int64_t& v) {
    // A number glued to a following word character, '$' or '/' is refused, because the general
    // scanner would split or join that text differently.
    p = writerNumber<kValue>(skipBlanks(p, end, line, lineStart), end, v);
    return p && (p == end || !(kContinues[(unsigned char)*p] || *p == '$' || *p == '/')) ? p : nullptr;
}

// The head of a code-word statement as the object writer writes it, after
// any blanks: ".i" (or ".code"), value, flags, "@" and the number of the
// source file's name, line and fixup count.  The end of it, or null; with
// kValues the numbers in `head`.
template <bool kValues = true>
const char* writerCodeWordHead(const char* p, const char* end, int& line, const char*& lineStart, WriterHead& head) {
    // The lambda advances p and reports failure, so the chain of || below stops at the first field
    // that does not read.
    auto number = [&](int64_t& v) { return (p = headNumber<kValues>(p, end, line, lineStart, v)) != nullptr; };
    p = skipBlanks(p, end, line, lineStart);
    // ".code" is tried before ".i"; for example ".code 7 ..." gives a keyword length of 5.
    const size_t keyword = p + 5 <= end && std::string_view(p, 5) == ".code" ? 5
                           : p + 2 <= end && p[0] == '.' && p[1] == 'i'      ? 2
                                                                             : 0;
    if (keyword == 0)
        return nullptr;
    p += keyword;
    // A word character or '$' right after the keyword makes it a different word, such as ".index",
    // so the head is refused.
    if (p < end && (kContinues[(unsigned char)*p] || *p == '$'))
        return nullptr;
    if (!number(head.value) || !number(head.flags))
        return nullptr;
    // Unlike usualCodeWordHead(), blanks and even line ends may come before the "@".
    p = skipBlanks(p, end, line, lineStart);
    if (p == end || *p != '@')
        return nullptr;
    ++p;
    // The three numbers after "@" are the file index, the line and the fixup count, in that order.
    if (!number(head.file) || !number(head.line) || !number(head.count))
        return nullptr;
    return p;
}

// The longest code-word head that usualCodeWordHead() reads: a keyword of
// two characters and five numbers of at most 17 characters, one apart.
constexpr ptrdiff_t kLongestUsualHead = 2 + 5 * 18;

// The head of a code-word statement as the writer spells it nearly always:
// ".i" and the numbers one space apart, the "@" of the source file's number
// right after the flags, all on one line.  The end of it (with the numbers
// in `head`), or null for any other spelling, which writerCodeWordHead()
// reads.  Only where the text has more than kLongestUsualHead characters
// from `p` on.
inline const char* usualCodeWordHead(const char* p, const char* end, WriterHead& head) {
    // Reads p[0..2] without an end check, relying on the caller's guarantee of more than
    // kLongestUsualHead characters.
    if (p[0] != '.' || p[1] != 'i' || p[2] != ' ')
        return nullptr;
    p += 3;
    // A number and the character after it.
    auto field = [&](int64_t& v, char after) {
        // The number and the character after it are read without an end check. Each number takes
        // at most 17 characters ("0x" and 15 digits), so the whole head stays inside the
        // guaranteed length.
        p = writerNumber(p, end, v);
        return p && *p++ == after;
    };
    if (!field(head.value, ' ') || !field(head.flags, '@') || !field(head.file, ' ') || !field(head.line, ' '))
        return nullptr;
    p = writerNumber(p, end, head.count);
    // The last number must not run into a word, a '$' or a '/', just as in headNumber().
    return p && !(kContinues[(unsigned char)*p] || *p == '$' || *p == '/') ? p : nullptr;
}

}  // namespace

// Each byte is xored in and then multiplied; the final shift folds high bits into the low ones
// that the table's mask keeps.
size_t ObjectTokenReader::KnownSpellings::hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (char c : s)
        h = (h ^ (unsigned char)c) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
}

// Open addressing with linear probing. The table size is a power of two (256, then doubling), so
// the mask wraps the index. Because add() keeps at least half the slots empty, the probe always
// reaches an empty slot and the loop ends.
const ObjectTokenReader::KnownSpelling* ObjectTokenReader::KnownSpellings::find(std::string_view spelling) const {
    if (slots_.empty())
        return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(spelling) & mask;; i = (i + 1) & mask) {
        const KnownSpelling& k = slots_[i];
        // A slot whose text has no data is empty. Nothing is ever removed, only cleared all at
        // once, so a spelling not met before an empty slot is absent.
        if (!k.text.data())
            return nullptr;
        // Spellings are a few characters: compared in place.
        if (k.text.size() == spelling.size() && std::equal(spelling.begin(), spelling.end(), k.text.begin()))
            return &k;
    }
}

const ObjectTokenReader::KnownSpelling* ObjectTokenReader::KnownSpellings::add(const KnownSpelling& k) {
    // Grows before inserting, so at most half the slots are used; with 256 slots, the 129th add
    // doubles the table to 512. Pointers returned earlier by find() or add() do not survive a
    // growth.
    if ((used_ + 1) * 2 > slots_.size()) {
        // The old slots are moved out so their entries can be added again; used_ restarts at 0
        // because each re-add counts itself.
        std::vector<KnownSpelling> old = std::move(slots_);
        slots_.assign(std::max<size_t>(256, old.size() * 2), KnownSpelling{});
        used_ = 0;
        for (const KnownSpelling& o : old)
            if (o.text.data())
                add(o);
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash(k.text) & mask;
    while (slots_[i].text.data())
        i = (i + 1) & mask;
    slots_[i] = k;
    ++used_;
    return &slots_[i];
}

void ObjectTokenReader::KnownSpellings::clear() {
    // Skips the fill when nothing was added, so a text that cached no spelling does not pay for
    // rewriting every slot.
    if (used_ == 0)
        return;
    std::fill(slots_.begin(), slots_.end(), KnownSpelling{});
    used_ = 0;
}

void ObjectTokenReader::startScan(Scan& scan, std::string_view text, std::string_view file, uint32_t source) {
    scan.text = text;
    scan.file = file;
    scan.p = text.data();
    scan.lineStart = text.data();
    scan.line = 1;
    scan.source = source;
    scan.afterDspVersion = false;
    const KeywordMap& map = keywordMap();
    scan.identKind = map.identKeyword()->kind(kPhaseObject);
    scan.stringKind = map.stringKeyword()->kind(kPhaseObject);
    scan.intKind = map.intKeyword()->kind(kPhaseObject);
    scan.floatKind = map.floatKeyword()->kind(kPhaseObject);
    // The one-character operator cache is per text, like known_; tokens already made keep their
    // own copies of the pooled views.
    std::fill(std::begin(scan.singles), std::end(scan.singles), KnownSpelling{});
    known_.clear();  // the keyword map answers for this text
}

// Tokenizes a whole text into the hand at once with the dedicated scanner. The source number is
// used up only on success.
bool ObjectTokenReader::scanObjectText(std::string_view text, const std::string& name) {
    const size_t first = toks_.size();
    if (text.size() < kLargestSimpleText) {
        Scan scan;
        startScan(scan, text, *pooled(name), sources_);
        if (scanSimple<true>(scan, &toks_, nullptr, SIZE_MAX)) {
            ++sources_;
            return true;
        }
    }
    // On refusal, or for a text too large, the partial tokens are dropped and false tells the
    // caller to take the general path.
    toks_.resize(first);
    return false;
}

namespace {
// The last ".dspVersion" followed by an integer wins: the tokens ".dspVersion" and 3 set version
// to 3, while a ".dspVersion" followed by anything else leaves version alone.
void noteDspVersion(const std::vector<ObjTok>& tokens, size_t first, int& version) {
    for (size_t i = first; i + 1 < tokens.size(); ++i)
        if (tokens[i].kind103 == kDspVersionKind && tokens[i + 1].valueType == type::Integer)
            version = int(tokens[i + 1].ival);
}
}  // namespace

void ObjectTokenReader::addFile(SourceReader& reader, const std::string& name, const std::string_view* plainText,
                                int& dspVersion) {
    // A text the dedicated scanner accepts is queued untokenized. Only its size, name and, unless
    // readTextsAgain_, its text are kept. It gets its source number in refill(), so numbers follow
    // the order of reading.
    if (plainText && plainText->size() < kLargestSimpleText) {
        // Only checked now (no tokens are kept): they are made when reached.
        Scan check;
        startScan(check, *plainText, *pooled(name), 0);
        // Works on a copy, so a text refused halfway leaves the caller's version unchanged.
        int version = dspVersion;
        if (scanSimple<false>(check, nullptr, &version, SIZE_MAX)) {
            dspVersion = version;
            WaitingFile& w = waiting_.emplace_back();
            w.size = plainText->size();
            if (!readTextsAgain_)
                w.text = *plainText;
            w.name = name;
            return;
        }
    }
    const uint32_t source = sources_++;
    // Same queueing rule as scan(): straight into the hand only when nothing waits and nothing is
    // mid-scan.
    const bool inHand = nextWaiting_ >= waiting_.size() && !scanning_;
    std::vector<ObjTok>& out = inHand ? toks_ : waiting_.emplace_back().tokens;
    if (!inHand)
        waiting_.back().scanned = true;
    const size_t first = out.size();
    scanInto(reader, name, out, source);
    // The version comes from the tokens just made for this file only.
    noteDspVersion(out, first, dspVersion);
}

// Queues a file known only by name and size, to be read from disk when refill() reaches it. This
// is only valid when texts are read again.
void ObjectTokenReader::addTakenFile(const std::string& name, size_t size) {
    WaitingFile& w = waiting_.emplace_back();
    w.size = size;
    w.name = name;
    if (!readTextsAgain_)
        DORASM_INTERNAL("A file taken before is read again");
}

bool ObjectTokenReader::readTextNow(std::string_view text, const std::string& name, int& dspVersion) {
    // Starts scanning the text in place as the current scan, and only when nothing is queued or
    // being scanned.
    if (scanning_ || nextWaiting_ < waiting_.size())
        DORASM_INTERNAL("Text read now while others wait");
    // Too large for the dedicated scanner: false lets the caller read the text another way.
    if (text.size() >= kLargestSimpleText)
        return false;
    startScan(scan_, text, *pooled(name), sources_++);
    // An empty text ends the scan at once.
    scanning_ = !text.empty();
    // Marks the text as unchecked: refill() then records a refusal in refused_ instead of failing,
    // and tracks the version token by token through nowVersion_, which must stay valid for the
    // whole scan.
    readingNow_ = true;
    refused_ = false;
    nowVersion_ = &dspVersion;
    return true;
}

// The direct readers work only while a text is being scanned and the hand has no unread tokens.
// Otherwise null tells them to answer false so their caller reads tokens.
const char* ObjectTokenReader::directStart(int& line, const char*& lineStart) const {
    if (pos_ < toks_.size() || !scanning_)
        return nullptr;
    line = scan_.line;
    lineStart = scan_.lineStart;
    // Line and lineStart move only in the caller's locals; scan_ changes only when directTaken()
    // commits.
    return skipBlanks(scan_.p, scan_.text.data() + scan_.text.size(), line, lineStart);
}

// Commits the end of a statement read directly from the text.
void ObjectTokenReader::directTaken(const char* p, int line, const char* lineStart) {
    scan_.p = p;
    scan_.lineStart = lineStart;
    scan_.line = line;
    // A statement read this way is not the number after ".dspVersion", so the flag is cleared.
    scan_.afterDspVersion = false;
    // At the text's end the scan stops, so refill() goes on to the next waiting file.
    if (p == scan_.text.data() + scan_.text.size())
        scanning_ = false;
}

namespace {
// Whether the object phase reads `spelling` as the keyword of `kind103`.
bool isObjectKeyword(std::string_view spelling, int kind103) {
    // Used once per process for each direct reader: if the keyword map gives the letter another
    // kind, that reader never takes the text directly.
    const t_keyword* keyword = keywordMap().findWord(spelling);
    return keyword && keyword->kind(kPhaseObject) == kind103;
}
}  // namespace

bool ObjectTokenReader::scanCodeWordHead(CodeWordHead& head) {
    int line = 0;
    const char* lineStart = nullptr;
    const char* p = directStart(line, lineStart);
    if (!p)
        return false;
    WriterHead fields;
    const char* const end = scan_.text.data() + scan_.text.size();
    // The unchecked fast path is used only when more than kLongestUsualHead characters remain. A
    // shorter tail, or any other spelling, goes to writerCodeWordHead().
    const char* usual = end - p > kLongestUsualHead ? usualCodeWordHead(p, end, fields) : nullptr;
    p = usual ? usual : writerCodeWordHead(p, end, line, lineStart, fields);
    // The file index must name an entry of names_ already read; writerNumber() reads no sign, so
    // it cannot be negative. A refusal leaves scan_ untouched, since only locals moved.
    if (!p || fields.file >= int64_t(names_.size()))
        return false;
    head.value = fields.value;
    head.flags = fields.flags;
    head.file = names_[size_t(fields.file)];
    head.line = fields.line;
    head.count = fields.count;
    directTaken(p, line, lineStart);
    return true;
}

bool ObjectTokenReader::scanNameStatement() {
    // Computed once per process: if ".k" is not the name keyword in the object phase, the direct
    // path is never taken.
    static const bool kNameKeyword = isObjectKeyword(".k", kind::ObjName);
    int line = 0;
    const char* lineStart = nullptr;
    const char* p = kNameKeyword ? directStart(line, lineStart) : nullptr;
    const char* const end = scan_.text.data() + scan_.text.size();
    // Only the exact spelling ".k" followed at once by '"' is taken; a blank between them leaves
    // the statement to the token path.
    if (!p || end - p < 3 || p[0] != '.' || p[1] != 'k' || p[2] != '"')
        return false;
    const char* const text = p + 3;
    const char* q = text;
    // An escape or line end inside the quotes is refused, leaving the string to the general
    // tokenizer.
    while (q < end && *q != '"') {
        if (*q == '\\' || *q == '\n' || *q == '\r')
            return false;
        ++q;
    }
    if (q == end)
        return false;
    // Names are numbered in the order read; "@n" in later statements refers to the nth.
    names_.push_back(*pooled(std::string_view(text, size_t(q - text))));
    directTaken(q + 1, line, lineStart);
    return true;
}

bool ObjectTokenReader::scanLabelHead(LabelHead& head) {
    // As in scanNameStatement(): ".j" must be the object-phase label keyword.
    static const bool kLabelKeyword = isObjectKeyword(".j", kind::ObjLabel);
    int line = 0;
    const char* lineStart = nullptr;
    const char* p = kLabelKeyword ? directStart(line, lineStart) : nullptr;
    const char* const end = scan_.text.data() + scan_.text.size();
    if (!p || end - p < 3 || p[0] != '.' || p[1] != 'j' || p[2] != '@')
        return false;
    // The place of the ".j" keyword, taken before the numbers move the line; for example ".j" at
    // the start of a line has column 1 and length 2.
    SourcePos at;
    at.file = scan_.file;
    at.line = line;
    at.column = int(p - lineStart) + 1;
    at.length = 2;
    int64_t name = 0, file = 0;
    // Name index, flags and value, then "@", the file index and the line: the same order
    // readLabel() reads. On failure head may already hold some of the numbers, so only a true
    // result makes it meaningful.
    p = headNumber<true>(p + 3, end, line, lineStart, name);
    if (p)
        p = headNumber<true>(p, end, line, lineStart, head.flags);
    if (p)
        p = headNumber<true>(p, end, line, lineStart, head.value);
    if (p)
        p = skipBlanks(p, end, line, lineStart);
    if (!p || p == end || *p != '@')
        return false;
    p = headNumber<true>(p + 1, end, line, lineStart, file);
    if (p)
        p = headNumber<true>(p, end, line, lineStart, head.line);
    // Both the name index and the file index must name entries of names_ already read.
    if (!p || name >= int64_t(names_.size()) || file >= int64_t(names_.size()))
        return false;
    head.name = names_[size_t(name)];
    head.file = names_[size_t(file)];
    head.at = at;
    directTaken(p, line, lineStart);
    return true;
}

bool ObjectTokenReader::scanFixups(int64_t count, ExprCode& code, std::vector<ExprCode::Ref>& fixups,
                                   std::vector<uint32_t>& symbols) {
    // Returns true in these cases only for a count of 0. A positive count with tokens in hand or
    // no scan returns false, so the caller reads the fixups as tokens; a negative count also
    // returns false.
    if (pos_ < toks_.size() || !scanning_ || count <= 0)
        return count == 0;
    // Where the scan was, to go back to (not a copy of the whole scan, whose
    // table of spellings is large).
    const char* const startP = scan_.p;
    const char* const startLine = scan_.lineStart;
    const int startLineNumber = scan_.line;
    const size_t firstFixup = fixups.size(), firstSymbol = symbols.size();
    ExprCode::Ref first = ExprCode::kNone;
    // All or nothing. The expressions begun here are cancelled from the first on, the fixups and
    // symbols added are cut back, and the scan position is restored, so the token path reads the
    // same fixups again.
    auto giveUp = [&] {
        if (first != ExprCode::kNone)
            code.cancel(first);
        fixups.resize(firstFixup);
        symbols.resize(firstSymbol);
        scan_.p = startP;
        scan_.lineStart = startLine;
        scan_.line = startLineNumber;
        return false;
    };
    const char* const end = scan_.text.data() + scan_.text.size();
    for (int64_t i = 0; i < count; ++i) {
        const ExprCode::Ref expression = code.start(scan_.file);
        if (first == ExprCode::kNone)
            first = expression;
        if (!scanExpression(code, symbols))
            return giveUp();
        // Only spaces and tabs may come before the ';'; a line end there leaves the statement to
        // the token path.
        while (scan_.p < end && (*scan_.p == ' ' || *scan_.p == '\t'))
            ++scan_.p;
        // The ';' must stand alone: if the next character could continue an operator, the general
        // scanner might take a longer operator, so the direct read gives up.
        if (scan_.p == end || *scan_.p != ';' ||
            (scan_.p + 1 < end && keywordMap().isOperatorContinuation((unsigned char)scan_.p[1])))
            return giveUp();
        ++scan_.p;
        fixups.push_back(expression);
    }
    scan_.afterDspVersion = false;
    if (scan_.p == end)
        scanning_ = false;
    return true;
}

// Reads one expression written in prefix order, operators before their operands. For "+ @1 2": '+'
// pushes 2, @1 brings it down to 1, and 2 brings it to 0, which pops it. The stack is then empty
// and the expression is complete.
bool ObjectTokenReader::scanExpression(ExprCode& code, std::vector<uint32_t>& symbols) {
    const char* p = scan_.p;
    const char* const end = scan_.text.data() + scan_.text.size();
    int line = scan_.line;
    const char* lineStart = scan_.lineStart;
    const KeywordMap& map = keywordMap();
    // The operands still to read of each operator around the element in
    // hand, innermost last: as many as the element's depth.
    std::vector<uint8_t>& open = openOperands_;
    open.clear();
    while (true) {
        // A nesting over 1000 is left to the token path, which reports it as too complex.
        if (open.size() > 1000)
            return false;  // the token path says so
        // Line ends are allowed between the elements of an expression and are counted.
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n'))
            if (*p++ == '\n') {
                ++line;
                lineStart = p;
            }
        // A text that ends in the middle of an expression is refused.
        if (p == end)
            return false;
        ExprElement e;
        e.pos.file = scan_.file;
        e.pos.line = line;
        e.pos.column = int(p - lineStart) + 1;
        const char* const start = p;
        // Only writer numbers (no octal, fraction or exponent), and none glued to a following word
        // or '$'.
        auto number = [&](int64_t& v) {
            const char* after = writerNumber(p, end, v);
            if (!after)
                return false;
            p = after;
            return p == end || !(kContinues[(unsigned char)*p] || *p == '$');
        };
        // A name: "@" and its number in the module's table, or a quoted
        // string without escapes.
        auto name = [&](std::string_view& text) {
            // "@n" takes the nth name already read; an index past the table is refused.
            if (p < end && *p == '@') {
                ++p;
                int64_t id = 0;
                if (!number(id) || id >= int64_t(names_.size()))
                    return false;
                text = names_[size_t(id)];
                return true;
            }
            if (p == end || *p != '"')
                return false;
            const char* q = p + 1;
            while (q < end && *q != '"' && *q != '\\' && *q != '\n' && *q != '\r')
                ++q;
            if (q == end || *q != '"')
                return false;
            // A quoted name is pooled here; "@n" names come from names_, which already holds
            // pooled views.
            text = *pooled(std::string_view(p + 1, size_t(q - p - 1)));
            p = q + 1;
            return true;
        };
        const unsigned char c = (unsigned char)*p;
        // A leading '$' makes a string symbol written as "$" and a name. Only plain symbols are
        // added to `symbols`.
        if (c == '@' || c == '"' || c == '$') {
            std::string_view text;
            e.kind = c == '$' ? ExprElement::StringSymbol : ExprElement::Symbol;
            if (c == '$')
                ++p;
            if (!name(text))
                return false;
            // The place of "@", "$" or the whole quoted string, as the token's.
            e.pos.length = c == '"' ? int(p - start) : 1;
            // Names are interned in the expression buffer's own table, and elements refer to them
            // by id.
            e.name = code.names().id(text);
            if (e.kind == ExprElement::Symbol)
                symbols.push_back(e.name);
        } else if (isDigit(c)) {
            e.kind = ExprElement::Integer;
            if (!number(e.ival))
                return false;
            e.pos.length = int(p - start);
        } else if (isWordStart(c)) {
            // Words are only the four unary operators and their short spellings; any other word,
            // or one followed by '$', is refused.
            while (p < end && isWordContinuation((unsigned char)*p))
                ++p;
            const std::string_view word(start, size_t(p - start));
            e.kind = ExprElement::Unary;
            e.op = word == "size" || word == ".m" || word == "length" ? Size
                   : word == "bitreverse" || word == ".l"             ? BitReverse
                   : word == "int"                                    ? ModInt
                   : word == "float"                                  ? Float
                                                                      : 0;
            if (e.op == 0 || (p < end && *p == '$'))
                return false;
            e.pos.length = int(p - start);
        } else {
            // An operator, the longest the keyword map knows, as the scanner
            // takes it.
            if (!map.isOperatorStart(c) || (c == '/' && p + 1 < end && (p[1] == '/' || p[1] == '*')))
                return false;
            const char* q = p + 1;
            while (q < end && map.isOperatorContinuation((unsigned char)*q)) {
                // Grows the operator one character at a time while the longer spelling is still a
                // known keyword. If both "<" and "<<" are known, "<<" is taken.
                if (*q == '/' || *q == '"' || *q == '\\' || !map.find(std::string_view(start, size_t(q + 1 - start))))
                    break;
                ++q;
            }
            p = q;
            ObjTok t;
            t.text = std::string_view(start, size_t(p - start));
            // A one-character operator is found by character, a longer one by spelling.
            const t_keyword* keyword = t.text.size() == 1 ? map.findCharacter(c) : map.find(t.text);
            if (!keyword)
                return false;
            t.kind103 = keyword->kind(kPhaseObject);
            e.pos.length = int(t.text.size());
            // Unary minus, tilde and not are handled first. Any other kind must lie between
            // ObjPlus and ObjNotEqual to be a binary operator; anything else is refused.
            switch (t.kind103) {
            case kind::ObjUnaryMinus: e.op = Minus; break;
            case kind::ObjTilde: e.op = Tilde; break;
            case kind::ObjNot: e.op = Bang; break;
            default:
                if (t.kind103 < kind::ObjPlus || t.kind103 > kind::ObjNotEqual)
                    return false;
                e.kind = ExprElement::Binary;
                e.op = operatorKind(t);
            }
            if (e.kind != ExprElement::Binary)
                e.kind = ExprElement::Unary;
        }
        // An operator leaves an open entry counting its operands: 1 for a unary operator, 2 for a
        // binary one.
        code.add(e);
        if (e.kind == ExprElement::Unary || e.kind == ExprElement::Binary) {
            open.push_back(e.kind == ExprElement::Unary ? 1 : 2);
            continue;
        }
        // An operand ends the operators whose last operand it completes.
        while (!open.empty() && --open.back() == 0)
            open.pop_back();
        if (open.empty())
            break;
    }
    // The scan moves only on success; on a refusal scanFixups() restores the saved position
    // anyway.
    scan_.p = p;
    scan_.line = line;
    scan_.lineStart = lineStart;
    return true;
}

void ObjectTokenReader::releaseTokens() {
    // Swapping with an empty vector frees the capacity, which clear() would keep. names_ and
    // sources_ are left as they are.
    std::vector<ObjTok>().swap(toks_);
    held_.clear();
    waiting_.clear();
    texts_.clear();
    scanning_ = false;
    nextWaiting_ = 0;
    pos_ = 0;
    statementStart_ = 0;
}

// When the hand lacks room, it is copied into a larger buffer and the old one is kept in held_
// rather than freed. Pointers into the old buffer stay valid until releaseTokens().
void ObjectTokenReader::makeRoom(size_t more) {
    if (toks_.size() + more <= toks_.capacity())
        return;
    std::vector<ObjTok> bigger;
    // At least doubles, with 64 tokens of slack beyond what is asked.
    bigger.reserve(std::max<size_t>(2 * toks_.capacity(), toks_.size() + more + 64));
    bigger.assign(toks_.begin(), toks_.end());
    held_.push_back(std::move(toks_));
    toks_ = std::move(bigger);
}

bool ObjectTokenReader::refill() {
    // Between statements the hand is emptied of the statements before (its
    // last token stays for the place of an end-of-file message); the texts
    // of the files no token is left of go with them.
    if (pos_ == statementStart_ && !toks_.empty()) {
        // For example, with statementStart_ 10 and 12 tokens, ten are erased and pos_ and
        // statementStart_ both become 0. With statementStart_ 12 and 12 tokens, only 11 go,
        // keeping the last.
        const size_t keep = std::min(statementStart_, toks_.size() - 1);
        toks_.erase(toks_.begin(), toks_.begin() + ptrdiff_t(keep));
        pos_ -= keep;
        statementStart_ -= keep;
    }
    // A few tokens at a time: a refill costs little, and code-word heads
    // read without tokens need the hand empty.
    constexpr size_t kTokensAtATime = 1;
    while (pos_ >= toks_.size()) {
        if (scanning_) {
            makeRoom(kTokensAtATime);
            const size_t first = toks_.size();
            // A text checked beforehand must scan again the same way, so a refusal is an internal
            // error. A text read now was never checked: its refusal is recorded in refused_ and
            // the scan stops.
            if (!scanSimple<true>(scan_, &toks_, nullptr, kTokensAtATime)) {
                if (!readingNow_)
                    DORASM_INTERNAL("Object text changed between its scans");
                // Unchecked, the text may hold what only the general tokenizer reads.
                refused_ = true;
                scanning_ = false;
                break;
            }
            // Texts read now had no check to note their version, so it is followed here token by
            // token, in the same way as note().
            if (readingNow_)
                for (size_t i = first; i < toks_.size(); ++i) {
                    const ObjTok& t = toks_[i];
                    if (scan_.afterDspVersion && t.valueType == type::Integer)
                        *nowVersion_ = int(t.ival);
                    scan_.afterDspVersion = t.kind103 == kDspVersionKind;
                }
            if (scan_.p == scan_.text.data() + scan_.text.size())
                scanning_ = false;
            continue;
        }
        if (nextWaiting_ >= waiting_.size())
            break;
        WaitingFile& w = waiting_[nextWaiting_++];
        // Tokens made earlier by the general reader are spliced into the hand and their buffer
        // freed.
        if (w.scanned) {
            makeRoom(w.tokens.size());
            toks_.insert(toks_.end(), w.tokens.begin(), w.tokens.end());
            std::vector<ObjTok>().swap(w.tokens);
            continue;
        }
        // The text takes the next source number only now. texts_ owns the string, so token views
        // into it stay valid while the text is kept.
        Text& text = texts_.emplace_back(Text{sources_++, std::make_unique<std::string>(std::move(w.text)), nullptr});
        // When texts are read again, the file is reread into a recycled buffer. A size that
        // differs from the one noted at the check means the file changed, an internal error.
        if (readTextsAgain_) {
            if (spareBuffers_.empty()) {
                text.file = std::make_unique<platform::FileBuffer>();
            } else {
                text.file = std::move(spareBuffers_.back());
                spareBuffers_.pop_back();
            }
            if (!text.file->read(w.name) || text.file->text().size() != w.size)
                DORASM_INTERNAL("Object text changed between its scans");
        }
        startScan(scan_, text.text(), *pooled(w.name), text.source);
        scanning_ = true;
        readingNow_ = false;
    }
    // The oldest source any kept token can need: that of the front token, else the text being
    // scanned, else sources_, which is newer than every kept text.
    const uint32_t oldest = toks_.empty() ? (scanning_ ? scan_.source : sources_) : toks_.front().source;
    size_t dead = 0;
    // Texts older than that are dropped, always keeping the last one, and their file buffers go to
    // spareBuffers_. With texts of sources 3, 4 and 5 and oldest 5, texts 3 and 4 go.
    while (dead + 1 < texts_.size() && texts_[dead].source < oldest) {
        if (texts_[dead].file)
            spareBuffers_.push_back(std::move(texts_[dead].file));
        ++dead;
    }
    if (dead > 0)
        texts_.erase(texts_.begin(), texts_.begin() + ptrdiff_t(dead));
    return pos_ < toks_.size();
}

// The dedicated scanner over a text in hand: the blanks and comments between
// tokens, and a reader for each class of token (quoted strings, words,
// numbers, operators).  Each reader appends its token (kTokens), or only
// notes the number after ".dspVersion" (checking a text), and answers false
// for what it leaves to the general tokenizer.
template <bool kTokens>
class ObjectTokenReader::SimpleScanner {
public:
    // Works on copies of the scan position and writes them back only when run() ends without a
    // refusal. atIsOperator_ allows the check's code-word shortcut only when "@" is a
    // one-character operator that a digit does not continue, so "@0" scans as "@" and "0".
    SimpleScanner(ObjectTokenReader& reader, Scan& scan, std::vector<ObjTok>* out, int* dspVersion)
        : r_(reader),
          scan_(scan),
          out_(out),
          dspVersion_(dspVersion),
          map_(keywordMap()),
          p_(scan.p),
          end_(scan.text.data() + scan.text.size()),
          lineStart_(scan.lineStart),
          line_(scan.line),
          atIsOperator_(map_.isOperatorStart('@') && map_.findCharacter('@') &&
                        !map_.isOperatorContinuation(static_cast<unsigned char>('0'))) {}

    // Scans until `most` more tokens are made or the text ends; false when
    // the text is one to leave to the general tokenizer.
    bool run(size_t most) {
        // Stops between tokens once `most` are made, to be taken up again there.
        const size_t stopAt = kTokens && most < SIZE_MAX - out_->size() ? out_->size() + most : SIZE_MAX;
        // With most 1 and five tokens already in out_, the loop stops once there are six; SIZE_MAX
        // means no limit. The guard in stopAt keeps the addition from overflowing.
        while (p_ < end_) {
            if constexpr (kTokens)
                if (out_->size() >= stopAt)
                    break;
            const char* start = p_;
            bool ok = true;
            switch (kStartOf[(unsigned char)*p_]) {
            // Blanks only move the scan on; columns come from lineStart_.
            case Blank: ++p_; continue;
            case Newline:
                ++line_;
                lineStart_ = ++p_;
                continue;
            case Slash:
                if (p_ + 1 < end_ && (p_[1] == '/' || p_[1] == '*')) {
                    ok = comment();
                    break;
                }
                ok = operatorToken(start);
                break;
            case Quote: ok = quoted(start); break;
            case Word:
                // A check takes a code-word head, most of an object text, in
                // one step: its keyword and numbers are tokens the scanner
                // takes, its "@" an operator of one character.
                if constexpr (!kTokens)
                    if (atIsOperator_) {
                        WriterHead head;
                        // Only when checking: a head that reads is passed over whole, without
                        // notes, and clears the ".dspVersion" flag.
                        if (const char* after = writerCodeWordHead<false>(p_, end_, line_, lineStart_, head)) {
                            p_ = after;
                            scan_.afterDspVersion = false;
                            continue;
                        }
                    }
                ok = word(start);
                break;
            case Digit: ok = number(start); break;
            default: ok = operatorToken(start); break;
            }
            // A refusal returns at once, leaving scan_ where it was before run().
            if (!ok)
                return false;
        }
        // The position is written back so the next run() takes up the scan here.
        scan_.p = p_;
        scan_.lineStart = lineStart_;
        scan_.line = line_;
        return true;
    }

private:
    // Without tokens only the number of each ".dspVersion n" is noted.
    void note(int kind103, int valueType, int64_t value) {
        // For ".dspVersion" then 2, the 2 is recorded; any other token in between clears the flag
        // first.
        if (scan_.afterDspVersion && valueType == type::Integer)
            *dspVersion_ = int(value);
        scan_.afterDspVersion = kind103 == kDspVersionKind;
    }
    // The column is 1-based, counted from lineStart_.
    ObjTok& emit(const char* start, int kind103, int valueType) {
        ObjTok& o = out_->emplace_back();
        o.kind103 = kind103;
        o.valueType = valueType;
        o.file = scan_.file;
        o.line = line_;
        o.column = int(start - lineStart_) + 1;
        o.source = scan_.source;
        return o;
    }
    // In token mode the cached kind, type, text and string value are copied into a new token; when
    // checking, only the kind and type are noted.
    void emitKnown(const char* start, const KnownSpelling& k) {
        if constexpr (kTokens) {
            ObjTok& o = emit(start, k.kind103, k.valueType);
            o.text = k.text;
            o.sval = k.sval;
        } else {
            note(k.kind103, k.valueType, 0);
        }
    }

    // A line comment up to the line's end; a block comment is the general
    // tokenizer's.
    bool comment() {
        // A line comment ends at the '\n', which is left for the Newline case to count.
        if (p_[1] == '*')
            return false;
        const void* lineEnd = std::memchr(p_, '\n', size_t(end_ - p_));
        p_ = lineEnd ? static_cast<const char*>(lineEnd) : end_;
        return true;
    }

    // A quoted string without escapes on one line.
    bool quoted(const char* start) {
        const char* q = p_ + 1;
        while (q < end_ && *q != '"') {
            if (*q == '\\' || *q == '\n' || *q == '\r')
                return false;
            ++q;
        }
        // A string without its closing quote is refused.
        if (q == end_)
            return false;
        p_ = q + 1;
        if constexpr (!kTokens) {
            note(scan_.stringKind, type::String, 0);
            return true;
        }
        // The cache is keyed by the quoted spelling, while sval holds the contents: "abc" in
        // quotes gives sval abc.
        const std::string_view spelling(start, size_t(p_ - start));
        const KnownSpelling* known = r_.known_.find(spelling);
        if (!known) {
            KnownSpelling k;
            k.kind103 = scan_.stringKind;
            k.valueType = type::String;
            k.text = *pooled(spelling);
            k.sval = *pooled(spelling.substr(1, spelling.size() - 2));
            known = r_.known_.add(k);
        }
        emitKnown(start, *known);
        return true;
    }

    // A keyword or a name.
    bool word(const char* start) {
        // The first character is already a word start, so scanning continues from the next; "$x"
        // is one word.
        const char* q = p_ + 1;
        while (q < end_ && kContinues[(unsigned char)*q])
            ++q;
        p_ = q;
        const std::string_view spelling(start, size_t(p_ - start));
        if constexpr (!kTokens) {
            // A word is never refused: the check only needs to know ".dspVersion".
            note(spelling == ".dspVersion" ? kDspVersionKind : scan_.identKind, 0, 0);
            return true;
        }
        // Cached per text. A keyword takes its object-phase kind from the map; any other word
        // becomes an identifier whose value is its own spelling.
        const KnownSpelling* known = r_.known_.find(spelling);
        if (!known) {
            KnownSpelling k;
            k.text = *pooled(spelling);
            if (const t_keyword* keyword = map_.findWord(spelling)) {
                k.kind103 = keyword->kind(kPhaseObject);
            } else {
                k.kind103 = scan_.identKind;
                k.valueType = type::Identifier;
                k.sval = k.text;
            }
            // ".dspVersion" gets its own kind even when the map knows it as a keyword.
            if (spelling == ".dspVersion")
                k.kind103 = kDspVersionKind;
            known = r_.known_.add(k);
        }
        emitKnown(start, *known);
        return true;
    }

    // The general scanner's numbers: 0x hexadecimal, a leading 0 octal (8
    // and 9 keep their values), decimal, and decimal fractions with an
    // exponent.  Binary numbers and half-precision marks are left to it.
    bool number(const char* start) {
        // Unlike writerNumber(), this takes every number the general scanner reads the same way,
        // so a text accepted here gets the same values either way.
        const unsigned char c = (unsigned char)*p_;
        int radix = 10;
        const char* digits = p_;
        if (c == '0' && p_ + 1 < end_ && (p_[1] == 'x' || p_[1] == 'X')) {
            radix = 16;
            digits = p_ + 2;
            p_ = digits;
            while (p_ < end_ && kDigitValue[(unsigned char)*p_] < 16)
                ++p_;
            if (p_ == digits)
                return false;
        } else {
            // Binary "0b" numbers are refused.
            if (c == '0' && p_ + 1 < end_ && (p_[1] == 'b' || p_[1] == 'B'))
                return false;
            // A leading zero means octal, but each digit still keeps its value: "019" reads as
            // 0*8+1=1, then 1*8+9=17.
            if (c == '0')
                radix = 8;
            while (p_ < end_ && isDigit((unsigned char)*p_))
                ++p_;
        }
        const std::string_view whole(digits, size_t(p_ - digits));
        std::string_view fraction, exponent;
        bool isFloat = false;
        // A '.' must be followed by a digit, so "1." or "1.x" is refused; hexadecimal numbers take
        // no fraction.
        if (radix != 16 && p_ < end_ && *p_ == '.') {
            if (p_ + 1 >= end_ || !isDigit((unsigned char)p_[1]))
                return false;
            isFloat = true;
            const char* f = ++p_;
            while (p_ < end_ && isDigit((unsigned char)*p_))
                ++p_;
            fraction = std::string_view(f, size_t(p_ - f));
            // An 's' after the fraction, the half-precision mark, is refused.
            if (p_ < end_ && (*p_ == 's' || *p_ == 'S'))
                return false;
        }
        // The exponent takes an optional sign and at least one digit; "1e" or "1e+" is refused.
        if (radix != 16 && p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            const char* e = p_ + 1;
            if (e < end_ && (*e == '+' || *e == '-'))
                ++e;
            if (e >= end_ || !isDigit((unsigned char)*e))
                return false;
            while (e < end_ && isDigit((unsigned char)*e))
                ++e;
            exponent = std::string_view(p_ + 1, size_t(e - p_ - 1));
            isFloat = true;
            p_ = e;
        }
        // A word glued to a number is split by rules the scanner does not repeat.
        if (p_ < end_ && (kContinues[(unsigned char)*p_] || *p_ == '$'))
            return false;
        const std::string_view spelling(start, size_t(p_ - start));
        if (isFloat) {
            if constexpr (!kTokens) {
                note(scan_.floatKind, type::Float24, 0);
                return true;
            }
            FloatValue value;
            // The value is parsed from the whole, fraction and exponent parts; every fraction made
            // here has type Float24.
            value.parse(whole, fraction, exponent);
            ObjTok& o = emit(start, scan_.floatKind, type::Float24);
            o.fval = value.value();
            o.text = spelling;  // the text stays while its tokens do
            return true;
        }
        int64_t value = 0;
        // When checking, the value is worked out only for the number after ".dspVersion".
        if (!kTokens && !scan_.afterDspVersion) {
            // Only the number after ".dspVersion" matters to the check.
        } else if (whole.size() <= 15) {
            for (char d : whole)
                value = value * radix + kDigitValue[(unsigned char)d];
        } else {
            IntValue big;
            big.parseDigits(whole, radix);
            value = big.value();
        }
        if constexpr (!kTokens) {
            note(scan_.intKind, type::Integer, value);
            return true;
        }
        ObjTok& o = emit(start, scan_.intKind, type::Integer);
        o.ival = value;
        o.text = spelling;  // the text stays while its tokens do
        return true;
    }

    // An operator: the longest the keyword map knows, as the general scanner
    // takes it.
    bool operatorToken(const char* start) {
        const unsigned char c = (unsigned char)*p_;
        // A character that cannot start an operator is refused, leaving it to the general
        // tokenizer.
        if (!map_.isOperatorStart(c))
            return false;
        const char* q = p_ + 1;
        while (q < end_ && map_.isOperatorContinuation((unsigned char)*q)) {
            // A '/', '"' or '\\' inside an operator is left to the general tokenizer.
            if (*q == '/' || *q == '"' || *q == '\\')
                return false;
            if (!map_.find(std::string_view(start, size_t(q + 1 - start))))
                break;
            ++q;
        }
        p_ = q;
        // Operators of one character (";", "@", "&") are most of them: they
        // are kept by character.
        KnownSpelling& single = scan_.singles[c];
        // One-character operators are looked up by character in the per-text singles table before
        // the hash table.
        if (p_ == start + 1 && single.text.data()) {
            emitKnown(start, single);
            return true;
        }
        const std::string_view spelling(start, size_t(p_ - start));
        const KnownSpelling* known = r_.known_.find(spelling);
        if (!known) {
            // A spelling the keyword map does not know is refused.
            const t_keyword* keyword = spelling.size() == 1 ? map_.findCharacter(c) : map_.find(spelling);
            if (!keyword)
                return false;
            KnownSpelling k;
            k.kind103 = keyword->kind(kPhaseObject);
            k.text = *pooled(spelling);
            known = r_.known_.add(k);
        }
        // Fills the singles entry the first time a one-character operator is met in the text.
        if (p_ == start + 1)
            single = *known;
        emitKnown(start, *known);
        return true;
    }

    ObjectTokenReader& r_;
    Scan& scan_;
    std::vector<ObjTok>* out_;
    int* dspVersion_;
    const KeywordMap& map_;
    const char* p_;
    const char* const end_;
    const char* lineStart_;
    int line_;
    const bool atIsOperator_;  // "@" before a number is an operator of its own
};

template <bool kTokens>
bool ObjectTokenReader::scanSimple(Scan& scan, std::vector<ObjTok>* out, int* dspVersion, size_t most) {
    // A new scanner for each call; all state that outlives it is carried in the Scan.
    return SimpleScanner<kTokens>(*this, scan, out, dspVersion).run(most);
}

// Tokenizes text in memory through the general reader under the given name. When no file of that
// name exists, scanInto() reserves nothing extra.
void ObjectTokenReader::scanText(const std::string& name, const std::string& text) {
    SourceReader reader;
    reader.openText(name, text);
    scan(reader, name);
}

bool ObjectTokenReader::eof() {
    // Reported at here() and answers false, so callers can write "return eof();".
    d_.error(here(), "Unexpected end of file found");
    return false;
}

bool ObjectTokenReader::readInteger(int64_t& v) {
    const ObjTok* t = take();
    if (!t)
        return eof();
    // Any token without an integer value is refused and reported by its spelling.
    if (t->valueType != type::Integer) {
        d_.error(posOf(t), format("%s is not allowed here", t->spelled().c_str()));
        return false;
    }
    v = t->ival;
    return true;
}

bool ObjectTokenReader::readString(std::string& s) {
    std::string_view text;
    if (!readPooledString(text))
        return false;
    s.assign(text);
    return true;
}

// Accepts a string token, or "@" and an index into names_. An index out of range is reported at
// the "@".
bool ObjectTokenReader::readPooledString(std::string_view& s) {
    const ObjTok* t = take();
    if (!t)
        return eof();
    if (t->valueType == type::String) {
        s = t->sval;
        return true;
    }
    if (t->kind103 == kind::ObjAt) {
        int64_t id = 0;
        if (!readInteger(id))
            return false;
        if (id < 0 || id >= int64_t(names_.size())) {
            d_.error(posOf(t), format("%s is not allowed here", t->spelled().c_str()));
            return false;
        }
        s = names_[size_t(id)];
        return true;
    }
    d_.error(posOf(t), format("%s is not allowed here", t->spelled().c_str()));
    return false;
}

ExprCode::Ref ObjectTokenReader::readExpression(ExprCode& code) {
    const ObjTok* first = peek();
    // The expression takes the file of its first token; with no token left, the file view is empty
    // and readElement() reports the end of file.
    const ExprCode::Ref expression = code.start(first ? first->file : std::string_view());
    if (readElement(code, 0))
        return expression;
    // A failed read cancels the expression, so a partial expression does not stay in the buffer.
    code.cancel(expression);
    return ExprCode::kNone;
}

// Reads one prefix-ordered element and, for an operator, its operands by recursion. The depth
// counts the enclosing operators.
bool ObjectTokenReader::readElement(ExprCode& code, int depth) {
    if (depth > 1000)
        d_.fatal(here(), "Fixup is too complex");
    const ObjTok* t = peek();
    if (!t)
        return eof();
    ExprElement e;
    e.pos = t->pos();
    // "$" and a name make a string symbol; the '$' is taken here and the name by
    // readPooledString().
    if (t->kind103 == kind::ObjDollar) {
        take();
        std::string_view s;
        if (!readPooledString(s))
            return false;
        e.kind = ExprElement::StringSymbol;
        e.name = code.names().id(s);
        code.add(e);
        return true;
    }
    // Only peeked: readPooledString() takes the string, or the "@" and its number.
    if (t->valueType == type::String || t->kind103 == kind::ObjAt) {
        std::string_view s;
        if (!readPooledString(s))
            return false;
        e.kind = ExprElement::Symbol;
        e.name = code.names().id(s);
        code.add(e);
        return true;
    }
    take();
    if (t->valueType == type::Integer) {
        e.kind = ExprElement::Integer;
        e.ival = t->ival;
        code.add(e);
        return true;
    }
    if (t->valueType == type::Float24 || t->valueType == type::Float16) {
        e.kind = ExprElement::Float;
        e.fval = t->fval;
        e.floatType = t->valueType;
        code.add(e);
        return true;
    }
    // Unary operators come both as keywords (bitreverse, size, int, float) and as operator tokens
    // (minus, tilde, not).
    int unary = 0;
    switch (t->kind103) {
    case kind::ObjBitreverse: unary = BitReverse; break;
    case kind::ObjSize: unary = Size; break;
    case kind::ObjInt: unary = ModInt; break;
    case kind::ObjFloat: unary = Float; break;
    case kind::ObjUnaryMinus: unary = Minus; break;
    case kind::ObjTilde: unary = Tilde; break;
    case kind::ObjNot: unary = Bang; break;
    }
    if (unary) {
        e.kind = ExprElement::Unary;
        e.op = unary;
        code.add(e);
        return readElement(code, depth + 1);
    }
    // Tilde and not lie inside the binary range but are unary, so they are excluded. The two
    // operands are read left then right.
    if (t->kind103 >= kind::ObjPlus && t->kind103 <= kind::ObjNotEqual && t->kind103 != kind::ObjTilde &&
        t->kind103 != kind::ObjNot) {
        e.kind = ExprElement::Binary;
        e.op = operatorKind(*t);
        code.add(e);
        return readElement(code, depth + 1) && readElement(code, depth + 1);
    }
    // Tokens without a value are reported as operators, all others as tokens.
    if (t->valueType == 0)
        d_.error(&e.pos, format("Illegal operator %s", t->spelled().c_str()));
    else
        d_.error(&e.pos, format("Illegal token %s", t->spelled().c_str()));
    return false;
}

// Callers pass only tokens whose kind lies between ObjPlus and ObjNotEqual. Each kind keeps the
// last spelling seen and its kindOf() result, so a second "+" skips the lookup and a different
// spelling of the same kind replaces the entry.
int ObjectTokenReader::operatorKind(const ObjTok& t) {
    // Operators are few and come again and again: the kind of the last
    // spelling seen for each object-file operator is kept.
    const size_t slot = size_t(t.kind103 - kind::ObjPlus);
    if (slot >= operators_.size())
        operators_.resize(slot + 1);
    auto& known = operators_[slot];
    if (known.first.data() == nullptr || known.first != t.text)
        known = {*pooled(t.text), kindOf(t.text)};
    return known.second;
}

// An expression followed by ';'; anything else at that place is reported as a missing ';'.
bool ObjectTokenReader::readFixup(ExprCode& code, ExprCode::Ref& expression) {
    expression = readExpression(code);
    if (expression == ExprCode::kNone)
        return false;
    const ObjTok* s = take();
    if (!s)
        return eof();
    if (s->kind103 != kind::ObjSemicolon) {
        d_.error(posOf(s), format("Missing %s", ";"));
        return false;
    }
    return true;
}

bool ObjectTokenReader::readFixup(Fixup& f) {
    // The expressions of the few that are read as trees are made in a
    // buffer of their own.
    ExprCode code;
    ExprCode::Ref expression;
    if (!readFixup(code, expression))
        return false;
    f.expr = code.tree(expression);
    return true;
}

// Reads value, flags, file, line and fixup count, in the order scanCodeWordHead() does, then that
// many fixups.
bool ObjectTokenReader::readCodeWord(t_codeword& w, WordFiles& files) {
    int64_t value = 0, flags = 0, line = 0, count = 0;
    std::string_view file;
    if (!readInteger(value))
        return false;
    // The flags the assembler writes fit in a byte.
    const ObjTok* flagsToken = peek();
    if (!readInteger(flags))
        return false;
    // Flags outside 0 to 255 are reported at the flags token. That token exists, since
    // readInteger() has just read it.
    if (flags < 0 || flags > 0xFF) {
        d_.error(posOf(flagsToken), format("%s is not allowed here", flagsToken->spelled().c_str()));
        return false;
    }
    if (!readPooledString(file) || !readInteger(line) || !readInteger(count))
        return false;
    // The value is cut to 32 bits.
    w.value = uint32_t(value);
    w.flags = uint8_t(flags);
    w.setPlace(WordPlace{files.number(file), int(line)});
    for (int64_t i = 0; i < count; ++i) {
        Fixup f;
        if (!readFixup(f))
            return false;
        if (w.fixups.size() >= FixupList::kMax)
            DORASM_INTERNAL("Too many fixups");
        w.fixups.push_back(std::move(f));
    }
    return true;
}

void ObjectTokenReader::appendReadWord(t_segment& segment, t_codeword&& w) {
    // The CwNopFollows flag is not kept on the word: it becomes a separate nop word, marked
    // CwInserted, at the same place.
    const bool nop = w.flags & CwNopFollows;
    w.flags &= uint8_t(~CwNopFollows);
    const WordPlace p = w.place();
    segment.append(std::move(w));
    if (!nop)
        return;
    t_codeword n;
    n.value = isa::kNopWord;
    n.flags = CwInserted;
    n.setPlace(p);
    segment.append(std::move(n));
}

std::unique_ptr<t_labelItem> ObjectTokenReader::readLabel() {
    std::string name;
    std::string_view file;
    int64_t flags = 0, value = 0, line = 0;
    // Name, flags, value, file and line: the order scanLabelHead() reads.
    if (!readString(name) || !readInteger(flags) || !readInteger(value) || !readPooledString(file) ||
        !readInteger(line))
        return nullptr;
    return labelOf(name, flags, value, file, line);
}

std::unique_ptr<t_labelItem> ObjectTokenReader::labelOf(std::string_view name, int64_t flags, int64_t value,
                                                        std::string_view file, int64_t line) {
    auto item = std::make_unique<t_labelItem>();
    item->label = std::make_unique<t_label>(std::string(name));
    t_label& l = *item->label;
    l.flags = uint32_t(flags);
    // The one number is the value of a constant label and the size of any other.
    if (l.flags & LbConstant)
        l.value = value;
    else
        l.size = uint32_t(value);
    l.pos.file = file;
    l.pos.line = int(line);
    // A pending label is followed in the stream by its expression, read as a fixup.
    if (l.flags & LbPending) {
        Fixup value;
        if (!readFixup(value))
            return nullptr;
        l.expression = std::move(value.expr);
    }
    return item;
}

bool ObjectTokenReader::readName() {
    std::string_view s;
    if (!readPooledString(s))
        return false;
    // Names are numbered in the order read, which "@n" relies on.
    names_.push_back(s);
    return true;
}

bool ObjectTokenReader::readSegmentUse(SegmentUse& use) {
    // A name and an order, then group names, each kept with the place of its token, until ';'.
    if (!readString(use.name) || !readInteger(use.order))
        return false;
    while (true) {
        const ObjTok* n = peek();
        if (!n)
            return eof();
        if (n->kind103 == kind::ObjSemicolon) {
            take();
            return true;
        }
        const SourcePos p = n->pos();
        std::string g;
        if (!readString(g))
            return false;
        use.groups.emplace_back(std::move(g), p);
    }
}

}  // namespace dorasm::assembler
