// Instruction statements: a reader for each statement family takes its
// tokens from the assembler's window and makes the instruction records (a
// general assignment brought to its canonical shape first) that the word
// encoder (wordencoder.h) turns into words.
#include <cstdint>
#include <optional>

#include "dorasm/asm/assembler.h"
#include "dorasm/asm/isa.h"
#include "dorasm/asm/kinds.h"
#include "statements.h"
#include "wordencoder.h"

namespace dorasm::assembler {
namespace op = isa::op;
using namespace asmkind;
using isa::bank1Index;
using isa::bank2Index;
using isa::bank3Index;
using isa::isRmacPart;

namespace {
using TreePtr = std::unique_ptr<t_tree>;
constexpr int kTrue = isa::kConditionAlways;

bool isBank1(int k) { return bank1Index(k) >= 0; }
bool isBank2(int k) { return bank1Index(k) < 0 && bank2Index(k) >= 0; }
bool isRegLeaf(const t_tree* t) { return t && t->isRegister(); }
bool isBank12Leaf(const t_tree* t) { return isRegLeaf(t) && (isBank1(t->reg_) || isBank2(t->reg_)); }
bool isUnaryM(const t_tree* t) { return t && t->nodeKind == t_tree::Unary && t->op == M; }
bool isBinaryM(const t_tree* t) { return t && t->nodeKind == t_tree::Binary && t->op == M; }
bool isNegation(const t_tree* t) { return t && t->nodeKind == t_tree::Unary && t->op == Minus; }
std::string nodeText(const t_tree& t) {
    if (t.isRegister())
        return registerText(t);
    if (t.nodeKind != t_tree::Operand)
        return std::string(spelling(t.op));
    if (t.type == TypeInteger)
        return std::to_string(t.ival.v);
    if (t.type == TypeIdentifier)
        return t.sval;
    return t.sval;
}
// A register operand for the reordering rules: a bank1/bank2 register, also inside M[...].
bool isRegOperand(const t_tree* t) { return isBank12Leaf(t) || (isUnaryM(t) && isBank12Leaf(t->left.get())); }
bool sameRegister(const t_tree* a, const t_tree* b) { return isRegLeaf(a) && isRegLeaf(b) && a->reg_ == b->reg_; }
void swapChildren(t_tree& n) {
    auto l = n.takeLeft();
    auto r = n.takeRight();
    n.setLeft(std::move(r));
    n.setRight(std::move(l));
}
void swapSlots(t_tree& p1, bool left1, t_tree& p2, bool left2) {
    auto a = left1 ? p1.takeLeft() : p1.takeRight();
    auto b = left2 ? p2.takeLeft() : p2.takeRight();
    if (left1)
        p1.setLeft(std::move(b));
    else
        p1.setRight(std::move(b));
    if (left2)
        p2.setLeft(std::move(a));
    else
        p2.setRight(std::move(a));
}
void replaceWith(TreePtr& slot, TreePtr with) {
    t_tree* parent = slot->parent;
    slot = std::move(with);
    slot->parent = parent;
}
int countOperators(const t_tree& t) {
    if (t.nodeKind == t_tree::Operand)
        return 0;
    return 1 + (t.left ? countOperators(*t.left) : 0) + (t.right ? countOperators(*t.right) : 0);
}
// An operator that is an instruction of its own (signdet, plook, push...) has
// an encoding only as a whole statement or as the value of an assignment;
// anywhere deeper it would reach the object file, which has no form for it.
const t_tree* nestedInstructionOperatorBelow(const t_tree& t) {
    for (const t_tree* child : {t.left.get(), t.right.get()}) {
        if (!child)
            continue;
        if (isInstructionOperator(*child))
            return child;
        if (const t_tree* inner = nestedInstructionOperatorBelow(*child))
            return inner;
    }
    return nullptr;
}
const t_tree* nestedInstructionOperator(const t_tree& e) {
    const t_tree* value = &e;
    if (e.nodeKind == t_tree::Binary && e.op == Assign && e.right) {
        if (const t_tree* inner = findInstructionOperator(*e.left))
            return inner;
        value = e.right.get();
    }
    return nestedInstructionOperatorBelow(*value);
}
// Words that leave the carry and overflow flags as they were: the logic
// operations and the logical shifts.
bool leavesCarryAndOverflow(int op) {
    return isa::formOf(op, isa::TypeA) == isa::OpForm::Logic || op == op::LShift || op == op::LShiftReverse;
}
bool containsBank2(const t_tree& t) {
    if (t.isRegister() && isBank2(t.reg_))
        return true;
    return (t.left && containsBank2(*t.left)) || (t.right && containsBank2(*t.right));
}
}  // namespace

// Reads one instruction statement (its form, its operands, the accesses
// after it), brings a general assignment to its canonical shape and hands
// each instruction record to the word encoder; the words wait in `words_`
// until the statement has ended well.
class Assembler::StatementReader {
public:
    StatementReader(Assembler& a, const Tok& first)
        : a_(a),
          d_(a.diag_),
          first_(first),
          scratch_(a.scratch_ ? *a.scratch_ : *(a.scratch_ = std::make_unique<StatementScratch>())),
          accesses_(scratch_.accesses),
          exprs_(scratch_.exprs) {
        words_.swap(scratch_.words);
    }
    ~StatementReader() {
        exprs_.clear();
        accesses_.clear();
        words_.clear();
        if (scratch_.words.capacity() < words_.capacity())
            scratch_.words.swap(words_);
    }
    StatementReader(const StatementReader&) = delete;
    StatementReader& operator=(const StatementReader&) = delete;

    // ---- the statement families ----------------------------------------------------------
    bool readJump(const Tok& t);  // jump, call, do
    bool readReturn(const Tok& t);  // rts, rti, break
    bool readSleep();
    bool readNop();
    bool readDivide();
    bool readStack(const Tok& t);  // push, pop
    bool readDorcode();
    bool readAssignment(const Tok& t);  // every other statement

    std::vector<t_codeword>& words() { return words_; }
    const SourcePos& at() const { return first_.pos; }

private:
    Assembler& a_;
    Diagnostics& d_;
    const Tok& first_;
    StatementScratch& scratch_;
    std::vector<t_codeword> words_;  // in order; the main word is last
    std::vector<ParallelAccess>& accesses_;
    std::vector<std::unique_ptr<t_tree>>& exprs_;  // the expressions read through the general parser
    const t_tree* dest_ = nullptr;  // the main assignment's destination

    void addAccess(t_tree* e) { accesses_.push_back(ParallelAccess{.tree = e, .pos = &e->pos}); }
    int variant() const { return a_.opt_.variant; }
    int cond() const { return a_.condition_; }

    bool fail(const SourcePos* p, const std::string& text) {
        d_.error(p ? p : &first_.pos, text);
        return false;
    }
    bool bad(const SourcePos* p = nullptr) { return fail(p, "Bad DSP instruction"); }
    bool report(const EncodeMessage& m) {
        if (m.warning)
            d_.warning(m.at ? m.at : &first_.pos, m.text);
        else
            d_.error(m.at ? m.at : &first_.pos, m.text);
        return false;
    }

    // Whether the statement named the modifier; it counts as used.
    bool ask(int kind) {
        int s = modifierSlot(kind);
        if (s < 0 || !a_.mods_[s].given)
            return false;
        a_.mods_[s].used = true;
        return true;
    }

    // Encodes a record with the statement's accesses, and says what the
    // encoder found.
    bool encode(Instruction in) {
        in.accesses = accesses_;
        in.memoryWrite = a_.memWrite_;
        if (in.form == WordForm::B && in.k16 < 0 && in.c.kind == Rmac &&
            isa::formOf(in.op, isa::TypeB) == isa::OpForm::Shift)
            in.rmacPart = ask(CondHI) ? isa::SelHi : ask(ModLO) ? isa::SelLo : (ask(ModMI), isa::SelMi);
        const EncodeResult r = assembler::encode(
            in, EncodeTarget{a_.opt_.variant, first_.pos, words_, a_.output().fixupNames, a_.output().wordFiles});
        if (r.flagsUnchanged)
            a_.flagsUnchanged_ = true;
        for (const EncodeMessage& m : r.messages)
            report(m);
        if (r.ampersandsToCheck && a_.opt_.warnMissingAmp)
            checkAmpersands(*r.ampersandsToCheck, false);
        return r.ok;
    }
    void checkAmpersands(const t_tree& t, bool underSize);
    static isa::OpForm form(int op, int type) { return isa::formOf(op, type); }

public:
    // ---- the tokens after the first -------------------------------------------------------
    // Each looked up once, and only as far as the shape read so far asks:
    // never past the statement's end, so that no token is asked for before
    // the general path would ask for it.  Valid while the cursor stays put.
    const Tok& tok(size_t i) { return i < looked_ ? *kept_[i] : lookFurther(i); }
    int kind(size_t i) { return tok(i).kind; }
    bool ends(size_t i) {
        const int k = kind(i);
        return k == Semicolon || k == Comma;
    }

private:
    static constexpr size_t kKept = 12;
    const Tok* kept_[kKept];
    size_t looked_ = 0;
    [[gnu::noinline]] const Tok& lookFurther(size_t i) {
        if (i >= kKept)
            return a_.peek(i);
        while (looked_ <= i) {
            kept_[looked_] = &a_.peek(looked_);
            ++looked_;
        }
        return *kept_[i];
    }

public:
    // ---- the arithmetic form ---------------------------------------------------------------
    bool encodeAluForm(int op, const t_tree& dest, t_tree* x, t_tree* y, int opKind, BMode yMode = BMode::Normal) {
        bool bankSel = isa::isBankedForm(form(op, isa::TypeA));
        bool amOk = form(op, isa::TypeA) == isa::OpForm::AddSub;
        if (!dest.isRegister() || !(isBank1(dest.reg_) || (bankSel && isBank2(dest.reg_))))
            return fail(&dest.pos, format("Expected bank1 register, found %s", nodeText(dest).c_str()));
        if (isBank2(dest.reg_))
            op += op::kBank2C;
        if (x->nodeKind != t_tree::Operand) {
            if (isUnaryM(x) && x->left->isOperand() && amOk) {
                x = x->left.get();
                op += op::kMemoryFirst;
                // A constant memory operand in the first position has no encoding.
                if (!x->isRegister())
                    return bad(&x->pos);
            } else {
                return bad(&x->pos);
            }
        }
        if ((x->isLiteral() || x->isIdentifier()) && (opKind == Minus || opKind == LShift || opKind == AShift)) {
            const char* what = opKind == Minus ? "Subtraction from constant" : "Shift of a constant";
            if (variant() == 1)
                return fail(&x->pos, format("Opcode %s is only supported on the Dorvak inside VX5-MM and later", what));
            if (!isBank12Leaf(y))
                return fail(&y->pos, format("%s is not allowed here", "Expected a register; variable or constant"));
            if (isRmacPart(y->reg_))
                return fail(&y->pos, format("%s is not allowed here", registerText(*y).c_str()));
            int rop;
            if (opKind == Minus) {
                rop = op::SubtractBanked | op::kReverse | (isBank2(dest.reg_) ? op::kBank2C : 0) |
                      (isBank2(y->reg_) ? op::kBank2A : 0);
            } else {
                rop = isa::reverseShiftOpcode(op);
            }
            return encode({.op = rop,
                           .form = WordForm::B,
                           .c = operand(&dest),
                           .a = operand(y),
                           .condition = cond(),
                           .k = x,
                           .mode = BMode::Reverse});
        }
        if (!x->isRegister() || !(isBank1(x->reg_) || (bankSel && isBank2(x->reg_))))
            return fail(&x->pos, format("Expected bank1 register, found %s", nodeText(*x).c_str()));
        if (isBank2(x->reg_))
            op += op::kBank2A;
        if (leavesCarryAndOverflow(op))
            a_.flagsUnchanged_ = true;
        if (isUnaryM(y)) {
            if (!amOk)
                return fail(&y->pos, format("%s is not allowed here", "Memory access"));
            y = y->left.get();
            op += op::kMemorySecond;
            if (!y->isRegister())
                yMode = BMode::Address;
        }
        if (y->isRegister() && (isBank1(y->reg_) || (bankSel && isBank2(y->reg_)))) {
            if (isBank2(y->reg_))
                op += op::kBank2B;
            // A first operand read from memory has no type C form.
            const bool memoryFirst = form(op, isa::TypeA) == isa::OpForm::AddSub &&
                                     (op & op::kAddressingModeBits) == op::kMemoryFirst;
            const bool hasTypeC = form(op, isa::TypeC3) != isa::OpForm::Undefined;
            bool typeC = cond() == kTrue && dest.reg_ == x->reg_ && !memoryFirst && hasTypeC;
            if (typeC)
                return encode({.op = op, .form = WordForm::C, .c = operand(&dest), .a = operand(y)});
            return encode({.op = op,
                           .form = WordForm::A,
                           .c = operand(&dest),
                           .a = operand(x),
                           .b = operand(y),
                           .condition = cond()});
        }
        return encode({.op = op,
                       .form = WordForm::B,
                       .c = operand(&dest),
                       .a = operand(x),
                       .condition = cond(),
                       .k = y,
                       .mode = yMode});
    }

    // ---- canonical form ------------------------------------------------------------------------
    void toAdditions(TreePtr& t) {
        // Leaves are most of the nodes and have nothing to rewrite: no call
        // is spent on their missing children.
        if (!t)
            return;
        if (t->left)
            toAdditions(t->left);
        if (t->right)
            toAdditions(t->right);
        if (t->nodeKind == t_tree::Binary && t->op == Minus && !t->right->isRegister(Borrow)) {
            SourcePos p = t->pos;
            auto l = t->takeLeft();
            auto r = t->takeRight();
            auto neg = t_tree::unary(Minus, std::move(r), p);
            replaceWith(t, t_tree::binary(Plus, std::move(l), std::move(neg), p));
        }
    }
    bool isDest(const t_tree* t) const { return dest_ && dest_->isRegister() && sameRegister(t, dest_); }
    void reorder(TreePtr& t) {
        // Leaves are most of the nodes and have nothing to rewrite: no call
        // is spent on their missing children.
        if (!t)
            return;
        if (t->left)
            reorder(t->left);
        if (t->right)
            reorder(t->right);
        if (t->nodeKind != t_tree::Binary || !isCommutative(t->op))
            return;
        t_tree& n = *t;
        if (n.left->nodeKind == t_tree::Binary && n.left->op == n.op)
            swapChildren(n);
        // A register goes to the left; between two plain registers the
        // destination is preferred there (a memory operand keeps its place).
        if (isRegOperand(n.right.get()) &&
            (!isRegOperand(n.left.get()) ||
             (isDest(n.right.get()) && isBank12Leaf(n.left.get()) && !isDest(n.left.get()))))
            swapChildren(n);
        if (n.right->nodeKind == t_tree::Binary && n.right->op == n.op && !isDest(n.left.get())) {
            t_tree& r = *n.right;
            if (isRegOperand(r.left.get()) && (!isRegOperand(n.left.get()) || isDest(r.left.get())))
                swapSlots(n, true, r, true);
            else if (isDest(r.right.get()))
                swapSlots(n, true, r, false);
        }
        if (isUnaryM(n.left.get()) && isRegLeaf(n.left->left.get()) && sameRegister(n.left->left.get(), n.right.get()))
            swapChildren(n);
    }
    void foldNegations(TreePtr& t) {
        // Leaves are most of the nodes and have nothing to rewrite: no call
        // is spent on their missing children.
        if (!t)
            return;
        if (t->left)
            foldNegations(t->left);
        if (t->right)
            foldNegations(t->right);
        if (isNegation(t.get()) && isNegation(t->left.get())) {
            auto inner = t->left->takeLeft();
            replaceWith(t, std::move(inner));
            return;
        }
        if (t->nodeKind != t_tree::Binary || t->op != Plus)
            return;
        SourcePos p = t->pos;
        bool ln = isNegation(t->left.get()), rn = isNegation(t->right.get());
        if (ln && rn) {
            auto x = t->left->takeLeft();
            auto y = t->right->takeLeft();
            replaceWith(t, t_tree::unary(Minus, t_tree::binary(Plus, std::move(x), std::move(y), p), p));
        } else if (rn) {
            auto x = t->takeLeft();
            auto y = t->right->takeLeft();
            replaceWith(t, t_tree::binary(Minus, std::move(x), std::move(y), p));
        } else if (ln) {
            auto x = t->left->takeLeft();
            auto y = t->takeRight();
            replaceWith(t, t_tree::binary(Minus, std::move(y), std::move(x), p));
        }
    }
    // Without a subtraction or negation in the tree the first and last
    // passes find nothing to rewrite (and reordering makes none): only the
    // reordering is run.
    void normaliseABC(TreePtr& rhs, bool minus) {
        if (!minus)
            return reorder(rhs);
        toAdditions(rhs);
        reorder(rhs);
        foldNegations(rhs);
    }
    // Any subtraction or negation, whose rewriting the normalising passes may
    // take further when run a second time.
    static bool containsMinus(const t_tree& t) {
        if (t.nodeKind != t_tree::Operand && t.op == Minus)
            return true;
        return (t.left && containsMinus(*t.left)) || (t.right && containsMinus(*t.right));
    }
    void normaliseStatement(TreePtr& rhs) {
        // Without a subtraction or negation the passes leave their own result
        // as it is: they are run again only when the steps below rewrite the
        // tree or when there is one.
        bool rewritten = containsMinus(*rhs);
        normaliseABC(rhs, rewritten);
        // d: a negated register or memory operand at the top becomes Null - operand.
        auto nullMinus = [&](TreePtr& slot) {
            if (isNegation(slot.get()) && (slot->left->isRegister() || slot->left->isMemoryAccess())) {
                SourcePos p = slot->pos;
                auto operand = slot->takeLeft();
                replaceWith(slot, t_tree::binary(Minus, t_tree::reg(Null, p), std::move(operand), p));
                if (variant() == 1)
                    a_.flagsUnchanged_ = true;
                rewritten = true;
            }
        };
        nullMinus(rhs);
        if (rhs->nodeKind == t_tree::Binary && rhs->op == Minus)
            nullMinus(rhs->left);
        // e: constants into registers.
        bool keep = rhs->isMemoryAccess() ||
                    (rhs->nodeKind == t_tree::Unary &&
                     (rhs->op == SignDet || rhs->op == BlkSignDet || rhs->op == PLook)) ||
                    rhs->isRegister(DivResult) || rhs->isRegister(DivRemainder);
        if (!keep && dest_->isRegister() && !isRmacPart(dest_->reg_) && !containsRegister(*rhs)) {
            SourcePos p = rhs->pos;
            if (rhs->isNumber() && !rhs->isZero() && isBank1(dest_->reg_))
                rhs = t_tree::binary(Or, t_tree::reg(Null, p), std::move(rhs), p);
            else
                rhs = t_tree::binary(Plus, t_tree::reg(Null, p), std::move(rhs), p);
            rewritten = true;
        } else if ((dest_->isMemoryAccess() || (dest_->isRegister() && isRmacPart(dest_->reg_))) && rhs->isLiteral() &&
                   rhs->isZero()) {
            rhs = t_tree::reg(Null, rhs->pos);
            rewritten = true;
        }
        if (rewritten)
            normaliseABC(rhs, containsMinus(*rhs));
    }

    static bool isCarryLeaf(const t_tree& t) { return t.isRegister(Carry) || t.isRegister(Borrow); }
    // Counts the carry and borrow leaves, each in a place that takes it (an
    // addition's carry, a subtraction's borrow subtracted), keeping the one
    // in `leaf`; false after the error for one elsewhere or a second one.
    bool countCarries(TreePtr& t, bool isAdd, TreePtr*& leaf) {
        if (!t)
            return true;
        if (isCarryLeaf(*t)) {
            const t_tree* parent = t->parent;
            bool okPlace = t->isRegister(Carry) ? (isAdd && parent->op == Plus)
                                                : (!isAdd && parent->op == Minus && parent->right.get() == t.get());
            if (!okPlace || leaf)
                return bad(&t->pos);
            leaf = &t;
            return true;
        }
        return countCarries(t->left, isAdd, leaf) && countCarries(t->right, isAdd, leaf);
    }

    // Removes carry or borrow from an addition or subtraction; sets bit 0 of op.
    bool removeCarry(TreePtr& rhs, int& op) {
        TreePtr* leaf = nullptr;
        if (!countCarries(rhs, rhs->op == Plus, leaf))
            return false;
        if (!leaf)
            return true;
        t_tree* parent = (*leaf)->parent;
        bool leafIsLeft = parent->left.get() == leaf->get();
        if (parent == rhs.get()) {
            t_tree* sibling = leafIsLeft ? parent->right.get() : parent->left.get();
            if (sibling->nodeKind == t_tree::Operand) {
                replaceWith(*leaf, t_tree::reg(Null, (*leaf)->pos));
            } else {
                // The remaining operation must be the one that takes the carry or
                // borrow: x + y - borrow has no single instruction.
                t_tree* rest = leafIsLeft ? parent->right.get() : parent->left.get();
                if (rest->nodeKind != t_tree::Binary || rest->op != parent->op)
                    return bad(&(*leaf)->pos);
                auto keep = leafIsLeft ? parent->takeRight() : parent->takeLeft();
                replaceWith(rhs, std::move(keep));
            }
        } else {
            // parent is an inner node: replace it by the leaf's sibling.
            t_tree* grand = parent->parent;
            TreePtr& slot = grand->left.get() == parent ? grand->left : grand->right;
            auto keep = leafIsLeft ? parent->takeRight() : parent->takeLeft();
            replaceWith(slot, std::move(keep));
        }
        op |= op::kCarry;
        return true;
    }

    int signMode() {
        if (ask(ModSS))
            return isa::ModeSS;
        if (ask(ModSU))
            return isa::ModeSU;
        if (ask(ModUS))
            return isa::ModeUS;
        if (ask(ModUU))
            return isa::ModeUU;
        return isa::ModeSS;
    }

    // ---- steps of the general statement ---------------------------------------------------------
    bool encodeRmacPart(const t_tree& dest, t_tree& src) {
        if (!src.isRegister() || !isBank1(src.reg_) || src.reg_ == Rmac || src.reg_ == Rmac12)
            return bad(&src.pos);
        int amount = src.reg_ == Rmac0 ? 24 : src.reg_ == Rmac2 ? -24 : src.reg_ == Rmac16_0 ? 16 : 0;
        int d = dest.reg_;
        bool needExt = d == Rmac12 || d == Rmac16_1 || (src.reg_ == Rmac2 && d != Rmac0 && d != Rmac2);
        int op = op::LShift;
        bool zp = false;
        if (needExt) {
            bool se = ask(ModSE);
            zp = ask(ModZP);
            if (!se && !zp)
                return fail(&dest.pos, "Missing zero or sign extend option on RMAC assignment instruction");
            op = se ? op::AShift : op::LShift;
            if (d == Rmac16_1) {
                if (zp && !se)
                    d_.warning(&dest.pos, "Zero pad invalid with rMAC16_1 register, treating as sign extend");
                op = op::AShift;
            }
        }
        auto k = t_tree::integer(amount, src.pos);
        if (!encode({.op = op,
                     .form = WordForm::B,
                     .c = {&dest, d},
                     .a = operand(&src),
                     .condition = cond(),
                     .k = k.get()}))
            return false;
        if (variant() == 1 && d == Rmac12 && zp && op == op::LShift) {
            auto zero = t_tree::integer(0, src.pos);
            auto nul = t_tree::reg(Null, src.pos);
            auto r2 = t_tree::reg(Rmac2, dest.pos);
            if (!encode({.op = op::AShift,
                         .form = WordForm::B,
                         .c = operand(r2.get()),
                         .a = operand(nul.get()),
                         .condition = cond(),
                         .k = zero.get()}))
                return false;
            words_.back().flags |= CwInserted;
            d_.warning(&dest.pos, "Inserted code to implement instruction");
        }
        return true;
    }

    bool encodeAddition(const t_tree& dest, TreePtr& rhs) {
        int op;
        bool bank2 = containsBank2(*rhs) || (dest.isRegister() && isBank2(dest.reg_));
        if (rhs->op == Plus)
            op = bank2 ? op::AddBanked : op::Add;
        else
            op = bank2 ? op::SubtractBanked : op::Subtract;
        if (containsKind(*rhs, Carry) || containsKind(*rhs, Borrow)) {
            if (bank2)
                return bad(&rhs->pos);
            if (!removeCarry(rhs, op))
                return false;
        }
        if (rhs->nodeKind != t_tree::Binary)
            return bad(&rhs->pos);
        return encodeAluForm(op, dest, rhs->left.get(), rhs->right.get(), rhs->op);
    }

    // The multiply the (frac) or (int) modifier names, or -1.
    int multiplyOpcode() {
        if (ask(ModFrac)) {
            a_.flagsUnchanged_ = true;
            return op::MultiplyFrac;
        }
        if (ask(ModInt))
            return ask(ModSat) ? op::MultiplyIntSat : op::MultiplyInt;
        return -1;
    }

    bool encodeMultiply(const t_tree& dest, t_tree& rhs) {
        const t_tree* d = &dest;
        int op = multiplyOpcode();
        if (op < 0) {
            // A product into rMAC without either modifier is the multiply
            // that sets rMAC, in the sign modes named.
            if (!dest.isRegister(Rmac))
                return fail(&rhs.pos, "Multiplication requires (int) or (frac) specifier");
            op = op::MacSet + signMode();
            if (rhs.left->isRegister() && isBank1(rhs.left->reg_))
                d = rhs.left.get();
        }
        return encodeAluForm(op, *d, rhs.left.get(), rhs.right.get(), Star);
    }

    bool encodeMemoryRead(const t_tree& dest, t_tree& mem, int regOp) {
        // mem is M[address] (unary).
        t_tree& addr = *mem.left;
        if (addr.nodeKind == t_tree::Operand || !containsRegister(addr)) {
            auto nul = t_tree::reg(Null, mem.pos);
            return encodeAluForm(op::Add, dest, nul.get(), &mem, Plus);
        }
        if (addr.nodeKind != t_tree::Binary || addr.op != Plus)
            return fail(&addr.pos, format("%s is not allowed here", std::string(spelling(addr.op)).c_str()));
        t_tree* x = addr.left.get();
        t_tree* y = addr.right.get();
        bool xZero = x->isRegister(Null) || (x->isLiteral() && x->isZero());
        bool yZero = y->isRegister(Null) || (y->isLiteral() && y->isZero());
        if (regOp == op::Load && xZero) {
            auto nul = t_tree::reg(Null, mem.pos);
            auto m = t_tree::unary(M, y->clone(), mem.pos);
            return encodeAluForm(op::Add, dest, nul.get(), m.get(), Plus);
        }
        if (regOp == op::Load && yZero) {
            auto m = t_tree::unary(M, x->clone(), mem.pos);
            auto nul = t_tree::reg(Null, mem.pos);
            return encodeAluForm(op::Add, dest, m.get(), nul.get(), Plus);
        }
        return encodeAluForm(regOp, dest, x, y, Plus, BMode::Address);
    }

    bool encodeMemoryWrite(t_tree& destMem, TreePtr& rhs) {
        a_.memWrite_ = true;
        t_tree& addr = *destMem.left;
        if (rhs->isRegister()) {
            if (addr.nodeKind != t_tree::Operand && containsRegister(addr))
                return encodeMemoryRead(*rhs, destMem, op::Store);
            SourcePos p = rhs->pos;
            rhs = t_tree::binary(Plus, t_tree::reg(Null, p), std::move(rhs), p);
        }
        if (rhs->nodeKind != t_tree::Binary || (rhs->op != Plus && rhs->op != Minus))
            return bad(&rhs->pos);
        int op = (rhs->op == Plus ? op::Add : op::Subtract) + op::kMemoryStore;
        if (containsKind(*rhs, Carry) || containsKind(*rhs, Borrow))
            if (!removeCarry(rhs, op))
                return false;
        if (rhs->nodeKind != t_tree::Binary)
            return bad(&rhs->pos);
        t_tree* x = rhs->left.get();
        t_tree* y = rhs->right.get();
        for (t_tree* r : {x, y})
            if (!r->isRegister() || !isBank1(r->reg_))
                return fail(&r->pos, format("Expected bank1 register, found %s", nodeText(*r).c_str()));
        if (addr.isRegister()) {
            if (variant() == 1 && cond() != kTrue)
                return fail(&addr.pos, "Conditional memory writes ignore the condition code on VX3");
            if (!isBank1(addr.reg_))
                return fail(&addr.pos, format("Expected bank1 register, found %s", nodeText(addr).c_str()));
            return encode({.op = op,
                           .form = WordForm::A,
                           .c = operand(&addr),
                           .a = operand(x),
                           .b = operand(y),
                           .condition = cond()});
        }
        return encode({.op = op,
                       .form = WordForm::B,
                       .c = operand(x),
                       .a = operand(y),
                       .condition = cond(),
                       .k = &addr,
                       .mode = BMode::Address});
    }

    bool encodeSingle(const t_tree& dest, TreePtr& rhs) {
        a_.flagsUnchanged_ = true;
        t_tree& src = *rhs;
        if (src.isRegister(DivResult) || src.isRegister(DivRemainder)) {
            if (!dest.isRegister() || !isBank1(dest.reg_))
                return fail(&dest.pos, format("Expected bank1 register, found %s", nodeText(dest).c_str()));
            if (cond() != kTrue)
                return fail(nullptr, "Condition code is illegal in type B opcode");
            if (!accesses_.empty())
                return fail(accesses_[0].pos, "Too many memory access expressions for type B opcode");
            return encode({.op = op::Divide,
                           .form = WordForm::B,
                           .c = operand(&dest),
                           .fieldA = 0,
                           .k16 = src.isRegister(DivResult) ? isa::DivideResult : isa::DivideRemainder});
        }
        if (!dest.isRegister())
            return fail(&dest.pos, format("Expected bank1 register, found %s", nodeText(dest).c_str()));
        int d = dest.reg_;
        if (d == Rmac) {
            if (!src.isRegister()) {
                SourcePos p = src.pos;
                rhs = t_tree::binary(Plus, t_tree::reg(Null, p), std::move(rhs), p);
                return encodeAddition(dest, rhs);
            }
            if (src.isRegister(Null)) {
                auto mul = t_tree::binary(Star, t_tree::reg(Null, src.pos), t_tree::reg(Null, src.pos), src.pos);
                return encodeMultiply(dest, *mul);
            }
            if (isRmacPart(src.reg_))
                return encodeRmacPart(dest, src);
        } else if (d == Rmac0 || d == Rmac2 || d == Rmac12) {
            return encodeRmacPart(dest, src);
        } else if (d == Rmac1) {
            return bad(&dest.pos);
        } else if (d == Rmac16_0 || d == Rmac16_1) {
            if (!a_.opt_.mode16)
                return fail(&dest.pos, format("%s is illegal here, 16-bit operations are not enabled",
                                              registerText(dest).c_str()));
            return encodeRmacPart(dest, src);
        } else if (src.isRegister() && isRmacPart(src.reg_)) {
            return encodeRmacPart(dest, src);
        }
        SourcePos p = src.pos;
        if (src.isRegister() && src.reg_ == d)
            rhs = t_tree::binary(Plus, std::move(rhs), t_tree::reg(Null, p), p);
        else
            rhs = t_tree::binary(Plus, t_tree::reg(Null, p), std::move(rhs), p);
        return encodeAddition(dest, rhs);
    }

    bool encodeUnary(const t_tree& dest, TreePtr& rhs) {
        a_.flagsUnchanged_ = true;
        t_tree& u = *rhs;
        switch (u.op) {
        case M: return encodeMemoryRead(dest, u, op::Load);
        case BitReverse:
        case Size:
        case Float:
        case ModInt: {
            SourcePos p = u.pos;
            rhs = t_tree::binary(Plus, t_tree::reg(Null, p), std::move(rhs), p);
            return encodeAddition(dest, rhs);
        }
        case SignDet: {
            if (!dest.isRegister() || !isBank1(dest.reg_))
                return fail(&dest.pos, format("Expected bank1 register, found %s", nodeText(dest).c_str()));
            if (!u.left->isRegister())
                return bad(&u.left->pos);
            if (!isBank1(u.left->reg_))
                return fail(&u.left->pos, format("Expected bank1 register, found %s", nodeText(*u.left).c_str()));
            return encode({.op = op::SignDet,
                           .form = WordForm::A,
                           .c = operand(&dest),
                           .a = operand(u.left.get()),
                           .condition = cond()});
        }
        case BlkSignDet: {
            if (cond() != kTrue)
                return fail(nullptr, "Condition code is illegal in type C opcode");
            if (!dest.isRegister() || !isBank1(dest.reg_))
                return fail(&dest.pos, format("Expected bank1 register, found %s", nodeText(dest).c_str()));
            if (!u.left->isRegister())
                return bad(&u.left->pos);
            if (!isBank1(u.left->reg_))
                return fail(&u.left->pos, format("Expected bank1 register, found %s", nodeText(*u.left).c_str()));
            return encode({.op = op::SignDet, .form = WordForm::C, .c = operand(&dest), .a = operand(u.left.get())});
        }
        case PLook: {
            if (variant() == 1)
                return fail(&u.pos,
                            format("Opcode %s is only supported on the Dorvak inside VX5-MM and later", "plook"));
            if (!u.left->isNumber())
                return fail(&u.left->pos, "Unable to convert expression to a numeric type");
            if (!dest.isRegister())
                return bad(&dest.pos);
            int select, index;
            if (dest.reg_ == Rmac1)
                return fail(&dest.pos, format("%s is not allowed here", "rMAC1 (did you mean rMAC12?)"));
            if (bank3Index(dest.reg_) >= 0)
                select = op::kStackBank3, index = bank3Index(dest.reg_);
            else if (isBank2(dest.reg_))
                select = op::kStackBank2, index = bank2Index(dest.reg_);
            else if (isBank1(dest.reg_))
                select = 0, index = bank1Index(dest.reg_);
            else
                return bad(&dest.pos);
            double f = u.left->fval;
            int64_t v = u.left->type == TypeInteger ? u.left->ival.v
                        : f > 0xFFFFF               ? 0xFFFFF
                        : !(f >= -0xFFFFF)          ? -0xFFFFF
                                                    : int64_t(f);
            if (v < -32768 || v > 0xFFFF)
                d_.warning(&u.left->pos, "Expression overflow");
            return encode({.op = op::Stack,
                           .form = WordForm::B,
                           .condition = cond(),
                           .fieldA = select,
                           .fieldC = index,
                           .k16 = int(uint16_t(v))});
        }
        }
        return fail(&u.pos, format("Operator %s is not allowed here", std::string(spelling(u.op)).c_str()));
    }

    bool encodeBinary(const t_tree& dest, TreePtr& rhs) {
        t_tree& b = *rhs;
        switch (b.op) {
        case And:
        case Or:
        case Xor:
        case LShift:
        case AShift: return encodeAluForm(isa::operatorOpcode(b.op), dest, b.left.get(), b.right.get(), b.op);
        case Plus:
        case Minus: {
            if (dest.isRegister(Rmac) && b.left->isRegister(Rmac) && b.right->nodeKind == t_tree::Binary &&
                b.right->op == Star && b.right->left->isRegister() && isBank1(b.right->left->reg_)) {
                int op = (b.op == Plus ? op::MacAdd : op::MacSubtract) + signMode();
                t_tree& mul = *b.right;
                return encodeAluForm(op, *mul.left, mul.left.get(), mul.right.get(), Star);
            }
            return encodeAddition(dest, rhs);
        }
        case Star: return encodeMultiply(dest, b);
        case M: return false;  // handled by the caller
        }
        if (containsRegister(b))
            return bad(&b.pos);
        SourcePos p = b.pos;
        rhs = t_tree::binary(Plus, t_tree::reg(Null, p), std::move(rhs), p);
        return encodeAddition(dest, rhs);
    }

    // A main expression that is itself a parallel access: Null = Null + Null.
    bool encodeNop() {
        auto nul = t_tree::reg(Null, at());
        auto x = t_tree::reg(Null, at());
        auto y = t_tree::reg(Null, at());
        return encodeAluForm(op::Add, *nul, x.get(), y.get(), Plus);
    }

    bool encodeGeneral() {
        // Step 2: the first expression that is not a pure access is the main one.
        size_t main = exprs_.size();
        for (size_t i = 0; i < exprs_.size(); ++i)
            if (!accessCode(*exprs_[i], true, true)) {
                main = i;
                break;
            }
        if (main == exprs_.size()) {
            for (auto& e : exprs_)
                addAccess(e.get());
            return encodeNop();
        }
        std::swap(exprs_[0], exprs_[main]);
        for (size_t i = 1; i < exprs_.size(); ++i)
            addAccess(exprs_[i].get());
        t_tree& e = *exprs_[0];
        if (e.nodeKind != t_tree::Binary || e.op != Assign)
            return bad(&e.pos);
        dest_ = e.left.get();
        if (e.left->isMemoryAccess()) {
            if (isBinaryM(e.left.get())) {
                EncodeMessage why;
                return accessCode(e, true, true, &why) ? bad(&e.pos) : report(why);
            }
            normaliseStatement(e.right);
            return encodeMemoryWrite(*e.left, e.right);
        }
        normaliseStatement(e.right);
        t_tree& dest = *e.left;
        TreePtr& rhs = e.right;
        switch (rhs->nodeKind) {
        case t_tree::Operand: return encodeSingle(dest, rhs);
        case t_tree::Unary: return encodeUnary(dest, rhs);
        case t_tree::Binary:
            if (rhs->op == M) {
                accesses_.clear();
                for (auto& x : exprs_)
                    addAccess(x.get());
                return encodeNop();
            }
            return encodeBinary(dest, rhs);
        }
        return bad();
    }

    // ---- reading the statement ------------------------------------------------------------
    // The modifiers written after an expression, `(ss)`.
    void readModifiers() {
        Assembler& a = a_;
        while (a.peek().kind == LParen && modifierSlot(a.peek(1).kind) >= 0 && a.peek(2).kind == RParen) {
            const int slot = modifierSlot(a.peek(1).kind);
            a.mods_[slot].tok = &a.peek(1);
            a.mods_[slot].given = true;
            a.modsGiven_ = true;
            a.pos_ += 3;
        }
    }
    // Reads up to `max` expressions with their modifiers; commas between them.
    // As parallel accesses (`asAccesses`) each is added to the accesses in
    // turn, the plain ones read straight from their tokens.
    bool readExpressions(int max, bool firstIsFirstToken, bool asAccesses = false) {
        Assembler& a = a_;
        if (firstIsFirstToken)
            --a.pos_;
        for (int count = 0; count < max; ++count) {
            if (a.atEnd()) {
                d_.error(a.here(), "Unexpected end of file found");
                return false;
            }
            if (a.peek().kind == Semicolon)
                break;
            if (!asAccesses || !readPlainAccess()) {
                if (!readExpression(asAccesses))
                    return false;
                if (const t_tree* inner = nestedInstructionOperator(*exprs_.back())) {
                    d_.error(&inner->pos,
                             format("Operator %s is not allowed here", std::string(spelling(inner->op)).c_str()));
                    return false;
                }
            }
            readModifiers();
            const Tok& s = a.peek();
            if (s.kind == Comma) {
                a.take();
                continue;
            }
            if (s.kind == EndOfText || s.kind == Semicolon)
                break;
            noteMissingComma(s);
        }
        return true;
    }
    // Parses and folds the expression at the cursor into the statement's
    // expressions, and as a parallel access (`asAccess`) into its accesses.
    bool readExpression(bool asAccess) {
        auto e = a_.parseExpression(false, false);
        if (!e || !a_.fold(e))
            return false;
        exprs_.push_back(std::move(e));
        if (asAccess)
            addAccess(exprs_.back().get());
        return true;
    }
    // An expression where a comma should stand: an error or a warning as the
    // options ask, and reading goes on.
    void noteMissingComma(const Tok& s) {
        if (a_.opt_.commasRequired)
            d_.error(&s.pos, "Missing comma separator ',' after expression");
        else if (a_.opt_.warnMissingComma)
            d_.warning(&s.pos, "Missing comma separator ',' after expression");
    }
    // How the accesses written after a statement's own operands are parted.
    enum class AccessCommas {
        Refused,  // none may stand there: a comma is refused by name
        Skipped,  // one before an access is passed over, none is asked for
        Expected,  // one goes before each access; a missing one is told as the options say
        AfterComma,  // there are none unless a comma follows the operands; then a list of them
        // as the operands are read (modifiers, plain accesses)
    };
    struct AccessRule {
        AccessCommas commas;
        size_t most = SIZE_MAX;
    };
    // The one reader of the accesses that follow a statement's operands: up
    // to `most`, to the statement's end, each going to the accesses as it
    // is read.  Where commas are refused, one after the last access allowed
    // is refused too.
    bool readTrailingAccesses(AccessRule rule) {
        Assembler& a = a_;
        if (rule.commas == AccessCommas::AfterComma) {
            if (a.peek().kind != Comma)
                return true;
            a.take();
            return readExpressions(int(rule.most), false, true);
        }
        size_t count = 0;
        for (; count < rule.most && !a.atEnd() && a.peek().kind != Semicolon; ++count) {
            const Tok& s = a.peek();
            if (s.kind == Comma) {
                if (rule.commas == AccessCommas::Refused)
                    return refuseComma(s);
                a.take();
            } else if (rule.commas == AccessCommas::Expected) {
                noteMissingComma(s);
            }
            if (!readExpression(true))
                return false;
        }
        if (count == rule.most && rule.commas == AccessCommas::Refused && a.peek().kind == Comma)
            return refuseComma(a.peek());
        return true;
    }
    bool refuseComma(const Tok& comma) {
        d_.error(&comma.pos, format("%s is not allowed here", comma.text.data()));
        return false;
    }
    // The accesses after the statement shapes read straight from their tokens.
    bool readAccesses() { return readTrailingAccesses({AccessCommas::AfterComma, 2}); }
    // A parallel access of the plain form `r = M[I, M]` or `M[I, M] = r`
    // (a modify register or a constant increment; registers that the access
    // byte takes) read from the tokens at the cursor and added to the
    // accesses as the general parser and encoder would read it; false,
    // nothing read, for any other.
    bool readPlainAccess();

    // ---- statements read straight from their tokens ------------------------------------------
    // The common statement shapes go from their tokens to the operand record
    // without an expression tree; the record is the one the general path
    // reaches (the tests compare the two).  Null when the statement has none
    // of the shapes in full: it is left to the general path, nothing read.
    std::optional<bool> encodeDirect(const Tok& t);

private:
    static bool plain(int kind) { return isa::bank1Index(kind) >= 0 && !isa::isRmacPart(kind); }
    static bool number(int kind) { return kind == IntLit || kind == FloatLit; }
    // Where the modifiers from token `i` on end, looked at as the general
    // path reads them; `named` tells whether (frac) or (int) is one.
    size_t modifiersEnd(size_t i, bool& named) {
        while (kind(i) == LParen && modifierSlot(kind(i + 1)) >= 0 && kind(i + 2) == RParen) {
            named = named || kind(i + 1) == ModFrac || kind(i + 1) == ModInt;
            i += 3;
        }
        return i;
    }
    // A word of three registers: type C when RegC is also the first operand
    // and the statement has no condition (where `typeC` allows).
    bool encodeRegisters(int op, int c, int x, int y, bool typeC) {
        if (typeC && cond() == kTrue && c == x && form(op, isa::TypeC3) != isa::OpForm::Undefined)
            return encode({.op = op, .form = WordForm::C, .c = {nullptr, c}, .a = {nullptr, y}});
        return encode({.op = op,
                       .form = WordForm::A,
                       .c = {nullptr, c},
                       .a = {nullptr, x},
                       .b = {nullptr, y},
                       .condition = cond()});
    }
    // A type B word with the constant `k` (held at `owner` when the caller
    // has no more use for it).
    bool encodeConstant(int op, int c, int a, t_tree& k, BMode mode, std::unique_ptr<t_tree>* owner = nullptr) {
        if (leavesCarryAndOverflow(op))
            a_.flagsUnchanged_ = true;
        return encode({.op = op,
                       .form = WordForm::B,
                       .c = {nullptr, c},
                       .a = {nullptr, a},
                       .condition = cond(),
                       .k = &k,
                       .kOwner = owner,
                       .mode = mode});
    }
};

std::optional<bool> Assembler::StatementReader::encodeDirect(const Tok& t) {
    Assembler& a = a_;
    if (t.kind == M) {
        // `M[rC] = rA + rB` and `M[rC] = rA - rB`, a store of the sum or
        // difference; a conditional store on VX3, refused there, is left
        // to the general path.
        if ((a.opt_.variant != 1 || cond() == kTrue) && kind(0) == LBracket && plain(kind(1)) && kind(2) == RBracket &&
            kind(3) == Assign && plain(kind(4)) && (kind(5) == Plus || kind(5) == Minus) && plain(kind(6)) && ends(7)) {
            const int c = kind(1), x = kind(4), y = kind(6);
            const int op = (kind(5) == Plus ? op::Add : op::Subtract) + op::kMemoryStore;
            a.pos_ += 7;
            if (!readAccesses())
                return false;
            a.memWrite_ = true;
            return encodeRegisters(op, c, x, y, false);
        }
    } else if (plain(t.kind) && kind(0) == Assign) {
        const int c = t.kind, k1 = kind(1);
        if (plain(k1)) {
            const int k2 = kind(2);
            const bool plusOrMinus = k2 == Plus || k2 == Minus;
            if (plusOrMinus && plain(kind(3)) && ends(4)) {
                // `rC = rA + rB` and `rC = rA - rB`: a sum has the
                // destination moved to its left.
                int x = k1, y = kind(3);
                const bool sum = k2 == Plus;
                if (sum && y == c && x != c)
                    std::swap(x, y);
                a.pos_ += 4;
                if (!readAccesses())
                    return false;
                return encodeRegisters(sum ? op::Add : op::Subtract, c, x, y, true);
            }
            if ((plusOrMinus || isa::operatorOpcode(k2) >= 0) && number(kind(3)) && ends(4)) {
                // `rC = rA OP K`: a type B word with the constant.
                const int op = k2 == Plus ? op::Add : k2 == Minus ? op::Subtract : isa::operatorOpcode(k2);
                t_tree k;
                setNumber(k, tok(3));
                a.pos_ += 4;
                if (!readAccesses())
                    return false;
                return encodeConstant(op, c, k1, k, BMode::Normal);
            }
            // `rMAC = rMAC + rA * rB` and `rMAC = rMAC - rA * rB` with their
            // sign modifiers: the accumulating multiply, whose RegC is its
            // first factor.
            bool named = false;
            auto factor = [](int k) { return plain(k) && k != Rmac; };
            if (c == Rmac && k1 == Rmac && plusOrMinus && factor(kind(3)) && kind(4) == Star && factor(kind(5)) &&
                ends(modifiersEnd(6, named))) {
                const int x = kind(3), y = kind(5);
                a.pos_ += 6;
                readModifiers();
                if (!readAccesses())
                    return false;
                const int op = (k2 == Plus ? op::MacAdd : op::MacSubtract) + signMode();
                return encodeRegisters(op, x, x, y, true);
            }
            // `rC = rA * K (frac)` and `rC = rA * K (int)`: the multiply the
            // modifier names, by a constant in a type B word.
            named = false;
            if (c != Rmac && k2 == Star && number(kind(3)) && ends(modifiersEnd(4, named)) && named) {
                t_tree k;
                setNumber(k, tok(3));
                a.pos_ += 4;
                readModifiers();
                if (!readAccesses())
                    return false;
                const int op = multiplyOpcode();
                return encodeConstant(op, c, k1, k, BMode::Normal);
            }
        } else if (number(k1) || (k1 == Amp && kind(2) == Ident)) {
            // `rC = K` and `rC = &name`: a nonzero number is ORed into
            // Null, zero and an address added to it, as the general path
            // rewrites them.
            const bool addressed = k1 == Amp;
            if (ends(addressed ? 3 : 2)) {
                std::unique_ptr<t_tree> address;
                t_tree constant;
                t_tree* value = &constant;
                if (addressed) {
                    address = a.addressLeaf(tok(2));
                    if (!a.fold(address)) {
                        a.pos_ += 3;
                        return false;
                    }
                    value = address.get();
                } else {
                    setNumber(constant, tok(1));
                }
                const int op = value->isNumber() && !value->isZero() ? isa::operatorOpcode(Or) : op::Add;
                a.pos_ += addressed ? 3 : 2;
                if (!readAccesses())
                    return false;
                return encodeConstant(op, c, Null, *value, BMode::Normal, addressed ? &address : nullptr);
            }
        } else if (k1 == M && kind(2) == LBracket && plain(kind(3)) && kind(3) != Null && kind(4) == Plus &&
                   kind(5) == IntLit && kind(6) == RBracket && ends(7)) {
            // `rC = M[rA + K]`: a load from a register and a nonzero offset.
            t_tree k;
            setNumber(k, tok(5));
            if (!k.isZero()) {
                const int base = kind(3);
                a.pos_ += 7;
                a.flagsUnchanged_ = true;
                if (!readAccesses())
                    return false;
                return encodeConstant(op::Load, c, base, k, BMode::Address);
            }
        }
    }
    return std::nullopt;
}

// ---- reading statements ------------------------------------------------------------------
bool Assembler::StatementReader::readPlainAccess() {
    Assembler& a = a_;
    auto peek = [&a](size_t ahead = 0) -> const Tok& { return a.peek(ahead); };
    // `r = M[I, inc]` or `M[I, inc] = r`, then a comma or the semicolon; r is
    // rMAC or r0..r5, I one of I0..I7, inc one of M0..M3 or -1..2 written as
    // a plain number (a negative one is left to the general path).
    auto accessRegister = [](int kind) {
        const int r = isa::bank1Index(kind);
        return r >= 1 && r <= 7 && !isa::isRmacPart(kind);
    };
    const bool write = peek().kind == M;
    if (!write && (!accessRegister(peek().kind) || peek(1).kind != Assign || peek(2).kind != M))
        return false;
    const size_t bracket = write ? 0 : 2;  // where M[...] starts
    if (peek(bracket + 1).kind != LBracket)
        return false;
    const Tok& index = peek(bracket + 2);
    const int i = isa::bank2Index(index.kind);
    if (i < 0 || i > 7 || peek(bracket + 3).kind != Comma)
        return false;
    const Tok& inc = peek(bracket + 4);
    const bool constant = inc.kind == IntLit;
    const int m = isa::bank2Index(inc.kind);
    const int increment = constant            ? (inc.overflow ? -1 : isa::constantIncrementCode(inc.ival))
                          : m >= 8 && m <= 11 ? m - 8
                                              : -1;
    if (increment < 0 || peek(bracket + 5).kind != RBracket)
        return false;
    const Tok& assign = write ? peek(6) : peek(1);
    if (write && (assign.kind != Assign || !accessRegister(peek(7).kind)))
        return false;
    const Tok& value = write ? peek(7) : peek();
    constexpr size_t end = 8;  // either form is eight tokens
    if (peek(end).kind != Comma && peek(end).kind != Semicolon)
        return false;
    isa::MemoryAccess fields;
    fields.write = write;
    fields.reg = isa::bank1Index(value.kind);
    fields.index = i & 3;
    fields.increment = increment;
    accesses_.push_back(ParallelAccess{.pos = &assign.pos,
                                       .byte = isa::packAccess(fields),
                                       .constant = constant,
                                       .ag1 = i < 4,
                                       .indexPos = &index.pos});
    // As the general parser leaves them.
    a.parseOutsideModule_ = false;
    a.parseVariableCheck_ = false;
    a.pos_ += end;
    return true;
}

void Assembler::doInstruction(const Tok& t) {
    if (t.kind == If) {
        const Tok& c = peek();
        if (c.kind == EndOfText) {
            diag_.error(here(), "Unexpected end of file found");
            return;
        }
        int code = isa::conditionCode(c.kind);
        if (code < 0) {
            diag_.error(&c.pos, format("Expected condition code, found %s", c.text.data()));
            return skipStatement();
        }
        take();
        if (isa::conditionTestsCarryOrOverflow(code) && prevFlagsUnchanged_ && opt_.warnCarryOverflow)
            diag_.warning(&c.pos, "Tests C and/or V flag, but previous instruction will not modify those flags");
        if (atEnd()) {
            diag_.error(here(), "Unexpected end of file found");
            return;
        }
        const Tok& next = take();
        condition_ = code;
        dispatch(next);
        condition_ = isa::kConditionAlways;
        return;
    }
    if (!codeSeg_) {
        diag_.error(&t.pos, "No code segment defined");
        return skipStatement();
    }
    if (t.kind == Ident) {
        if (!requireToken(Colon))
            return skipStatement();
        defineSymbol(std::string(t.sval), 0, codeSeg_, false, false, t.pos);
        return;
    }
    memWrite_ = false;
    // Most statements name no modifier: the slots are cleared only after one.
    if (modsGiven_) {
        for (auto& m : mods_)
            m = ModifierSlot{};
        modsGiven_ = false;
    }
    StatementReader reader(*this, t);
    bool ok;
    switch (t.kind) {
    case Jump:
    case Call:
    case Do: ok = reader.readJump(t); break;
    case Sleep: ok = reader.readSleep(); break;
    case Rts:
    case Rti:
    case Break: ok = reader.readReturn(t); break;
    case Nop: ok = reader.readNop(); break;
    case Div: ok = reader.readDivide(); break;
    case Push:
    case Pop: ok = reader.readStack(t); break;
    case DorCode: ok = reader.readDorcode(); break;
    default: ok = reader.readAssignment(t); break;
    }
    if (ok && modsGiven_) {
        for (auto& m : mods_)
            if (m.given && !m.used) {
                diag_.error(&m.tok->pos, format("%s is not allowed here", m.tok->text.data()));
                ok = false;
            }
    }
    if (!ok || !endStatement())
        return skipStatement();
    for (auto& w : reader.words()) {
        t_codeword* held = appendWord(codeSeg_, std::move(w), reader.at());
        if (t.kind == Do && pendingDoTarget_)
            doLoops_[held] = DoLoop{*pendingDoTarget_, reader.at()};
    }
    pendingDoTarget_.reset();
}

// ---- the statement families ------------------------------------------------------------------

// jump, call and do: a register target (jump and call), with accesses
// straight after it, or a target expression in a type B word.
bool Assembler::StatementReader::readJump(const Tok& t) {
    Assembler& a = a_;
    int op = t.kind == Jump ? op::Jump : t.kind == Call ? op::Call : op::Do;
    a.flagsUnchanged_ = false;
    if (t.kind == Do && cond() != isa::kConditionAlways)
        return fail(&t.pos, "Condition code is illegal here");
    const Tok& n = a.peek();
    if (isa::bank1Index(n.kind) >= 0) {
        if (t.kind == Do)
            return bad(&n.pos);
        a.take();
        auto reg = registerLeaf(n);
        if (!readTrailingAccesses({AccessCommas::Refused}))
            return false;
        const bool ok = encode({.op = op, .form = WordForm::A, .a = operand(reg.get()), .condition = cond()});
        a.flagsUnchanged_ = false;
        return ok;
    }
    if (n.kind == EndOfText || n.kind == Semicolon)
        return fail(n.kind == EndOfText ? a.here() : &n.pos, format("Missing expression after %s", t.text.data()));
    auto e = a.parseExpression(false, false);
    if (!e || !a.fold(e))
        return false;
    if (const t_tree* inner = findInstructionOperator(*e))
        return fail(&inner->pos, format("Operator %s is not allowed here", std::string(spelling(inner->op)).c_str()));
    if (t.kind == Do && e->isIdentifier())
        a.pendingDoTarget_ = e->sval;
    // A type B word has no room for a parallel access: accesses written
    // after the target are read so that they are refused by name.
    if (!readTrailingAccesses({AccessCommas::Skipped}))
        return false;
    const bool ok = encode({.op = op, .form = WordForm::B, .k = e.get(), .mode = BMode::Address, .fieldC = cond()});
    a.flagsUnchanged_ = false;
    return ok;
}

// sleep: type A with its condition; one access straight after it.
bool Assembler::StatementReader::readSleep() {
    if (!readTrailingAccesses({AccessCommas::Refused, 1}))
        return false;
    const bool ok = encode({.op = op::Sleep, .form = WordForm::A, .condition = cond()});
    a_.flagsUnchanged_ = false;
    return ok;
}

// rts, rti and break: type C, RegC the condition (break takes none), up to
// two accesses after commas.
bool Assembler::StatementReader::readReturn(const Tok& t) {
    int op = t.kind == Rts ? op::Rts : t.kind == Rti ? op::Rti : op::Break;
    if (t.kind == Break && cond() != isa::kConditionAlways)
        return fail(&t.pos, "Condition code is illegal here");
    if (!readTrailingAccesses({AccessCommas::Expected, 2}))
        return false;
    // RegC carries the condition code.
    const bool ok = encode({.op = op, .form = WordForm::C, .fieldA = 0, .fieldC = cond()});
    a_.flagsUnchanged_ = false;
    return ok;
}

// nop: Null = Null + Null with up to two accesses, the first straight after it.
bool Assembler::StatementReader::readNop() {
    if (!readExpressions(2, false))
        return false;
    for (auto& e : exprs_)
        addAccess(e.get());
    return encodeNop();
}

// div = rmac / r: the start of a division.
bool Assembler::StatementReader::readDivide() {
    Assembler& a = a_;
    if (!a.requireToken(Assign) || !a.requireToken(Rmac) || !a.requireToken(Slash))
        return false;
    const Tok& r = a.peek();
    if (isa::bank1Index(r.kind) < 0)
        return fail(r.kind == EndOfText ? a.here() : &r.pos, r.kind == EndOfText
                                                                 ? std::string("Unexpected end of file found")
                                                                 : format("%s is not allowed here", r.text.data()));
    a.take();
    // The start of a division is a type B word whose RegC must be 0, so it has
    // no field for a condition: the encoder refuses one rather than drop it.
    return encode({.op = op::Divide,
                   .form = WordForm::B,
                   .condition = cond(),
                   .fieldA = isa::bank1Index(r.kind),
                   .fieldC = 0,
                   .k16 = isa::DivideStart});
}

// push and pop: a register, a constant (push), or a register plus a
// constant (push); accesses among the operands.
bool Assembler::StatementReader::readStack(const Tok& t) {
    bool push = t.kind == Push;
    if (variant() == 1)
        return fail(&t.pos, format("Opcode %s is only supported on the Dorvak inside VX5-MM and later", t.text.data()));
    if (!readExpressions(3, false))
        return false;
    if (exprs_.empty())
        return fail(a_.here(), format("Missing expression after %s", t.text.data()));
    size_t main = 0;
    for (size_t i = 0; i < exprs_.size(); ++i)
        if (!accessCode(*exprs_[i], true, true)) {
            main = i;
            break;
        }
    std::swap(exprs_[0], exprs_[main]);
    for (size_t i = 1; i < exprs_.size(); ++i)
        addAccess(exprs_[i].get());
    t_tree& operand = *exprs_[0];
    if (containsMemory(operand))
        return fail(&operand.pos, format("%s is not allowed here", "Memory access"));
    if (countOperators(operand) > 1)
        return fail(&operand.pos, "Too many operators in expression");
    const t_tree* regNode = nullptr;
    const t_tree* constant = nullptr;
    if (operand.isRegister()) {
        regNode = &operand;
    } else if (push && (operand.isLiteral() || operand.isIdentifier())) {
        constant = &operand;
    } else if (push && operand.nodeKind == t_tree::Binary && operand.op == Plus && operand.left->isRegister() &&
               !containsRegister(*operand.right)) {
        regNode = operand.left.get();
        constant = operand.right.get();
    } else {
        return bad(&operand.pos);
    }
    int kind = regNode ? regNode->reg_ : Null;
    if (push && kind == Rmac12)
        return fail(&regNode->pos, format("%s is not allowed here", "rMAC12 (did you mean rMAC1 or rMAC2?)"));
    if (!push && kind == Rmac1)
        return fail(&regNode->pos, format("%s is not allowed here", "rMAC1 (did you mean rMAC12?)"));
    int select = push ? op::kStackPush : 0, index;
    if (isa::isRmacPart(kind) || (isa::bank1Index(kind) < 0 && isa::bank3Index(kind) >= 0)) {
        select |= op::kStackBank3;
        index = isa::bank3Index(kind);
    } else if (isa::bank2Index(kind) >= 0) {
        select |= op::kStackBank2;
        index = isa::bank2Index(kind);
    } else if (isa::bank1Index(kind) >= 0) {
        index = isa::bank1Index(kind);
    } else {
        return bad(&operand.pos);
    }
    if (constant) {
        auto k = constant->clone();
        return encode({.op = op::Stack,
                       .form = WordForm::B,
                       .c = {regNode, kind},
                       .condition = cond(),
                       .k = k.get(),
                       .fieldA = select,
                       .fieldC = index});
    }
    return encode({.op = op::Stack,
                   .form = cond() == isa::kConditionAlways ? WordForm::C : WordForm::A,
                   .c = {regNode, kind},
                   .condition = cond(),
                   .fieldA = select,
                   .fieldC = index});
}

// dorcode n: the number as a word, as it stands.
bool Assembler::StatementReader::readDorcode() {
    Assembler& a = a_;
    if (variant() == 1)
        return fail(&first_.pos, "Opcode is only supported on the Dorvak inside VX5-MM and later");
    const Tok& n = a.peek();
    if (n.kind != IntLit)
        return fail(n.kind == EndOfText ? a.here() : &n.pos, "Expected an unsigned number");
    a.take();
    if (n.overflow || n.ival < 0 || n.ival > 0xFFFFFFFFll)
        d_.warning(&n.pos, "Expression overflow");
    words_.push_back(a.newWord(uint32_t(n.ival), 0, first_.pos));
    return true;
}

// Any other statement: an assignment (or a parallel access alone), its
// common shapes read straight from their tokens, the others parsed and
// brought to their canonical shape.
bool Assembler::StatementReader::readAssignment(const Tok& t) {
    if (a_.opt_.directStatements)
        if (std::optional<bool> done = encodeDirect(t))
            return *done;
    if (!readExpressions(3, true))
        return false;
    return encodeGeneral();
}

void Assembler::StatementReader::checkAmpersands(const t_tree& t, bool underSize) {
    if (t.nodeKind == t_tree::Unary && t.op == Size)
        underSize = true;
    if (t.isIdentifier() && !t.amp && !underSize) {
        const t_symNotList* known = a_.symbol(t.sval);
        if (!known) {
            d_.warning(&t.pos, format("Unknown identifier %s. If a variable, needs a preceding &.", t.sval.c_str()));
        } else if (known->typeCode() != type::Label || !(static_cast<const t_label*>(known)->flags & LbConstant)) {
            d_.warning(&t.pos, format("Missing %s", "&"));
        }
    }
    if (t.left)
        checkAmpersands(*t.left, underSize);
    if (t.right)
        checkAmpersands(*t.right, underSize);
}

}  // namespace dorasm::assembler
