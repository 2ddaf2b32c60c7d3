/*
 * Supplies checked 64-bit integer arithmetic for assembler expressions, operator classification
 * tables, and the t_tree expression node with its factories, child-ownership helpers, deep copy
 * and structural comparison. The integer helpers carry an overflow flag: once an operand is
 * marked, it passes through every later operation unchanged. Nodes own their children through
 * unique_ptr and hold a raw parent pointer, which setLeft, setRight, takeLeft and takeRight keep
 * in step. Freed node storage of exactly t_tree size goes onto a file-local free list that
 * t_tree::operator new pops first. Recursive queries walk both children looking for registers,
 * memory accesses or instruction operators.
 */
#include "dorasm/asm/tree.h"

#include <algorithm>

#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {
using namespace asmkind;

// ---- integer arithmetic ------------------------------------------------------
AsmInt intAdd(AsmInt a, AsmInt b) {
    // An operand already marked is returned as is, with a checked before b, so the first overflow
    // in a chain is the one kept.
    if (a.overflow)
        return a;
    if (b.overflow)
        return b;
    int64_t r;
    if (__builtin_add_overflow(a.v, b.v, &r))
        return AsmInt::marked(a.v < 0);
    return {r, false};
}
AsmInt intSub(AsmInt a, AsmInt b) {
    if (a.overflow)
        return a;
    if (b.overflow)
        return b;
    int64_t r;
    if (__builtin_sub_overflow(a.v, b.v, &r))
        return AsmInt::marked(a.v < 0);
    return {r, false};
}
// Works in unsigned arithmetic so INT64_MIN maps to 2^63 without signed overflow; -5 gives 5.
static uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }
AsmInt intMul(AsmInt a, AsmInt b) {
    if (a.overflow)
        return a;
    if (b.overflow)
        return b;
    uint64_t p = magnitude(a.v) * magnitude(b.v);  // bits beyond 63 are lost
    // A magnitude with bit 63 set is flagged as overflow with value INT64_MAX; 2^62 * 2 gives 2^63
    // and lands here.
    if (p & (1ull << 63))
        return AsmInt{INT64_MAX, true};
    // The result is negative when exactly one operand is negative: -6 * 7 multiplies magnitudes 6
    // and 7 to get 42, then returns -42.
    bool negative = (a.v < 0) != (b.v < 0);
    return {negative ? -int64_t(p) : int64_t(p), false};
}
AsmInt intDiv(AsmInt a, AsmInt b) {
    if (a.overflow)
        return a;
    if (b.overflow)
        return b;
    // Division by zero yields a marked value instead of trapping.
    if (b.v == 0)
        return AsmInt::marked(a.v < 0);
    // Dividing magnitudes and then applying the sign truncates toward zero: -7 / 2 gives 3, then
    // -3.
    uint64_t q = magnitude(a.v) / magnitude(b.v);
    bool negative = (a.v < 0) != (b.v < 0);
    return {negative ? -int64_t(q) : int64_t(q), false};
}
AsmInt intMod(AsmInt a, AsmInt b) {
    if (a.overflow)
        return a;
    if (b.overflow)
        return b;
    if (b.v == 0)
        return AsmInt::marked(a.v < 0);
    uint64_t r = magnitude(a.v) % magnitude(b.v);
    // The remainder takes the same sign rule as the quotient: 7 % -2 gives magnitude 1, then -1.
    bool negative = (a.v < 0) != (b.v < 0);
    return {negative ? -int64_t(r) : int64_t(r), false};
}
AsmInt intNeg(AsmInt a) {
    if (a.overflow)
        return a;
    // INT64_MIN has no int64_t negation, so it is flagged.
    if (a.v == INT64_MIN)
        return AsmInt{INT64_MAX, true};
    return {-a.v, false};
}
AsmInt intShl(AsmInt a, int64_t n) {
    if (a.overflow)
        return a;
    // A negative count reverses direction: a left shift by -3 becomes a logical right shift by 3.
    if (n < 0)
        return intShr(a, -n, false);
    // Counts of 64 or more are undefined for the built-in shift, so the result is clamped to 0.
    if (n >= 64)
        return {0, false};
    // Shifting as uint64_t avoids signed-shift undefined behaviour; bits pushed out are dropped
    // without setting the flag.
    return {int64_t(uint64_t(a.v) << n), false};
}
AsmInt intShr(AsmInt a, int64_t n, bool keepSign) {
    if (a.overflow)
        return a;
    if (n < 0)
        return intShl(a, -n);
    // An out-of-range arithmetic shift of a negative value gives all ones (-1); every other case
    // gives 0.
    if (n >= 64)
        return {keepSign && a.v < 0 ? -1 : 0, false};
    if (keepSign)
        return {a.v >> n, false};
    return {int64_t(uint64_t(a.v) >> n), false};
}
// Mirrors the low 15 bits and keeps bit 15 and above: 0x0001 becomes 0x4000, and 0x8001 becomes
// 0xC000.
int64_t bitReverse15(int64_t v) {
    int64_t low = v & 0x7FFF, mirror = 0;
    for (int i = 0; i < 15; ++i)
        if (low & (int64_t(1) << i))
            mirror |= int64_t(1) << (14 - i);
    return (v & ~int64_t(0x7FFF)) | mirror;
}

// ---- operator tables ------------------------------------------------------------
int binaryPrecedence(int k) {
    switch (k) {
    case Star:
    case Slash:
    case Percent: return 10;
    case Plus:
    case Minus: return 20;
    case AShr:
    case LShr:
    case Shl: return 30;
    case Gt:
    case Lt:
    case Ge:
    case Le: return 40;
    case EqEq:
    case NotEq: return 50;
    case Amp: return 60;
    case Caret: return 70;
    case Pipe: return 80;
    case AndAnd: return 90;
    case OrOr: return 100;
    case Colon: return 110;
    case Question: return 120;
    case M: return 130;
    case And:
    case Or:
    case Xor:
    case LShift:
    case AShift: return 140;
    case Assign: return 150;
    }
    return -1;
}
bool isUnaryOperator(int k) {
    switch (k) {
    case Plus:
    case Minus:
    case Bang:
    case Tilde:
    case M:
    case BitReverse:
    case Size:
    case ModInt:
    case Float:
    case SignDet:
    case BlkSignDet:
    case PLook:
    case Push:
    case Pop: return true;
    }
    return false;
}
// Only these five kinds are treated as order-independent.
bool isCommutative(int k) { return k == Star || k == Plus || k == And || k == Or || k == Xor; }

// ---- nodes ---------------------------------------------------------------------
namespace {
// A released node's own storage holds the link, so the list needs no extra allocation.
struct FreeNode {
    FreeNode* next;
};
FreeNode* g_freeNodes = nullptr;
}  // namespace

// Only requests of exactly sizeof(t_tree) are served from the free list; any other size goes to
// global new.
void* t_tree::operator new(size_t size) {
    if (size == sizeof(t_tree) && g_freeNodes) {
        FreeNode* n = g_freeNodes;
        g_freeNodes = n->next;
        return n;
    }
    return ::operator new(size);
}

// Nodes of t_tree size are kept for reuse rather than handed back; nothing in this file ever
// releases the list.
void t_tree::operator delete(void* p, size_t size) {
    if (!p)
        return;
    if (size == sizeof(t_tree)) {
        auto* n = static_cast<FreeNode*>(p);
        n->next = g_freeNodes;
        g_freeNodes = n;
        return;
    }
    ::operator delete(p);
}

std::unique_ptr<t_tree> t_tree::operand(int type, const SourcePos& pos) {
    std::unique_ptr<t_tree> t(new t_tree);  // every member has its initialiser: no zeroing first
    t->nodeKind = Operand;
    t->type = type;
    t->pos = pos;
    return t;
}
std::unique_ptr<t_tree> t_tree::reg(int kind, const SourcePos& pos) {
    // A register is an operand of TypeKeyword whose register kind sits in reg_.
    auto t = operand(TypeKeyword, pos);
    t->reg_ = kind;
    return t;
}
std::unique_ptr<t_tree> t_tree::integer(int64_t v, const SourcePos& pos, bool overflow) {
    auto t = operand(TypeInteger, pos);
    t->ival = {v, overflow};
    return t;
}
std::unique_ptr<t_tree> t_tree::floating(double v, int type, const SourcePos& pos) {
    auto t = operand(type, pos);
    t->fval = v;
    return t;
}
std::unique_ptr<t_tree> t_tree::string(std::string s, const SourcePos& pos) {
    auto t = operand(TypeString, pos);
    t->sval = std::move(s);
    return t;
}
std::unique_ptr<t_tree> t_tree::identifier(std::string q, bool amp, const SourcePos& pos) {
    auto t = operand(TypeIdentifier, pos);
    t->sval = std::move(q);
    t->amp = amp;
    return t;
}
std::unique_ptr<t_tree> t_tree::unary(int op, std::unique_ptr<t_tree> operand, const SourcePos& pos) {
    // NegateObj and Defined are accepted here in addition to the kinds in isUnaryOperator.
    if (!isUnaryOperator(op) && op != NegateObj && op != Defined)
        internalError(__FILE__, __LINE__, "attempt to use " + std::to_string(op) + " as a unary operator");
    std::unique_ptr<t_tree> t(new t_tree);  // every member has its initialiser: no zeroing first
    t->nodeKind = Unary;
    t->op = op;
    // Precedence 1 is tighter than every binary level, the tightest of which is 10.
    t->precedence = 1;
    t->pos = pos;
    // Depth must be read before operand is moved into the node on the next line; it is one more
    // than the child's.
    t->depth = operand->depth + 1;
    t->setLeft(std::move(operand));
    return t;
}
std::unique_ptr<t_tree> t_tree::binary(int op, std::unique_ptr<t_tree> l, std::unique_ptr<t_tree> r,
                                       const SourcePos& pos) {
    int prec = binaryPrecedence(op);
    if (prec < 0)
        internalError(__FILE__, __LINE__, "attempt to use " + std::to_string(op) + " as a binary operator");
    std::unique_ptr<t_tree> t(new t_tree);  // every member has its initialiser: no zeroing first
    t->nodeKind = Binary;
    t->op = op;
    t->precedence = prec;
    t->pos = pos;
    // Both children are read before they are moved; children of depth 0 and 2 give 3.
    t->depth = std::max(l->depth, r->depth) + 1;
    t->setLeft(std::move(l));
    t->setRight(std::move(r));
    return t;
}

// Keeps the child's parent pointer in step; a child being replaced is destroyed by the assignment.
void t_tree::setLeft(std::unique_ptr<t_tree> t) {
    left = std::move(t);
    if (left)
        left->parent = this;
}
void t_tree::setRight(std::unique_ptr<t_tree> t) {
    right = std::move(t);
    if (right)
        right->parent = this;
}
// Clears the detached child's parent so it no longer points at this node.
std::unique_ptr<t_tree> t_tree::takeLeft() {
    auto t = std::move(left);
    if (t)
        t->parent = nullptr;
    return t;
}
std::unique_ptr<t_tree> t_tree::takeRight() {
    auto t = std::move(right);
    if (t)
        t->parent = nullptr;
    return t;
}

// Deep copy: the returned root has no parent, and each copied child gets its parent through
// setLeft or setRight.
std::unique_ptr<t_tree> t_tree::clone() const {
    std::unique_ptr<t_tree> t(new t_tree);  // every member has its initialiser: no zeroing first
    t->nodeKind = nodeKind;
    t->op = op;
    t->precedence = precedence;
    t->pos = pos;
    t->parenthesised = parenthesised;
    t->type = type;
    t->reg_ = reg_;
    t->ival = ival;
    t->fval = fval;
    t->sval = sval;
    t->amp = amp;
    if (left)
        t->setLeft(left->clone());
    if (right)
        t->setRight(right->clone());
    return t;
}

// Source position and parenthesisation are ignored; non-operands compare only op and children,
// recursively.
bool t_tree::equals(const t_tree& o) const {
    if (nodeKind != o.nodeKind)
        return false;
    if (nodeKind != Operand) {
        if (op != o.op)
            return false;
        if (bool(left) != bool(o.left) || bool(right) != bool(o.right))
            return false;
        return (!left || left->equals(*o.left)) && (!right || right->equals(*o.right));
    }
    if (type != o.type)
        return false;
    switch (type) {
    case TypeKeyword: return reg_ == o.reg_;
    // The overflow flag takes part, so a marked value never equals the same value unmarked.
    case TypeInteger: return ival.v == o.ival.v && ival.overflow == o.ival.overflow;
    case TypeFloat24:
    case TypeFloat16: return fval == o.fval;
    // Strings, identifiers and other types compare by sval alone; amp is not compared.
    default: return sval == o.sval;
    }
}

bool t_tree::isMemoryAccess() const { return nodeKind != Operand && op == M; }
bool t_tree::isZero() const {
    if (nodeKind != Operand)
        return false;
    if (type == TypeInteger)
        return ival.v == 0 && !ival.overflow;
    if (type == TypeFloat24 || type == TypeFloat16)
        return fval == 0.0;
    return false;
}

// Depth-first, stopping at the first register found.
bool containsRegister(const t_tree& t) {
    if (t.isRegister())
        return true;
    return (t.left && containsRegister(*t.left)) || (t.right && containsRegister(*t.right));
}

bool isInstructionOperator(const t_tree& t) {
    if (t.nodeKind != t_tree::Unary)
        return false;
    switch (t.op) {
    case SignDet:
    case BlkSignDet:
    case PLook:
    case Push:
    case Pop: return true;
    }
    return false;
}

// Checks the node, then the whole left subtree before the right, and returns the first match.
const t_tree* findInstructionOperator(const t_tree& t) {
    if (isInstructionOperator(t))
        return &t;
    for (const t_tree* child : {t.left.get(), t.right.get()})
        if (child)
            if (const t_tree* inner = findInstructionOperator(*child))
                return inner;
    return nullptr;
}

bool containsMemory(const t_tree& t) {
    if (t.isMemoryAccess())
        return true;
    return (t.left && containsMemory(*t.left)) || (t.right && containsMemory(*t.right));
}

}  // namespace dorasm::assembler
