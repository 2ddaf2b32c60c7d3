// Syntax trees of assembler expressions: operands (registers, numbers,
// strings, identifiers), unary and binary operator nodes.  Instruction
// statements are trees too (an assignment at the top); what cannot be folded
// at assembly time stays as a tree and becomes a fixup for the linker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/language/typecodes.h"

namespace dorasm::assembler {

// Operand type codes (shared with the token values).
enum OperandType : int {
    TypeFailed = type::Base,
    TypeKeyword = type::Keyword,  // a register or another keyword
    TypeFloat24 = type::Float24,
    TypeInteger = type::Integer,
    TypeString = type::String,
    TypeIdentifier = type::Label,
    TypeFloat16 = type::Float16,
};

// 64-bit integer with an overflow mark that saturates to +-(2^63 - 1).
struct AsmInt {
    int64_t v = 0;
    bool overflow = false;
    static AsmInt marked(bool negative) { return {negative ? -INT64_MAX : INT64_MAX, true}; }
};
AsmInt intAdd(AsmInt a, AsmInt b);
AsmInt intSub(AsmInt a, AsmInt b);
AsmInt intMul(AsmInt a, AsmInt b);
AsmInt intDiv(AsmInt a, AsmInt b);  // division by zero marks overflow
AsmInt intMod(AsmInt a, AsmInt b);
AsmInt intNeg(AsmInt a);
AsmInt intShl(AsmInt a, int64_t n);
AsmInt intShr(AsmInt a, int64_t n, bool keepSign);
int64_t bitReverse15(int64_t v);

class t_tree {
public:
    enum NodeKind : int { Operand = 1, Unary = 2, Binary = 3 };

    // Nodes come and go by the million while statements are normalised: they
    // are recycled through a free list instead of the general heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    static std::unique_ptr<t_tree> operand(int type, const SourcePos& pos);
    static std::unique_ptr<t_tree> reg(int kind, const SourcePos& pos);
    static std::unique_ptr<t_tree> integer(int64_t v, const SourcePos& pos, bool overflow = false);
    static std::unique_ptr<t_tree> floating(double v, int type, const SourcePos& pos);
    static std::unique_ptr<t_tree> string(std::string s, const SourcePos& pos);
    static std::unique_ptr<t_tree> identifier(std::string qualified, bool amp, const SourcePos& pos);
    // Operator nodes; a kind missing from the operator tables is fatal.
    static std::unique_ptr<t_tree> unary(int op, std::unique_ptr<t_tree> operand, const SourcePos& pos);
    static std::unique_ptr<t_tree> binary(int op, std::unique_ptr<t_tree> l, std::unique_ptr<t_tree> r,
                                          const SourcePos& pos);

    std::unique_ptr<t_tree> clone() const;
    bool equals(const t_tree& other) const;

    NodeKind nodeKind = Operand;
    int op = 0;  // operator kind (unary and binary nodes)
    int precedence = -1;
    std::unique_ptr<t_tree> left;  // a unary node's operand is `left`
    std::unique_ptr<t_tree> right;
    t_tree* parent = nullptr;
    SourcePos pos;
    bool parenthesised = false;
    int depth = 1;  // levels of the tree as parsed (bounds the recursion over it)

    // Operand payload.
    int type = 0;
    int reg_ = 0;  // keyword kind of a register operand
    AsmInt ival;
    double fval = 0;
    std::string sval;  // string contents, or the qualified identifier
    bool amp = false;  // identifier written with &

    bool isOperand() const { return nodeKind == Operand; }
    bool isLiteral() const {
        return nodeKind == Operand &&
               (type == TypeInteger || type == TypeFloat24 || type == TypeFloat16 || type == TypeString);
    }
    bool isNumber() const {
        return nodeKind == Operand && (type == TypeInteger || type == TypeFloat24 || type == TypeFloat16);
    }
    bool isRegister() const { return nodeKind == Operand && type == TypeKeyword; }
    bool isRegister(int kind) const { return isRegister() && reg_ == kind; }
    bool isIdentifier() const { return nodeKind == Operand && type == TypeIdentifier; }
    bool isMemoryAccess() const;  // an m node (one or two operands)
    bool isZero() const;  // the integer 0 or the float 0.0

    void setLeft(std::unique_ptr<t_tree> t);
    void setRight(std::unique_ptr<t_tree> t);
    std::unique_ptr<t_tree> takeLeft();
    std::unique_ptr<t_tree> takeRight();
};

// A copy of a tree that may be absent.
inline std::unique_ptr<t_tree> cloneTree(const t_tree* t) { return t ? t->clone() : nullptr; }
// Two trees that may be absent are alike: both absent, or equal.
inline bool sameTree(const t_tree* a, const t_tree* b) { return a && b ? a->equals(*b) : a == b; }

// Precedence of a binary operator kind (phase 102), or -1 when it is none.
int binaryPrecedence(int kind);
bool isUnaryOperator(int kind);
bool isCommutative(int kind);

// True when any leaf is a register (or carry/borrow).
bool containsRegister(const t_tree& t);

// True when any node is a memory access.
bool containsMemory(const t_tree& t);

// True for an operator that is an instruction of its own (signdet,
// blksigndet, plook, push, pop); the object file has no form for one.
bool isInstructionOperator(const t_tree& t);
// The first such operator in the tree, or null.
const t_tree* findInstructionOperator(const t_tree& t);

// The 24-bit word of a folded number (clamped with "Expression overflow").
struct WordResult {
    bool ok = false;
    uint32_t value = 0;
};

}  // namespace dorasm::assembler
