// Expressions of object files held compactly: the prefix form the object
// text writes them in, each element (operator, number, symbol) a few bytes
// with its place (mostly one byte from the element before), all in one buffer, instead of a tree with a node for each
// element.  The linker evaluates them as they stand and makes a tree only
// where the full resolution is needed (a float, a string, an error to
// place); the object reader makes the trees of the expressions it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "dorasm/asm/tree.h"
#include "platform/largememory.h"

namespace dorasm::assembler {

// Names met in expressions (symbols, strings, the object files they were
// read from), each held once and known by its number.  The texts live for
// the run (the front end's string pool).
class NameTable {
public:
    uint32_t id(std::string_view pooledText);
    std::string_view text(uint32_t id) const { return texts_[id]; }
    size_t size() const { return texts_.size(); }

private:
    void grow();
    std::vector<std::string_view> texts_;
    // The ids by the pooled texts' addresses, in open addressing: each slot
    // an id plus one (0: empty), at most half of them taken.
    std::vector<uint32_t> slots_;
    // The last name asked for (words name their file one after another).
    const char* lastText_ = nullptr;
    uint32_t lastId_ = 0;
};

// One element of an expression in prefix order.
struct ExprElement {
    enum Kind : uint8_t { Integer, Float, Symbol, StringSymbol, Unary, Binary };
    Kind kind = Integer;
    int op = 0;  // operator kind (phase 102)
    int64_t ival = 0;
    double fval = 0;
    int floatType = 0;  // the type code of a float (24 or 16 bits)
    uint32_t name = 0;  // a symbol's name in the table
    SourcePos pos;
};

class ExprCode {
public:
    // Where an expression starts in the buffer.
    using Ref = uint32_t;
    static constexpr Ref kNone = UINT32_MAX;

    // With `places`, every element keeps its place (for messages); without,
    // the places read as none.
    explicit ExprCode(bool places = true) : places_(places) {}

    // Building: start an expression read from `file` (pooled), then add its
    // elements in prefix order.
    Ref start(std::string_view file);
    void add(const ExprElement& e);
    // Drops an expression whose reading failed (the last one started).
    void cancel(Ref expression) {
        bytes_.resize(expression);
        while (!fileRuns_.empty() && fileRuns_.back().first >= expression)
            fileRuns_.pop_back();
    }
    // Room for about this many bytes of expressions.
    void reserve(size_t bytes) { bytes_.reserve(bytes); }

    // Reading the elements of an expression in order.
    class Cursor {
    public:
        Cursor(const ExprCode& code, Ref at);
        ExprElement next();

    private:
        const ExprCode* code_;
        const uint8_t* p_;
        std::string_view file_;
        int line_ = 0;
        int column_ = 0;
        bool places_;
    };

    // An element read for its value: its kind and one number (an integer's
    // value, a symbol's name, an operator's kind; none for a float).
    struct Value {
        ExprElement::Kind kind;
        int64_t number;
    };
    // Reading the elements of an expression for their values only, quicker
    // than a Cursor: places and floats' values are passed over.  For
    // evaluations that stop at a float.
    class ValueReader {
    public:
        ValueReader(const ExprCode& code, Ref at) : p_(code.bytes_.data() + at), places_(code.places_) {}
        Value next() {
            // (through a local pointer: the bytes read could be the member's)
            const uint8_t* p = p_;
            const uint8_t head = *p++;
            if (head & kFileChange)
                p = passNumber(p);
            Value e{ExprElement::Kind(head & kKindBits), 0};
            if (e.kind == ExprElement::Float) {
                p += 1 + sizeof(double);
            } else {
                const uint64_t v = getUnsigned(p);
                e.number = e.kind == ExprElement::Integer ? unZigZag(v) : int64_t(v);
            }
            if (places_)
                p = head & kShortPlace ? p + 1 : passNumber(passNumber(passNumber(p)));
            p_ = p;
            return e;
        }

    private:
        const uint8_t* p_;
        bool places_;
    };

    // The tree of an expression, each node at its element's place.
    std::unique_ptr<t_tree> tree(Ref expression) const;
    // Calls fn(name) for every symbol of the expression, in prefix order.
    template <class Fn>
    void forEachSymbol(Ref expression, Fn&& fn) const {
        ValueReader c(*this, expression);
        for (int open = 1; open > 0; --open) {
            const Value e = c.next();
            if (e.kind == ExprElement::Symbol)
                fn(uint32_t(e.number));
            open += e.kind == ExprElement::Unary ? 1 : e.kind == ExprElement::Binary ? 2 : 0;
        }
    }

    NameTable& names() { return names_; }
    const NameTable& names() const { return names_; }

private:
    // Element bytes: the kind (with kFileChange when the element's file is
    // not the one before it, whose name follows), the payload, then the
    // place.  An element on the line of the one before it, at most 15
    // columns on, of at most 15 characters (most elements after an
    // expression's first) has its place in one byte, the columns on and the
    // length, and kShortPlace in its kind; any other has the line as a
    // change from the element before, the column and the length.  Numbers
    // are written seven bits to a byte, the low first; signed ones with
    // the sign in the lowest bit.
    static constexpr uint8_t kFileChange = 0x80;
    static constexpr uint8_t kShortPlace = 0x40;
    static constexpr uint8_t kKindBits = 0x07;
    static uint64_t getUnsigned(const uint8_t*& p) {
        if (!(*p & 0x80))  // (most numbers)
            return *p++;
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = *p++;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    static const uint8_t* passNumber(const uint8_t* p) {
        while (*p & 0x80)
            ++p;
        return p + 1;
    }
    static int64_t unZigZag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }
    static int64_t getSigned(const uint8_t*& p) { return unZigZag(getUnsigned(p)); }

    std::unique_ptr<t_tree> subtree(Cursor& c) const;
    std::vector<uint8_t, platform::LargeAllocator<uint8_t>> bytes_;  // reserved large by a linker
    NameTable names_;
    // The file of the expressions from each one on, where it changes (the
    // expressions of one object file come together).
    struct FileRun {
        Ref first;
        uint32_t file;
    };
    std::vector<FileRun> fileRuns_;
    int lastLine_ = 0;
    int lastColumn_ = 0;
    const char* lastFile_ = nullptr;
    bool places_;
};

}  // namespace dorasm::assembler
