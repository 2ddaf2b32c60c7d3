// Expression parsing and folding.
#include <cmath>
#include <vector>

#include "dorasm/asm/assembler.h"
#include "wordencoder.h"
#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {
using namespace asmkind;

namespace {
// True for words of any of the three register banks and for Carry and Borrow; parseOperand turns
// these into register leaves before any other operand form is tried.
bool isRegisterWord(int k) {
    return isa::bank1Index(k) >= 0 || isa::bank2Index(k) >= 0 || isa::bank3Index(k) >= 0 || k == Carry || k == Borrow;
}
std::string opText(int op) { return std::string(spelling(op)); }
}  // namespace

std::unique_ptr<t_tree> registerLeaf(const Tok& t) {
    auto r = t_tree::reg(t.kind, t.pos);
    // Messages name a register as it was written: the text is kept only where
    // it is not the register's own spelling, which they fall back on.
    // Register words are a few characters: compared here without a call.
    const std::string_view own = spelling(t.kind);
    bool same = t.text.size() == own.size();
    for (size_t i = 0; same && i < own.size(); ++i)
        same = t.text[i] == own[i];
    if (!same)
        r->sval = t.text;
    return r;
}

std::unique_ptr<t_tree> numberLeaf(const Tok& t) {
    std::unique_ptr<t_tree> leaf(new t_tree);
    setNumber(*leaf, t);
    return leaf;
}

// Integer literals keep the token's overflow flag with the value, so a literal too large for the
// integer range stays marked through folding; any float literal that is not Float16 is stored as
// Float24.
void setNumber(t_tree& leaf, const Tok& t) {
    leaf.nodeKind = t_tree::Operand;
    leaf.pos = t.pos;
    if (t.kind == IntLit) {
        leaf.type = TypeInteger;
        leaf.ival = {t.ival, t.overflow};
    } else {
        leaf.type = t.valueType == TypeFloat16 ? TypeFloat16 : TypeFloat24;
        leaf.fval = t.fval;
    }
}

// The leaf for '&name': the name is qualified like other identifier operands, and the true flag is
// what separates it from the plain identifier leaf parseOperand builds.
std::unique_ptr<t_tree> Assembler::addressLeaf(const Tok& id) {
    return t_tree::identifier(parseOutsideModule_ || module_ ? qualify(id.sval) : std::string(id.sval), true, id.pos);
}

// Empty names and names beginning with '$' are left as written; inside a module any other name
// gets the module name and a dot in front, so "x" in module "io" becomes "io.x". Outside a module
// the name is returned unchanged.
std::string Assembler::qualify(std::string_view name) const {
    if (module_ && !name.empty() && name[0] != '$') {
        // Built in place: every name an expression uses comes through here.
        std::string qualified;
        qualified.reserve(module_->name.size() + 1 + name.size());
        qualified.append(module_->name).append(1, '.').append(name);
        return qualified;
    }
    return std::string(name);
}

// The two flags are kept on the assembler rather than passed down: parseOperand and addressLeaf
// read them at every level of the expression, and they stay set until the next call.
std::unique_ptr<t_tree> Assembler::parseExpression(bool outsideModule, bool variableCheck) {
    parseOutsideModule_ = outsideModule;
    parseVariableCheck_ = variableCheck;
    if (atEnd()) {
        diag_.error(here(), "Unexpected end of file found");
        return nullptr;
    }
    return parseBinaryChain();
}

namespace {
// A stack that keeps its first elements in place: expression chains are
// short, and the parser runs once per operand of every statement.
template <class T, size_t N>
class ShortStack {
public:
    void push(T v) {
        if (size_ < N)
            inline_[size_] = std::move(v);
        else
            more_.push_back(std::move(v));
        ++size_;
    }
    T pop() {
        --size_;
        if (size_ < N)
            return std::move(inline_[size_]);
        T v = std::move(more_.back());
        more_.pop_back();
        return v;
    }
    // The top lives in inline_ while size_ is at most N, otherwise at the end of more_; callers
    // use back and pop only on a non-empty stack.
    T& back() { return size_ <= N ? inline_[size_ - 1] : more_.back(); }
    bool empty() const { return size_ == 0; }

private:
    T inline_[N]{};
    std::vector<T> more_;
    size_t size_ = 0;
};

// A ':' must stand directly under a '?' (parenthesised groups were checked
// when they were parsed).
bool colonsUnderQuestion(const t_tree* n, const t_tree** bad) {
    if (n->nodeKind == t_tree::Binary && n->op == Colon && !n->parenthesised &&
        !(n->parent && n->parent->nodeKind == t_tree::Binary && n->parent->op == Question)) {
        *bad = n;
        return false;
    }
    // Parenthesised children are not entered, since their chains ran this check when parsed; the
    // walk stops at the first offending ':' and hands it back through bad.
    if (n->left && !n->left->parenthesised && !colonsUnderQuestion(n->left.get(), bad))
        return false;
    if (n->right && !n->right->parenthesised && !colonsUnderQuestion(n->right.get(), bad))
        return false;
    return true;
}
}  // namespace

// Operator-precedence parsing over a flat chain of unary operands and binary operators, using an
// operand stack and an operator stack. The chain ends at end of text, a comma, M or any token with
// no binary precedence, so bracketed argument lists can take the comma.
std::unique_ptr<t_tree> Assembler::parseBinaryChain() {
    int errorsBefore = diag_.errorCount();
    // The token before the chain, if any, names what the missing expression should have followed.
    const Tok* startTok = pos_ > 0 ? &toks_[pos_ - 1] : nullptr;
    auto first = parseUnary();
    if (!first) {
        // Reported only when parseUnary added no error itself, so one fault gives one message.
        if (diag_.errorCount() == errorsBefore) {
            if (atEnd())
                diag_.error(here(), "Unexpected end of file found");
            else
                diag_.error(&toks_[pos_].pos,
                            format("Missing expression after %s", startTok ? startTok->text.data() : ""));
        }
        return nullptr;
    }
    // Most chains are a single operand: no stacks are set up for them.  A
    // ':' can only be out of place where this chain made it (the chains inside
    // an operand were checked as they were parsed), so a single operand needs
    // no check.
    const Tok& following = peek();
    if (following.kind == EndOfText || following.kind == Comma || following.kind == M ||
        binaryPrecedence(following.kind) < 0)
        return first;
    bool madeColon = false;
    ShortStack<std::unique_ptr<t_tree>, 4> operands;
    ShortStack<const Tok*, 4> ops;
    bool tooDeep = false;
    // Pops two operands and the top operator and pushes their binary node, the earlier-pushed
    // operand on the left. Depth is checked on each new node, and only the first node that is too
    // deep is reported.
    auto reduce = [&]() {
        auto r = operands.pop();
        auto l = operands.pop();
        const Tok* o = ops.pop();
        operands.push(t_tree::binary(o->kind, std::move(l), std::move(r), o->pos));
        if (operands.back()->depth > kMaxExpressionDepth && !tooDeep) {
            diag_.error(&o->pos, "Expression is nested too deeply");
            tooDeep = true;
        }
    };
    operands.push(std::move(first));
    while (!atEnd()) {
        const Tok& t = peek();
        if (t.kind == Comma || t.kind == M)
            break;
        int prec = binaryPrecedence(t.kind);
        if (prec < 0)
            break;
        take();
        if (t.kind == Colon)
            madeColon = true;
        // Lower precedence values bind tighter, and equal values reduce first, which makes each
        // level left-associative: for a - b - c the second '-' reduces a - b before it is pushed,
        // giving (a - b) - c.
        while (!ops.empty() && binaryPrecedence(ops.back()->kind) <= prec)
            reduce();
        if (tooDeep)
            return nullptr;
        // Pointers into the token list are kept, so the list must not change while the chain is
        // parsed.
        ops.push(&t);
        int before = diag_.errorCount();
        auto rhs = parseUnary();
        if (!rhs) {
            if (diag_.errorCount() == before) {
                if (atEnd())
                    diag_.error(&t.pos, "Unexpected end of file found");
                else
                    diag_.error(&t.pos, format("Missing expression after %s", t.text.data()));
            }
            return nullptr;
        }
        operands.push(std::move(rhs));
    }
    // Remaining operators are applied from the top down, leaving one operand: the whole tree.
    while (!ops.empty())
        reduce();
    auto tree = operands.pop();
    if (tooDeep)
        return nullptr;
    const t_tree* bad = nullptr;
    // Only chains that contained a ':' are walked; the walk relies on the parent links of the
    // built tree.
    if (madeColon && !colonsUnderQuestion(tree.get(), &bad)) {
        diag_.error(&bad->pos, format("%s is not allowed here", ":"));
        return nullptr;
    }
    return tree;
}

// Unary operators recurse on themselves, so -~x nests as -(~x), and each level counts against
// parseDepth_.
std::unique_ptr<t_tree> Assembler::parseUnary() {
    const Tok& t = peek();
    if (t.kind == EndOfText)
        return nullptr;
    // Nesting is bounded so that no source can exhaust the stack of the
    // recursive parser, folder and writer.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(++v) {}
        ~Depth() { --d; }
    } depth(parseDepth_);
    if (parseDepth_ > kMaxExpressionDepth) {
        diag_.error(&t.pos, "Expression is nested too deeply");
        return nullptr;
    }
    switch (t.kind) {
    case Plus:
    case Minus:
    case Bang:
    case Tilde:
    case SignDet:
    case BlkSignDet:
    case PLook: {
        take();
        auto operand = parseUnary();
        if (!operand) {
            if (!atEnd() && diag_.errorCount() == 0) {
            }
            return nullptr;
        }
        return t_tree::unary(t.kind, std::move(operand), t.pos);
    }
    // Push and Pop are consumed and always rejected; variant 1 gets a message naming the processor
    // versions that support them.
    case Push:
    case Pop:
        take();
        if (opt_.variant == 1)
            diag_.error(&t.pos,
                        format("Opcode %s is only supported on the Dorvak inside VX5-MM and later", t.text.data()));
        else
            diag_.error(&t.pos, format("Operator %s is not allowed here", t.text.data()));
        return nullptr;
    }
    return parseOperand();
}

// Parses open, one expression, a comma and a second expression when maxArgs exceeds 1, then close.
// Two arguments make a binary node of op and one a unary node, both placed at the keyword token
// word: M[a, b] becomes binary M, while a bit-reverse word with one parenthesised argument becomes
// a unary node.
std::unique_ptr<t_tree> Assembler::parseBracketed(int open, int close, int maxArgs, const Tok& word, int op) {
    const Tok& o = peek();
    if (o.kind != open) {
        if (o.kind == EndOfText)
            diag_.error(here(), "Unexpected end of file found");
        else
            diag_.error(&o.pos, format("Missing %s", std::string(spelling(open)).c_str()));
        return nullptr;
    }
    take();
    bool saveOutside = parseOutsideModule_, saveVar = parseVariableCheck_;
    auto a = parseBinaryChain();
    if (!a)
        return nullptr;
    std::unique_ptr<t_tree> b;
    if (maxArgs > 1 && peek().kind == Comma) {
        take();
        b = parseBinaryChain();
        if (!b)
            return nullptr;
    }
    parseOutsideModule_ = saveOutside;
    parseVariableCheck_ = saveVar;
    const Tok& c = peek();
    if (c.kind != close) {
        if (c.kind == EndOfText)
            diag_.error(here(), "Unexpected end of file found");
        else
            diag_.error(&c.pos, format("Missing %s", std::string(spelling(close)).c_str()));
        return nullptr;
    }
    take();
    if (b)
        return t_tree::binary(op, std::move(a), std::move(b), word.pos);
    return t_tree::unary(op, std::move(a), word.pos);
}

std::unique_ptr<t_tree> Assembler::parseOperand() {
    const Tok& t = peek();
    if (t.kind == EndOfText) {
        diag_.error(here(), "Unexpected end of file found");
        return nullptr;
    }
    // A missing operand is reported by the chain as "Missing expression after".
    if (t.kind == Semicolon)
        return nullptr;
    // '&' must be followed directly by an identifier; anything else is reported at the '&' itself.
    if (t.kind == Amp) {
        take();
        const Tok& id = peek();
        if (id.kind != Ident) {
            diag_.error(&t.pos, format("%s is not allowed here", "&"));
            return nullptr;
        }
        take();
        return addressLeaf(id);
    }
    if (isRegisterWord(t.kind)) {
        take();
        return registerLeaf(t);
    }
    switch (t.kind) {
    // The M memory form takes square brackets and up to two arguments; the four word operators
    // below take one argument in parentheses.
    case M: take(); return parseBracketed(LBracket, RBracket, 2, t, M);
    case BitReverse:
    case Size:
    case Float:
    case ModInt: take(); return parseBracketed(LParen, RParen, 1, t, t.kind);
    case Defined:
        take();
        diag_.error(&t.pos, format("%s is not allowed here", t.text.data()));
        return nullptr;
    case LParen: {
        take();
        auto inner = parseBinaryChain();
        if (!inner)
            return nullptr;
        const Tok& c = peek();
        if (c.kind != RParen) {
            if (c.kind == EndOfText)
                diag_.error(here(), "Unexpected end of file found");
            else
                diag_.error(&c.pos, "Missing )");
            return nullptr;
        }
        take();
        // The mark keeps colonsUnderQuestion out of this group and survives replaceNode during
        // folding.
        inner->parenthesised = true;
        return inner;
    }
    case Ident: {
        take();
        // Under the variable check a bare variable name is rejected, so only the '&' form built by
        // addressLeaf can name one.
        if (parseVariableCheck_ && variableNames_.count(t.sval)) {
            diag_.error(&t.pos, "Variable references in initialiser elements need a preceding ampersand (&)");
            return nullptr;
        }
        return t_tree::identifier(qualify(t.sval), false, t.pos);
    }
    case IntLit:
    case FloatLit: take(); return numberLeaf(t);
    case StringLit: take(); return t_tree::string(std::string(t.sval), t.pos);
    }
    // Any other token, including a binary operator in operand position, is reported and left
    // unconsumed.
    diag_.error(&t.pos, format("%s is not allowed here", t.text.data()));
    return nullptr;
}

// ---- folding -------------------------------------------------------------------
namespace {
// The old node is destroyed once the slot takes the new one, which gets the old parent link and
// stays parenthesised if either node was, so folding keeps the marks colonsUnderQuestion depends
// on.
void replaceNode(std::unique_ptr<t_tree>& slot, std::unique_ptr<t_tree> with) {
    t_tree* parent = slot->parent;
    bool paren = slot->parenthesised;
    slot = std::move(with);
    slot->parent = parent;
    slot->parenthesised = slot->parenthesised || paren;
}
bool isFloat(const t_tree& t) { return t.type == TypeFloat24 || t.type == TypeFloat16; }
// Integer operands are turned into doubles for mixed arithmetic with a float.
double asDouble(const t_tree& t) { return t.type == TypeInteger ? double(t.ival.v) : t.fval; }
bool numberIsZero(const t_tree& t) { return t.type == TypeInteger ? t.ival.v == 0 : t.fval == 0.0; }
}  // namespace

// Folds in place, bottom up: children first, then the node itself through foldUnary or foldBinary,
// which replace the slot when every operand is a literal. False means an error was reported; a
// node that cannot be folded yet stays as it is and the result is still true.
bool Assembler::fold(std::unique_ptr<t_tree>& t) {
    if (!t)
        return false;
    switch (t->nodeKind) {
    case t_tree::Operand: {
        // Numbers, strings and registers are leaves already; identifiers with no symbol are left
        // for later.
        if (t->type != TypeIdentifier)
            return true;
        t_symNotList* sym = symbol(t->sval);
        if (!sym)
            return true;
        if (sym->typeCode() != type::Label) {
            diag_.error(&t->pos, format("%s is not allowed here", sym->description().c_str()));
            return false;
        }
        auto* label = static_cast<t_label*>(sym);
        if (!(label->flags & LbConstant))
            return true;
        // A pending constant is resolved first, one resolve level deeper; if it is still pending
        // but its expression is a plain number, a copy of that number replaces the identifier.
        if (label->flags & LbPending) {
            if (!resolveLabel(*label, resolveDepth_ + 1))
                return false;
            if ((label->flags & LbPending) && label->expression && label->expression->isNumber())
                replaceNode(t, label->expression->clone());
            return true;
        }
        // A resolved constant label becomes an integer leaf of its value at the identifier's
        // position.
        replaceNode(t, t_tree::integer(label->value, t->pos));
        return true;
    }
    case t_tree::Unary:
        if (!fold(t->left))
            return false;
        return foldUnary(t);
    case t_tree::Binary:
        // The condition is folded before the branches, so a known condition drops the other branch
        // unfolded and errors in it are never reported: 1 ? a : b keeps only a.
        if (t->op == Question) {
            if (!fold(t->left))
                return false;
            if (!t->right || t->right->nodeKind != t_tree::Binary || t->right->op != Colon) {
                diag_.error(&t->pos, "Missing ':'");
                return false;
            }
            t_tree& cond = *t->left;
            // A string condition is reported, then folding goes on with the first branch so later
            // errors still show; the branch's own result is returned.
            if (cond.type == TypeString && cond.isOperand()) {
                diag_.error(&t->pos, "Type mismatch");
                auto b = t->right->takeLeft();
                replaceNode(t, std::move(b));
                return fold(t);
            }
            if (cond.isNumber()) {
                bool nonzero = !numberIsZero(cond);
                auto chosen = nonzero ? t->right->takeLeft() : t->right->takeRight();
                replaceNode(t, std::move(chosen));
                return fold(t);
            }
            // With an unknown condition both branches stay, each folded in place.
            return fold(t->right->left) && fold(t->right->right);
        }
        if (!fold(t->left) || !fold(t->right))
            return false;
        return foldBinary(t);
    }
    return true;
}

bool Assembler::foldUnary(std::unique_ptr<t_tree>& t) {
    t_tree& a = *t->left;
    // Only literal operands are folded; operators not listed for an operand's type leave the node
    // as it is.
    if (!a.isLiteral())
        return true;
    if (isFloat(a)) {
        switch (t->op) {
        case Float:
        case Plus: replaceNode(t, t->takeLeft()); return true;
        case ModInt: {
            // A value beyond the integer range becomes the marked (overflowed) integer.
            double whole = std::trunc(a.fval);
            // The negated less-than also sends NaN to the marked integer, and the bound becomes
            // 2^63 as a double: 3.7 folds to 3, while -1e30 folds to the marked negative integer.
            if (!(std::fabs(whole) < 9223372036854775807.0)) {
                AsmInt m = AsmInt::marked(whole < 0);
                replaceNode(t, t_tree::integer(m.v, t->pos, true));
            } else {
                replaceNode(t, t_tree::integer(int64_t(whole), t->pos));
            }
            return true;
        }
        case Minus: replaceNode(t, t_tree::floating(-a.fval, a.type, t->pos)); return true;
        }
        return true;
    }
    if (a.type == TypeInteger) {
        switch (t->op) {
        // Overflowed values are not reversed, but the operator is still dropped and the marked
        // value kept.
        case BitReverse:
            if (!a.ival.overflow)
                a.ival.v = bitReverse15(a.ival.v);
            replaceNode(t, t->takeLeft());
            return true;
        case Float: replaceNode(t, t_tree::floating(double(a.ival.v), TypeFloat24, t->pos)); return true;
        case ModInt:
        case Plus: replaceNode(t, t->takeLeft()); return true;
        case Minus: {
            AsmInt v = intNeg(a.ival);
            replaceNode(t, t_tree::integer(v.v, t->pos, v.overflow));
            return true;
        }
        // Tilde keeps the overflow mark, while Bang always yields a plain 0 or 1.
        case Tilde: replaceNode(t, t_tree::integer(~a.ival.v, t->pos, a.ival.overflow)); return true;
        case Bang: replaceNode(t, t_tree::integer(a.ival.v == 0 ? 1 : 0, t->pos)); return true;
        }
    }
    return true;
}

// Only two literal operands are folded: strings must pair with strings, a float on either side
// makes float arithmetic, and all other pairs use the AsmInt helpers.
bool Assembler::foldBinary(std::unique_ptr<t_tree>& t) {
    t_tree& l = *t->left;
    t_tree& r = *t->right;
    if (!l.isLiteral() || !r.isLiteral())
        return true;
    int op = t->op;
    std::string text = opText(op);
    SourcePos at = t->pos;
    if (l.type == TypeString || r.type == TypeString) {
        if (l.type != r.type) {
            diag_.error(&at, "Type mismatch");
            return false;
        }
        // Comparisons yield integer 1 or 0 from compare's ordering, and Plus concatenates: "ab" +
        // "c" gives "abc".
        int c = l.sval.compare(r.sval);
        int64_t res;
        switch (op) {
        case Plus: replaceNode(t, t_tree::string(l.sval + r.sval, at)); return true;
        case Gt: res = c > 0; break;
        case Lt: res = c < 0; break;
        case Ge: res = c >= 0; break;
        case Le: res = c <= 0; break;
        case EqEq: res = c == 0; break;
        case NotEq: res = c != 0; break;
        default: diag_.error(&at, format("Operator %s is not supported by %s", text.c_str(), "strings")); return false;
        }
        replaceNode(t, t_tree::integer(res, at));
        return true;
    }
    if (isFloat(l) || isFloat(r)) {
        double a = asDouble(l), b = asDouble(r);
        // The result is Float16 only when both sides are Float16: 2 + 1.5 with a Float16 1.5 gives
        // Float24 3.5. Logic and comparison operators give integers 0 or 1.
        int type = (l.type == TypeFloat16 && r.type == TypeFloat16) ? TypeFloat16 : TypeFloat24;
        double res;
        switch (op) {
        case Plus: res = a + b; break;
        case Minus: res = a - b; break;
        case Star: res = a * b; break;
        case Slash: res = a / b; break;
        case AndAnd: replaceNode(t, t_tree::integer(a != 0 && b != 0, at)); return true;
        case OrOr: replaceNode(t, t_tree::integer(a != 0 || b != 0, at)); return true;
        case Gt: replaceNode(t, t_tree::integer(a > b, at)); return true;
        case Lt: replaceNode(t, t_tree::integer(a < b, at)); return true;
        case Ge: replaceNode(t, t_tree::integer(a >= b, at)); return true;
        case Le: replaceNode(t, t_tree::integer(a <= b, at)); return true;
        case EqEq: replaceNode(t, t_tree::integer(a == b, at)); return true;
        case NotEq: replaceNode(t, t_tree::integer(a != b, at)); return true;
        default:
            diag_.error(&at, format("Operator %s is not supported by %s", text.c_str(), "float numbers"));
            return false;
        }
        replaceNode(t, t_tree::floating(res, type, at));
        return true;
    }
    AsmInt a = l.ival, b = r.ival, res;
    switch (op) {
    case Plus: res = intAdd(a, b); break;
    case Minus: res = intSub(a, b); break;
    case Star: res = intMul(a, b); break;
    case Slash:
        // Dividing an unmarked value by an unmarked zero is reported and yields 1 so assembly can
        // go on; when either side is marked overflowed, intDiv handles it.
        if (b.v == 0 && !b.overflow && !a.overflow) {
            diag_.error(&at, "Illegal division by zero in expression");
            res = {1, false};
        } else {
            res = intDiv(a, b);
        }
        break;
    case Percent: res = intMod(a, b); break;
    // Bitwise results are marked overflowed when either side is; logic and comparisons give plain
    // 0 or 1 from the raw values.
    case Amp: res = {a.v & b.v, a.overflow || b.overflow}; break;
    case Pipe: res = {a.v | b.v, a.overflow || b.overflow}; break;
    case Caret: res = {a.v ^ b.v, a.overflow || b.overflow}; break;
    case AndAnd: res = {a.v != 0 && b.v != 0, false}; break;
    case OrOr: res = {a.v != 0 || b.v != 0, false}; break;
    // Shift counts are taken from b's raw value, whatever its overflow mark.
    case AShr: res = intShr(a, b.v, true); break;
    case LShr: res = intShr(a, b.v, false); break;
    case Shl: res = intShl(a, b.v); break;
    case Gt: res = {a.v > b.v, false}; break;
    case Lt: res = {a.v < b.v, false}; break;
    case Ge: res = {a.v >= b.v, false}; break;
    case Le: res = {a.v <= b.v, false}; break;
    case EqEq: res = {a.v == b.v, false}; break;
    case NotEq: res = {a.v != b.v, false}; break;
    default: diag_.error(&at, format("Operator %s is not supported by %s", text.c_str(), "int numbers")); return false;
    }
    if (op == Slash && b.v == 0 && !b.overflow && !a.overflow) {
        replaceNode(t, t_tree::integer(1, at));
        return true;
    }
    replaceNode(t, t_tree::integer(res.v, at, res.overflow));
    return true;
}

// The encoder's message, if any, is reported at the given position as a warning or an error; the
// word is returned in either case.
WordResult Assembler::convertToWord(const t_tree& t, const SourcePos* at) {
    EncodeMessage why;
    const WordResult word = assembler::convertToWord(t, &why);
    if (why.text.empty())
        return word;
    if (why.warning)
        diag_.warning(at, why.text);
    else
        diag_.error(at, why.text);
    return word;
}

}  // namespace dorasm::assembler
