#include "dorasm/asm/objwriter.h"

#include <zlib.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "dorasm/asm/kinds.h"
#include "dorasm/asm/texttable.h"
#include "platform/atomicfile.h"
#include "platform/files.h"

namespace dorasm::assembler {
using namespace asmkind;

namespace {
// The digits of every byte value, two a step: the object text is mostly
// numbers.  Upper-case hexadecimal, and decimal up to 99.
struct DigitPairs {
    char hex[512];
    char decimal[200];
    constexpr DigitPairs() : hex(), decimal() {
        const char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            hex[2 * i] = digits[i >> 4];
            hex[2 * i + 1] = digits[i & 15];
        }
        for (int i = 0; i < 100; ++i) {
            decimal[2 * i] = digits[i / 10];
            decimal[2 * i + 1] = digits[i % 10];
        }
    }
};
constexpr DigitPairs kPairs;

// The hexadecimal digits of v, upper case, ending at `end`.
void writeHexDigits(char* end, uint64_t v) {
    for (; v >= 0x100; v >>= 8) {
        end -= 2;
        std::memcpy(end, kPairs.hex + 2 * (v & 0xFF), 2);
    }
    if (v >= 0x10)
        std::memcpy(end - 2, kPairs.hex + 2 * v, 2);
    else
        end[-1] = kPairs.hex[2 * v + 1];
}

// "0x" and the upper-case hexadecimal digits at `at`, as "0x%llX" writes
// them (room for 18); returns their end.
char* putHexNumber(char* at, uint64_t v) {
    *at++ = '0';
    *at++ = 'x';
    at += v == 0 ? 1 : (std::bit_width(v) + 3) / 4;
    writeHexDigits(at, v);
    return at;
}
// The same for a 32-bit value above 0, without a loop: the digits are
// moved to the top, and eight are written (room for ten), of which the
// leading ones are kept.
char* putHexNumber32(char* at, uint32_t v) {
    *at++ = '0';
    *at++ = 'x';
    const int digits = (std::bit_width(v) + 3) / 4;
    const uint32_t top = v << (4 * (8 - digits));
    std::memcpy(at, kPairs.hex + 2 * (top >> 24), 2);
    std::memcpy(at + 2, kPairs.hex + 2 * ((top >> 16) & 0xFF), 2);
    std::memcpy(at + 4, kPairs.hex + 2 * ((top >> 8) & 0xFF), 2);
    std::memcpy(at + 6, kPairs.hex + 2 * (top & 0xFF), 2);
    return at + digits;
}

// A decimal number at `at` (room for ten); returns its end.
char* putDecimal(char* at, uint32_t v) {
    if (v < 10) {
        *at = char('0' + v);
        return at + 1;
    }
    if (v < 100) {
        std::memcpy(at, kPairs.decimal + 2 * v, 2);
        return at + 2;
    }
    return std::to_chars(at, at + 10, v).ptr;
}

// A plain number's digits at `at` (room for ten and the prefix); returns
// their end.
char* putPlain(char* at, uint32_t v) {
    if (v > 1000)
        return putHexNumber32(at, v);
    if (v < 10) {
        *at++ = char('0' + v);
        return at;
    }
    if (v < 100) {
        std::memcpy(at, kPairs.decimal + 2 * v, 2);
        return at + 2;
    }
    if (v == 1000) {
        std::memcpy(at, "1000", 4);
        return at + 4;
    }
    *at = char('0' + v / 100);
    std::memcpy(at + 1, kPairs.decimal + 2 * (v % 100), 2);
    return at + 3;
}
}  // namespace

std::string plainNumber(uint32_t v) {
    char buf[16];
    return std::string(buf, putPlain(buf, v));
}

namespace {

// Characters that only ever begin an operator: no blank is needed before them.
struct OperatorStarts {
    bool only[256];
    constexpr OperatorStarts() : only() {
        for (const char* c = "()+*/%^~!:,?[];@$"; *c; ++c)
            only[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr OperatorStarts kOperatorStarts;
bool operatorStartOnly(char c) { return kOperatorStarts.only[static_cast<unsigned char>(c)]; }

// A plain growable text, for the statement being written and for the
// object text on its way out: every code word writes a handful of short
// pieces, and std::string's general assign and append paths cost more than
// the pieces themselves.
class TextBuffer {
public:
    explicit TextBuffer(size_t capacity = 256) : data_(new char[capacity]), capacity_(capacity) {}
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void assign(std::string_view s) {
        size_ = 0;
        append(s.data(), s.size());
    }
    void append(const char* p, size_t n) {
        if (size_ + n > capacity_)
            grow(size_ + n);
        std::memcpy(data_.get() + size_, p, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void append(size_t n, char c) {
        std::memset(room(n), c, n);
        size_ += n;
    }
    void clear() { size_ = 0; }
    // Room for `n` more characters, written in place and then kept by
    // `keep` (which takes the end of what was written).
    char* room(size_t n) {
        if (size_ + n > capacity_)
            grow(size_ + n);
        return data_.get() + size_;
    }
    void keep(const char* end) { size_ = size_t(end - data_.get()); }
    void push(char c) {
        if (size_ == capacity_)
            grow(size_ + 1);
        data_[size_++] = c;
    }
    bool empty() const { return size_ == 0; }
    char front() const { return data_[0]; }
    char back() const { return data_[size_ - 1]; }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    void grow(size_t need) {
        size_t capacity = capacity_ * 2;
        while (capacity < need)
            capacity *= 2;
        std::unique_ptr<char[]> bigger(new char[capacity]);
        std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    size_t capacity_;
    size_t size_ = 0;
};

class TextWriter {
public:
    // The text is written into a buffer of its own and poured, a piece at a
    // time, into the `stream` when there is one (`result` then holds no text),
    // else into `result`.
    TextWriter(bool full, bool directWords, ObjectText& result, platform::AtomicFile* stream = nullptr)
        : full_(full), direct_(directWords), result_(result), stream_(stream), out_(kStreamPiece + 1024) {}
    static constexpr size_t kStreamPiece = size_t(1) << 16;
    // Hands the text written so far on (a write failure is kept by the
    // stream for its commit).
    void pour() {
        if (stream_)
            stream_->write(out_.view());
        else
            result_.text.append(out_.view());
        out_.clear();
    }

    // ---- statements ----------------------------------------------------------------
    void begin(const char* keyword) {
        stmt_.assign(keyword);
        afterQuote_ = false;
    }
    void keyword(std::string_view k) {
        if (dry_)
            return;
        if (full_ || !operatorStartOnly(k[0]))
            blank();
        stmt_.append(k);
        afterQuote_ = false;
    }
    // A plain number; the dry run only collects strings, so it writes nothing.
    void plain(uint32_t v) {
        if (dry_)
            return;
        // The blank and the digits are written in place.
        const bool needBlank = (full_ || !afterQuote_) && !stmt_.empty() && stmt_.back() != ' ';
        char* at = stmt_.room(16);
        if (needBlank)
            *at++ = ' ';
        stmt_.keep(putPlain(at, v));
        afterQuote_ = false;
    }
    // A compact code word's statement up to its fixups, in one piece:
    // ".i", value, flags, file, line and fixup count, as the steps one by one
    // would write them when the file is the one named last.  False (nothing
    // written) in every other case, which the steps handle.
    bool compactWordHead(uint32_t value, uint32_t flags, std::string_view file, uint32_t line, uint32_t fixups) {
        if (full_ || dry_ || !isLastFile(file))
            return false;
        stmt_.clear();
        stmt_.keep(putWordFields(stmt_.room(80), value, flags, line, fixups));
        afterQuote_ = false;
        return true;
    }
    // A compact code word without fixups, written straight into the text:
    // the statement compactWordHead begins, ended as end() ends it.  False
    // (nothing written) where compactWordHead would refuse.
    bool compactWord(uint32_t value, uint32_t flags, std::string_view file, uint32_t line) {
        if (!direct_ || full_ || dry_ || markPrivate || !isLastFile(file))
            return false;
        char* const start = out_.room(96);
        char* at = putWordHead(start, value, flags, line, 0);
        endDirect(start, at);
        return true;
    }
    // The same for a word whose one fixup is a name with its mask and shift,
    // written as ModuleWriter::fixup writes it in compact style: the
    // operators (`shiftOp` and `maskOp`, empty when not used), "@" and the
    // name's number, the mask, the shift amount and ";".  False (nothing
    // written) where compactWord would refuse, and for a name not named yet.
    bool compactNameWord(uint32_t value, uint32_t flags, std::string_view file, uint32_t line, std::string_view shiftOp,
                         std::string_view maskOp, std::string_view name, int64_t mask, int shift) {
        if (!direct_ || full_ || dry_ || markPrivate || !isLastFile(file))
            return false;
        const int id = nameNumber(name);
        if (id < 0)
            return false;
        char* const start = out_.room(192 + shiftOp.size() + maskOp.size());
        char* at = putWordHead(start, value, flags, line, 1);
        if (shift != 0)
            at = putOperator(at, shiftOp);
        if (mask != -1)
            at = putOperator(at, maskOp);
        *at++ = '@';
        at = putDecimal(at, uint32_t(id));
        if (mask != -1)
            at = putInteger(at, mask);
        if (shift != 0)
            at = putInteger(at, shift > 0 ? int64_t(shift) : -int64_t(shift));
        *at++ = ';';
        endDirect(start, at);
        return true;
    }
    void number(std::string_view n) {
        if (dry_)
            return;
        if (full_ || !afterQuote_)
            blank();
        stmt_.append(n);
        afterQuote_ = false;
    }
    void quoted(std::string_view s) {
        if (dry_ && !naming_)
            return;
        if (full_)
            blank();
        stmt_.append(quote(s));
        afterQuote_ = true;
    }
    // A string written by reference in compact style, quoted in full style.
    void symbol(std::string_view s) {
        if (full_)
            quoted(s);
        else
            reference(s);
    }
    bool direct() const { return direct_; }
    // Whether the file is the one named last (see referenceFile).
    bool isLastFile(std::string_view s) const {
        return lastFileEntry_ && s.data() == lastFileAddress_ && s.size() == lastFileEntry_->first.size();
    }
    // A file name of the run: its text is found again by its address (and
    // checked), which spares hashing the whole name for every word.
    void referenceFile(std::string_view s) {
        // Words come in runs from one file: the last file is tried first.
        // The last one was compared in full when it was kept, and the texts
        // do not change while the file is written: its address and length
        // suffice.
        const std::pair<const std::string, int>* entry = nullptr;
        bool same = false;
        if (lastFileEntry_ && s.data() == lastFileAddress_ && s.size() == lastFileEntry_->first.size()) {
            entry = lastFileEntry_;
            same = true;
        } else {
            auto known = byAddress_.find(s.data());
            if (known != byAddress_.end())
                entry = known->second;
        }
        if (entry && (same || entry->first == s)) {
            lastFileAddress_ = s.data();
            lastFileEntry_ = entry;
            if (dry_)
                return;  // see reference()
            if (full_)
                blank();
            stmt_.push('@');
            appendDecimal(entry->second);
            afterQuote_ = false;
            return;
        }
        reference(s);
        byAddress_[s.data()] = &table_.entry(s);
    }

    // The number of a string named already (kept as the last answer), or -1.
    int nameNumber(std::string_view s) {
        if (lastId_ >= 0 && s == lastText_)
            return lastId_;
        const int* number = table_.find(s);
        if (!number)
            return -1;
        lastText_.assign(s);
        lastId_ = *number;
        return lastId_;
    }

    void reference(std::string_view s) {
        // Every code word names its file: the same text again and again, so
        // the last answer is kept.
        // The dry run writes no statement of its own (its references would only
        // pile up in the statement, which every new name copies): it names the
        // strings.
        const int known = nameNumber(s);
        if (known < 0) {
            if (!dry_)
                DORASM_INTERNAL("Fault condition detected");
            int id = nextId_++;
            table_[s] = id;
            std::string saved(stmt_.view());
            bool savedQuote = afterQuote_;
            begin(".k");
            naming_ = true;
            quoted(s);
            naming_ = false;
            int saveIndent = indent;
            indent = nameIndent;  // string-table entries belong to the module, not to the item
            emit(false, true);
            indent = saveIndent;
            stmt_.assign(saved);
            afterQuote_ = savedQuote;
            return;
        }
        if (dry_)
            return;
        if (full_)
            blank();
        stmt_.push('@');
        appendDecimal(known);
        afterQuote_ = false;
    }
    void end(bool lineBreak = false) { emit(lineBreak, false); }

    void raw(const std::string& text) {
        out_.append(text);
        size_t nl = text.rfind('\n');
        lineChars_ = nl == std::string::npos ? lineChars_ + text.size() : text.size() - nl - 1;
        if (out_.size() >= kStreamPiece)
            pour();
    }

    void setDry(bool dry) { dry_ = dry; }
    bool dry() const { return dry_; }
    void resetTable() {
        table_.clear();
        byAddress_.clear();
        lastFileAddress_ = nullptr;
        lastFileEntry_ = nullptr;
        nextId_ = 0;
        lastId_ = -1;
    }
    int indent = 0;
    int nameIndent = 0;
    bool full() const { return full_; }
    bool markPrivate = false;  // the statement being ended is the compact private mark

private:
    void blank() {
        if (!stmt_.empty() && stmt_.back() != ' ')
            stmt_.push(' ');
    }
    // ---- statements written straight into the text (compact style) ----
    // A compact word's statement up to its fixups, after the blank that
    // parts it from the statement before on its line.
    char* putWordHead(char* at, uint32_t value, uint32_t flags, uint32_t line, uint32_t fixups) const {
        if (lineChars_ > 0)
            *at++ = ' ';
        return putWordFields(at, value, flags, line, fixups);
    }
    // ".i", value, flags, file (the one named last), line and fixup count (a
    // digit: at most two).  Most words have no flags.
    char* putWordFields(char* at, uint32_t value, uint32_t flags, uint32_t line, uint32_t fixups) const {
        std::memcpy(at, ".i ", 3);
        at = putPlain(at + 3, value);
        *at++ = ' ';
        if (flags < 10)
            *at++ = char('0' + flags);
        else
            at = putPlain(at, flags);
        *at++ = '@';
        at = putDecimal(at, uint32_t(lastFileEntry_->second));
        *at++ = ' ';
        at = putPlain(at, line);
        *at++ = ' ';
        *at++ = char('0' + fixups);
        return at;
    }
    // An operator as keyword() writes it.
    static char* putOperator(char* at, std::string_view k) {
        if (!operatorStartOnly(k[0]) && at[-1] != ' ')
            *at++ = ' ';
        std::memcpy(at, k.data(), k.size());
        return at + k.size();
    }
    // An integer as ModuleWriter::integer writes it: a negative one as "--"
    // and its decimal magnitude, a large one in hexadecimal.
    static char* putInteger(char* at, int64_t v) {
        if (at[-1] != ' ')
            *at++ = ' ';
        if (v < 0) {
            std::memcpy(at, "-- ", 3);
            return std::to_chars(at + 3, at + 24, 0 - static_cast<uint64_t>(v)).ptr;
        }
        if (v > 1000)
            return putHexNumber(at, uint64_t(v));
        return std::to_chars(at, at + 24, v).ptr;
    }
    // Ends a statement written from `start` to `at` as emit() ends one.
    void endDirect(const char* start, char* at) {
        lineChars_ += size_t(at - start);
        if (lineChars_ >= 60) {
            *at++ = '\n';
            lineChars_ = 0;
        }
        out_.keep(at);
        afterQuote_ = false;
        if (out_.size() >= kStreamPiece)
            pour();
    }
    // A string's number (never negative).
    void appendDecimal(int v) {
        char* at = stmt_.room(16);
        stmt_.keep(putDecimal(at, uint32_t(v)));
    }
    void emit(bool lineBreak, bool nameStatement) {
        if (dry_ && !nameStatement)
            return;
        TextBuffer& out = out_;
        if (full_) {
            out.append(size_t(indent), ' ');
            out.append(stmt_.view());
            out.push('\n');
            lineChars_ = 0;
            if (out.size() >= kStreamPiece)
                pour();
            return;
        }
        // The offset in the whole text (kept only when it is not streamed).
        size_t markOffset = result_.text.size() + out.size();
        bool needBlank = lineChars_ > 0 && !operatorStartOnly(stmt_.front());
        if (needBlank)
            out.push(' ');
        out.append(stmt_.view());
        size_t length = stmt_.size() + (needBlank ? 1 : 0);
        lineChars_ += length;
        if (markPrivate)
            result_.privateMarks.push_back({markOffset, length});
        if (lineBreak || lineChars_ >= 60) {
            out.push('\n');
            lineChars_ = 0;
        }
        if (out.size() >= kStreamPiece)
            pour();
    }
    static std::string quote(std::string_view s) {
        std::string q = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\')
                q += '\\', q += char(c);
            else if (c == '\t')
                q += "\\t";
            else if (c == '\n')
                q += "\\n";
            else if (c == '\r')
                q += "\\r";
            else if (c >= 0x20 && c < 0x7F)
                q += char(c);
            else
                q += format("\\%#o", c);
        }
        return q + "\"";
    }

    bool full_;
    bool direct_;
    ObjectText& result_;
    platform::AtomicFile* stream_;
    TextBuffer out_;
    TextBuffer stmt_;
    bool afterQuote_ = false;
    size_t lineChars_ = 0;
    bool dry_ = false;
    bool naming_ = false;
    TextTable<int> table_;
    int nextId_ = 0;
    std::string lastText_;
    int lastId_ = -1;
    std::unordered_map<const char*, const std::pair<const std::string, int>*> byAddress_;
    const char* lastFileAddress_ = nullptr;
    const std::pair<const std::string, int>* lastFileEntry_ = nullptr;
};

class ModuleWriter {
public:
    ModuleWriter(TextWriter& w, const ExprCode& code, const WordFiles& files)
        : w_(w),
          code_(code),
          files_(files),
          shl_(spelling(Shl, w.full())),
          lshr_(spelling(LShr, w.full())),
          amp_(spelling(Amp, w.full())) {}

    // A coded expression, as expression() writes its tree.
    void coded(ExprCode::Cursor& c) {
        const ExprElement e = c.next();
        switch (e.kind) {
        case ExprElement::Binary:
            w_.keyword(spelling(e.op, w_.full()));
            if (e.op == Star || e.op == Slash)
                w_.number("");  // keeps "*" and "/" apart from what follows
            coded(c);
            coded(c);
            return;
        case ExprElement::Unary:
            if (e.op == Minus)
                w_.keyword("--");
            else if (e.op != Plus)
                w_.keyword(spelling(e.op, w_.full()));
            coded(c);
            return;
        case ExprElement::Integer: integer(e.ival); return;
        case ExprElement::Float: floating(e.fval); return;
        case ExprElement::Symbol: w_.symbol(code_.names().text(e.name)); return;
        case ExprElement::StringSymbol:
            w_.keyword("$");
            w_.symbol(code_.names().text(e.name));
            return;
        }
    }

    void floating(double v) {
        // A negative number is written as the unary minus of its magnitude,
        // so that the reader cannot take the sign for a binary minus.
        if (std::signbit(v) && v != 0) {
            w_.keyword("--");
            v = -v;
        }
        // Infinity has no digits: a number far beyond the range reads back as it.
        std::string text = std::isinf(v) ? std::string("1.0e9999") : format("%.16lg", v);
        if (text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        w_.number(text);
    }

    void expression(const t_tree& t) {
        switch (t.nodeKind) {
        case t_tree::Binary:
            if (t.op == M)
                DORASM_INTERNAL("Fault condition detected");
            w_.keyword(spelling(t.op, w_.full()));
            if (t.op == Star || t.op == Slash)
                w_.number("");  // keeps "*" and "/" apart from what follows
            expression(*t.left);
            expression(*t.right);
            return;
        case t_tree::Unary:
            switch (t.op) {
            case Plus: break;
            case Minus: w_.keyword("--"); break;
            case BitReverse:
            case Size:
            case ModInt:
            case Float:
            case Tilde:
            case Bang: w_.keyword(spelling(t.op, w_.full())); break;
            default: DORASM_INTERNAL("Fault condition detected");
            }
            expression(*t.left);
            return;
        case t_tree::Operand: break;
        }
        switch (t.type) {
        case TypeKeyword: w_.keyword(spelling(t.reg_, w_.full())); return;
        case TypeInteger: integer(t.ival.v); return;
        case TypeFloat24:
        case TypeFloat16: floating(t.fval); return;
        case TypeIdentifier: w_.symbol(t.sval); return;
        case TypeString:
            w_.keyword("$");
            w_.symbol(t.sval);
            return;
        }
        DORASM_INTERNAL(format("Illegal type %d", t.type));
    }

    std::string_view file(const t_codeword& c) const { return files_.name(c.fileNumber()); }

    // Whether the dry run passes the word over: most words name the file the
    // word before named and have no fixups, and so meet nothing new.
    bool namesNothingNew(const t_codeword& c) const {
        return w_.direct() && c.fixups.empty() && w_.isLastFile(file(c));
    }

    // The name of a fixup that is one name, in either form (false for any
    // other expression).
    static bool oneName(const Fixup& f, std::string_view& name) {
        if (f.isCompact() && !f.constantOp())
            name = f.name();
        else if (f.isCompact() || !f.expr)
            return false;
        else if (f.expr->isIdentifier())
            name = f.expr->sval;
        else
            return false;
        return true;
    }

    // A word whose one fixup is a name, written straight into the text.
    bool nameWord(const t_codeword& c, const Fixup& f) {
        std::string_view name;
        if (!oneName(f, name))
            return false;
        return w_.compactNameWord(c.value, c.flags, file(c), uint32_t(c.line()),
                                  f.shift > 0   ? shl_
                                  : f.shift < 0 ? lshr_
                                                : std::string_view(),
                                  f.mask != -1 ? amp_ : std::string_view(), name, f.mask, f.shift);
    }

    // A fixup is written as its expression with the mask and the shift
    // applied: "<< & expr mask shift" in prefix form.  The operators are
    // written around the expression rather than built into it, which spares
    // two tree nodes for most words with a fixup.
    void fixup(const Fixup& f) {
        std::string_view name;
        const bool isName = oneName(f, name);
        fixupAround(f.shift, f.mask, isName ? &name : nullptr, [&] {
            if (f.isCompact()) {
                nameAndConstant(f);
            } else if (f.isCoded()) {
                ExprCode::Cursor c(code_, f.code());
                coded(c);
            } else {
                expression(*f.expr);
            }
        });
    }

    // A pending label's value, written as a fixup of its expression with
    // no mask and no shift.
    void pendingValue(const t_tree& e) {
        const std::string_view name = e.sval;
        fixupAround(0, -1, e.isIdentifier() ? &name : nullptr, [&] { expression(e); });
    }

    // A fixup's value between the operators of its shift and mask and
    // their numbers: the one `name` where it is one, else what `value`
    // writes.
    template <class Value>
    void fixupAround(int shift, int64_t mask, const std::string_view* name, Value&& value) {
        if (w_.dry() && w_.direct() && name) {
            // The dry run meets only the strings: here the one name.
            w_.symbol(*name);
            return;
        }
        if (shift > 0)
            w_.keyword(shl_);
        else if (shift < 0)
            w_.keyword(lshr_);
        if (mask != -1)
            w_.keyword(amp_);
        if (name)
            w_.symbol(*name);
        else
            value();
        if (mask != -1)
            integer(mask);
        if (shift > 0)
            integer(shift);
        else if (shift < 0)
            integer(-int64_t(shift));
        w_.keyword(";");
    }

    // A compact fixup's name and constant, as expression() writes their tree.
    void nameAndConstant(const Fixup& f) {
        w_.keyword(spelling(f.constantOp(), w_.full()));
        w_.symbol(f.name());
        integer(f.constant());
    }

    void integer(int64_t v) {
        if (w_.dry())
            return;  // no string in it
        // Every negative value is written in decimal, as "--" and its magnitude;
        // only large positive values are written in hexadecimal.
        char digits[24];
        if (v < 0) {
            w_.keyword("--");
            const uint64_t magnitude = 0 - static_cast<uint64_t>(v);
            w_.number({digits, std::to_chars(digits, digits + sizeof digits, magnitude).ptr});
        } else if (v > 1000) {
            w_.number({digits, putHexNumber(digits, uint64_t(v))});
        } else {
            w_.number({digits, std::to_chars(digits, digits + sizeof digits, v).ptr});
        }
    }

    void object(t_object& o) {
        switch (o.kind()) {
        case t_object::CodeWord: {
            auto& c = static_cast<t_codeword&>(o);
            if (w_.dry()) {
                // The dry run only meets the word's strings: its file and the
                // names in its fixups.
                if (namesNothingNew(c))
                    return;
                w_.referenceFile(file(c));
                for (auto& f : c.fixups)
                    fixup(f);
                return;
            }
            if (c.fixups.empty() && w_.compactWord(c.value, c.flags, file(c), uint32_t(c.line())))
                return;
            if (c.fixups.size() == 1 && nameWord(c, c.fixups[0]))
                return;
            if (!w_.compactWordHead(c.value, c.flags, file(c), uint32_t(c.line()), uint32_t(c.fixups.size()))) {
                w_.begin(w_.full() ? ".code" : ".i");
                w_.plain(c.value);
                w_.plain(c.flags);
                w_.referenceFile(file(c));
                w_.plain(uint32_t(c.line()));
                w_.plain(uint32_t(c.fixups.size()));
            }
            for (auto& f : c.fixups)
                fixup(f);
            w_.end();
            return;
        }
        case t_object::Label: {
            t_label& l = *static_cast<t_labelItem&>(o).label;
            w_.begin(".j");
            w_.symbol(l.name);
            w_.plain(l.flags);
            w_.plain(l.flags & LbConstant ? uint32_t(l.value) : l.size);
            w_.referenceFile(l.pos.file);
            w_.plain(uint32_t(l.pos.line));
            if ((l.flags & LbPending) && l.expression)
                pendingValue(*l.expression);
            w_.end();
            return;
        }
        case t_object::Block: {
            auto& b = static_cast<t_block&>(o);
            if (w_.full()) {
                w_.begin(".block");
                w_.end();
                w_.indent += 2;
            }
            for (t_object* inner : b.contents)
                object(*inner);
            if (w_.full()) {
                w_.indent -= 2;
                w_.begin(".endblock");
                w_.end();
            }
            return;
        }
        }
    }

    void body(t_module& m, AssemblyOutput& out) {
        for (t_asmgroup* g : m.groups) {
            w_.begin(w_.full() ? ".asmgroup" : ".c");
            w_.symbol(g->name);
            w_.plain(uint32_t(g->width));
            w_.symbol(g->tag);
            w_.end();
        }
        if (!w_.dry() && m.isPrivate) {
            w_.begin(w_.full() ? ".private" : ".v");
            w_.markPrivate = !w_.full();
            w_.end(true);
            w_.markPrivate = false;
        }
        if (w_.dry()) {
            // The dry run meets the strings in the order segments, module items, file items.
            for (auto& s : m.segments)
                segment(*s);
            for (auto& i : m.labels)
                object(*i);
            for (auto& i : out.fileItems)
                object(*i);
            return;
        }
        for (auto& i : out.fileItems)
            object(*i);
        for (auto& i : m.labels)
            object(*i);
        for (auto& s : m.segments)
            segment(*s);
    }

    void segment(t_segment& s) {
        w_.begin(".e");
        w_.symbol(s.def->name);
        w_.plain(uint32_t(s.def->linkOrder));
        for (t_asmgroup* g : s.def->groups)
            w_.symbol(g->name);
        w_.keyword(";");
        w_.end();
        w_.indent += 2;
        if (w_.dry()) {
            // Most words are passed over here, without a call.
            s.objects.forEach([this](t_object* o) {
                if (o->kind() != t_object::CodeWord || !namesNothingNew(static_cast<t_codeword&>(*o)))
                    object(*o);
            });
        } else {
            s.objects.forEach([this](t_object* o) { object(*o); });
        }
        w_.indent -= 2;
        w_.begin(w_.full() ? ".endsegment" : ".f");
        w_.end();
    }

    void module(t_module& m, AssemblyOutput& out) {
        w_.resetTable();
        w_.begin(".a");
        w_.quoted(m.name);
        w_.end(true);
        w_.indent += 2;
        w_.nameIndent = w_.indent;
        w_.setDry(true);
        body(m, out);
        w_.setDry(false);
        body(m, out);
        w_.indent -= 2;
        w_.begin(".b");
        w_.end(true);
    }

private:
    TextWriter& w_;
    // The operators every fixup may use, in the style being written.
    const ExprCode& code_;
    const WordFiles& files_;  // the words' files
    std::string_view shl_, lshr_, amp_;
};

}  // namespace

namespace {
// The object text, whole or (with a stream) poured into the stream as it is
// written.  Private marks are kept only for the whole text.
ObjectText renderObjectText(AssemblyOutput& out, const std::string& objectName, const ObjectWriterOptions& options,
                            platform::AtomicFile* stream) {
    ObjectText result;
    if (!stream) {
        size_t items = 0;
        for (auto& m : out.modules)
            for (auto& seg : m->segments)
                items += seg->objects.size();
        // Room enough that the text never has to move: a move holds the old and
        // the new text at once, and room never written costs no memory.
        result.text.reserve(1024 + items * (options.fullStyle ? 64 : 48));
    }
    TextWriter w(options.fullStyle, options.directWords, result, stream);
    w.raw(format("// Dorvak object file %s\n", objectName.c_str()));
    w.raw("// CAN ONLY BE LINKED BY DORASM2 VERSION 2.04 OR LATER\n");
    w.raw(format(".dspVersion %d;\n", out.dspVersion));
    w.raw("// Group definitions:\n");
    w.raw("//          Name             Start   End     Width   Tag             Relocatable?\n");
    for (auto& g : out.groups)
        w.raw(format(".DEFGROUP   %-15s  0x%04x  0x%04x  %5d   %-15s %-11s;\n", g->name.c_str(), g->start, g->end,
                     g->width, g->tag.c_str(), g->relocatable ? "RELOCATABLE" : ""));
    if (out.modules.empty()) {
        std::time_t now = options.now ? options.now : std::time(nullptr);
        std::string name = format("$DUMMY_%lld_", (long long)now);
        for (unsigned char c : objectName)
            name += format("%02X", c);
        out.modules.push_back(std::make_unique<t_module>(name));
    }
    ModuleWriter mw(w, out.fixupNames.code(), out.wordFiles);
    for (auto& m : out.modules) {
        mw.module(*m, out);
        if (m->isPrivate)
            result.hasPrivateModule = true;
    }
    if (result.hasPrivateModule)
        out.privateMark = true;
    w.pour();
    return result;
}
}  // namespace

ObjectText renderObjectText(AssemblyOutput& out, const std::string& objectName, const ObjectWriterOptions& options) {
    return renderObjectText(out, objectName, options, nullptr);
}

std::string removePrivateMarks(const ObjectText& t) {
    std::string plain;
    plain.reserve(t.text.size());
    size_t at = 0;
    for (const auto& m : t.privateMarks) {
        plain.append(t.text, at, m.offset - at);
        // " .v" becomes one blank; a ".v" at the start of a line goes.
        if (t.text[m.offset] == ' ')
            plain += ' ';
        at = m.offset + m.length;
    }
    plain.append(t.text, at, std::string::npos);
    return plain;
}

bool deflateWithDictionary(const std::string& in, const std::string& dictionary, std::string& out) {
    z_stream s{};
    if (deflateInit(&s, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    if (deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size())) != Z_OK) {
        deflateEnd(&s);
        return false;
    }
    // Room for the worst case, so that small or incompressible objects fit.
    out.assign(deflateBound(&s, uLong(in.size())) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = uInt(in.size());
    int rc = Z_OK;
    size_t produced = 0;
    while (rc == Z_OK) {
        if (produced == out.size())
            out.resize(out.size() * 2);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        s.avail_out = uInt(out.size() - produced);
        rc = deflate(&s, Z_FINISH);
        produced = out.size() - s.avail_out;
    }
    deflateEnd(&s);
    out.resize(produced);
    return rc == Z_STREAM_END;
}

bool inflateWithDictionary(const std::string& in, const std::string& dictionary, std::string& out) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = uInt(in.size());
    out.assign(in.size() * 12 + 64, '\0');
    size_t produced = 0;
    int rc = Z_OK;
    while (true) {
        if (produced == out.size())
            out.resize(out.size() * 2);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        s.avail_out = uInt(out.size() - produced);
        rc = inflate(&s, Z_NO_FLUSH);
        produced = out.size() - s.avail_out;
        if (rc == Z_NEED_DICT) {
            rc = inflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
            if (rc != Z_OK)
                break;
            continue;
        }
        if (rc != Z_OK)
            break;
        if (s.avail_in == 0 && s.avail_out != 0)
            break;
    }
    inflateEnd(&s);
    out.resize(produced);
    return rc == Z_STREAM_END;
}

bool writeObjectAndPrivateForm(AssemblyOutput& out, const std::string& objectFile, const ObjectWriterOptions& options,
                               Diagnostics& diag) {
    const auto failure = [&options](const std::string& fileName, const std::string& reason) {
        return options.writeFailureText ? options.writeFailureText(fileName, reason)
                                        : format("Unable to open file %s", fileName.c_str());
    };
    std::string reason;
    bool anyPrivate = false;
    for (auto& m : out.modules)
        anyPrivate = anyPrivate || m->isPrivate;
    if (!anyPrivate) {
        // Written as it is rendered, so that the whole text is never held: the
        // same checks first, the same temporary file and rename at the end.
        if (options.mayWrite && !options.mayWrite(objectFile))
            return false;
        platform::AtomicFile file(objectFile);
        if (!file.open(&reason))
            diag.fatal(nullptr, failure(objectFile, reason));
        renderObjectText(out, objectFile, options, &file);
        if (!file.commit(&reason))
            diag.fatal(nullptr, failure(objectFile, reason));
        return true;
    }
    ObjectText text = renderObjectText(out, objectFile, options, nullptr);
    if (options.mayWrite &&
        (!options.mayWrite(objectFile) || (text.hasPrivateModule && !options.mayWrite(objectFile + "o"))))
        return false;
    if (!platform::writeFileAtomically(objectFile, text.text, &reason))
        diag.fatal(nullptr, failure(objectFile, reason));
    if (!text.hasPrivateModule)
        return true;
    std::string deflated;
    if (!deflateWithDictionary(text.text, options.dictionary, deflated))
        DORASM_INTERNAL("Fault condition detected");
    if (!platform::writeFileAtomically(objectFile + "o", deflated, &reason))
        diag.fatal(nullptr, failure(objectFile + "o", reason));
    if (!platform::writeFileAtomically(objectFile, removePrivateMarks(text), &reason))
        diag.fatal(nullptr, failure(objectFile, reason));
    return true;
}

}  // namespace dorasm::assembler
