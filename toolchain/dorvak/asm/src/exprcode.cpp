/*
 * Stores expression trees as a compact byte stream and rebuilds them on demand. NameTable gives
 * small ids to pooled texts, and ExprCode::add appends each element as a head byte, varint or raw
 * payload and, when places are kept, the element's source place as a delta from the previous
 * element. ExprCode::start must be called before the elements of each expression; it returns the
 * Ref that later identifies the expression and records which file each run of bytes belongs to.
 * Cursor walks the stream from a Ref, recovering file, line and column, and tree rebuilds a t_tree
 * from it recursively.
 */
#include "dorasm/asm/exprcode.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace dorasm::assembler {

namespace {
// Multiplies the address by a 64-bit odd constant and keeps the bits from 32 upward, masked to the
// table size.
size_t slotOf(const char* text, size_t mask) {
    // Texts are allocated near one another: their addresses are mixed.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

// Ids follow a text's address, not its contents: equal texts at two addresses get two ids. The
// last lookup is cached; slots hold id + 1 with 0 as empty, probing is linear, and the table grows
// before it is half full.
uint32_t NameTable::id(std::string_view pooledText) {
    if (pooledText.data() == lastText_ && lastText_)
        return lastId_;
    if ((texts_.size() + 1) * 2 > slots_.size())
        grow();
    const size_t mask = slots_.size() - 1;
    size_t at = slotOf(pooledText.data(), mask);
    while (slots_[at] != 0 && texts_[slots_[at] - 1].data() != pooledText.data())
        at = (at + 1) & mask;
    if (slots_[at] == 0) {
        texts_.push_back(pooledText);
        slots_[at] = uint32_t(texts_.size());
    }
    lastText_ = pooledText.data();
    lastId_ = slots_[at] - 1;
    return lastId_;
}

void NameTable::grow() {
    // Sizes are powers of two from 64 up, so the mask in slotOf works; each text is reinserted
    // with its old id.
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (uint32_t id = 0; id < texts_.size(); ++id) {
        size_t at = slotOf(texts_[id].data(), mask);
        while (slots_[at] != 0)
            at = (at + 1) & mask;
        slots_[at] = id + 1;
    }
}

namespace {

// Seven bits per byte, low bits first, the high bit set on all but the last: 300 becomes 0xAC
// 0x02, at most 10 bytes.
uint8_t* putUnsigned(uint8_t* out, uint64_t v) {
    while (v >= 0x80) {
        *out++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
}
// Zigzag mapping keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3.
uint8_t* putSigned(uint8_t* out, int64_t v) { return putUnsigned(out, (uint64_t(v) << 1) ^ uint64_t(v >> 63)); }

}  // namespace

ExprCode::Ref ExprCode::start(std::string_view file) {
    const Ref at = Ref(bytes_.size());
    if (!places_)
        return at;
    const uint32_t id = names_.id(file);
    // Consecutive expressions from one file share one run, so the runs stay sorted by offset for
    // the Cursor's binary search.
    if (!fileRuns_.empty() && fileRuns_.back().first == at)
        fileRuns_.back().file = id;  // after an expression without elements
    else if (fileRuns_.empty() || fileRuns_.back().file != id)
        fileRuns_.push_back({at, id});
    // Line and column deltas restart from zero, and lastFile_ is set so the first element needs no
    // file change.
    lastLine_ = 0;
    lastColumn_ = 0;
    lastFile_ = file.data();
    return at;
}

void ExprCode::add(const ExprElement& e) {
    // At most a kind, two numbers of 10 bytes, a float and three numbers.
    uint8_t element[64];
    uint8_t* at = element;
    const bool fileChange = places_ && e.pos.file.data() != lastFile_;
    *at++ = uint8_t(e.kind | (fileChange ? kFileChange : 0));
    if (fileChange) {
        at = putUnsigned(at, names_.id(e.pos.file));
        lastFile_ = e.pos.file.data();
    }
    switch (e.kind) {
    case ExprElement::Integer: at = putSigned(at, e.ival); break;
    case ExprElement::Float:
        *at++ = uint8_t(e.floatType);
        std::memcpy(at, &e.fval, sizeof(double));
        at += sizeof(double);
        break;
    case ExprElement::Symbol:
    case ExprElement::StringSymbol: at = putUnsigned(at, e.name); break;
    case ExprElement::Unary:
    case ExprElement::Binary: at = putUnsigned(at, uint64_t(e.op)); break;
    }
    if (places_) {
        const int64_t columnsOn = int64_t(e.pos.column) - lastColumn_;
        // Short form: one byte with the column advance in the high nibble and the length in the
        // low, used on the same line with both in 0..15; column 12 after 9 with length 3 gives
        // 0x33. Otherwise a signed line delta and absolute column and length follow.
        if (e.pos.line == lastLine_ && columnsOn >= 0 && columnsOn <= 15 && e.pos.length >= 0 && e.pos.length <= 15) {
            element[0] |= kShortPlace;
            *at++ = uint8_t(columnsOn << 4 | e.pos.length);
        } else {
            at = putSigned(at, int64_t(e.pos.line) - lastLine_);
            at = putUnsigned(at, uint64_t(e.pos.column));
            at = putUnsigned(at, uint64_t(e.pos.length));
        }
        lastLine_ = e.pos.line;
        lastColumn_ = e.pos.column;
    }
    bytes_.insert(bytes_.end(), element, at);
}

ExprCode::Cursor::Cursor(const ExprCode& code, Ref at)
    : code_(&code), p_(code.bytes_.data() + at), places_(code.places_) {
    if (!places_ || code_->fileRuns_.empty())
        return;
    const auto& runs = code_->fileRuns_;
    // The file at a Ref belongs to the last run starting at or before it; upper_bound finds the
    // first run after it.
    const auto after = std::upper_bound(runs.begin(), runs.end(), at,
                                        [](Ref ref, const FileRun& r) { return ref < r.first; });
    if (after != runs.begin())
        file_ = code_->names_.text(std::prev(after)->file);
}

// Reads one element exactly as add wrote it; a file id is consumed even when places are off, so
// the cursor stays aligned.
ExprElement ExprCode::Cursor::next() {
    ExprElement e;
    const uint8_t head = *p_++;
    e.kind = ExprElement::Kind(head & kKindBits);
    if (head & kFileChange) {
        const uint32_t file = uint32_t(getUnsigned(p_));
        if (places_)
            file_ = code_->names_.text(file);
    }
    switch (e.kind) {
    case ExprElement::Integer: e.ival = getSigned(p_); break;
    case ExprElement::Float:
        e.floatType = *p_++;
        std::memcpy(&e.fval, p_, sizeof(double));
        p_ += sizeof(double);
        break;
    case ExprElement::Symbol:
    case ExprElement::StringSymbol: e.name = uint32_t(getUnsigned(p_)); break;
    case ExprElement::Unary:
    case ExprElement::Binary: e.op = int(getUnsigned(p_)); break;
    }
    if (!places_)
        return e;
    e.pos.file = file_;
    if (head & kShortPlace) {
        const uint8_t place = *p_++;
        column_ += place >> 4;
        e.pos.length = place & 0x0F;
    } else {
        line_ += int(getSigned(p_));
        column_ = int(getUnsigned(p_));
        e.pos.length = int(getUnsigned(p_));
    }
    e.pos.line = line_;
    e.pos.column = column_;
    return e;
}

std::unique_ptr<t_tree> ExprCode::tree(Ref expression) const {
    Cursor c(*this, expression);
    return subtree(c);
}

// Elements are in prefix order, each operator before its operands; l and r are read in separate
// statements because the order of function arguments is unspecified.
std::unique_ptr<t_tree> ExprCode::subtree(Cursor& c) const {
    const ExprElement e = c.next();
    switch (e.kind) {
    case ExprElement::Integer: return t_tree::integer(e.ival, e.pos);
    case ExprElement::Float: return t_tree::floating(e.fval, e.floatType, e.pos);
    case ExprElement::Symbol: return t_tree::identifier(std::string(names_.text(e.name)), false, e.pos);
    case ExprElement::StringSymbol: return t_tree::string(std::string(names_.text(e.name)), e.pos);
    case ExprElement::Unary: return t_tree::unary(e.op, subtree(c), e.pos);
    case ExprElement::Binary: {
        auto l = subtree(c);
        auto r = subtree(c);
        return t_tree::binary(e.op, std::move(l), std::move(r), e.pos);
    }
    }
    return nullptr;
}

}  // namespace dorasm::assembler
