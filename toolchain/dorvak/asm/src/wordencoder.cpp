#include "wordencoder.h"

#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {
namespace op = isa::op;
using namespace asmkind;
using isa::bank1Index;
using isa::bank2Index;
using isa::isRmacPart;

namespace {
constexpr int kTrue = isa::kConditionAlways;
bool isBinaryM(const t_tree* t) { return t && t->nodeKind == t_tree::Binary && t->op == M; }
}  // namespace

std::string registerText(const t_tree& t) { return t.sval.empty() ? std::string(spelling(t.reg_)) : t.sval; }

bool containsKind(const t_tree& t, int kind) {
    if (t.isRegister(kind))
        return true;
    return (t.left && containsKind(*t.left, kind)) || (t.right && containsKind(*t.right, kind));
}

std::optional<WordEncoder::AccessCode> WordEncoder::encodeMemoryAccess(t_tree& e, bool ag1Ok, bool ag2Ok, bool report) {
    auto no = [&](const SourcePos* p, const char* text) -> std::optional<AccessCode> {
        if (report)
            d_.error(p ? p : &e.pos, text);
        return std::nullopt;
    };
    if (e.nodeKind != t_tree::Binary || e.op != Assign)
        return no(&e.pos, "Bad DSP instruction");
    bool lm = isBinaryM(e.left.get()), rm = isBinaryM(e.right.get());
    if (lm == rm)
        return no(&e.pos, "Bad DSP instruction");
    t_tree& mem = lm ? *e.left : *e.right;
    t_tree& reg = lm ? *e.right : *e.left;
    if (!reg.isRegister())
        return no(&reg.pos, "Expected multifunction memory access register (R0-R5 or RMAC)");
    if (isRmacPart(reg.reg_))
        return no(&reg.pos, "Read or write of rMAC sub-register not allowed with indexed memory access");
    int r = bank1Index(reg.reg_);
    if (r < 1 || r > 7)
        return no(&reg.pos, "Expected multifunction memory access register (R0-R5 or RMAC)");
    t_tree& index = *mem.left;
    int i = index.isRegister() ? bank2Index(index.reg_) : -1;
    if (i < 0 || i > 7)
        return no(&index.pos, "Expected index register (I0-I7)");
    int ag = i < 4 ? 1 : 2;
    if ((ag == 1 && !ag1Ok) || (ag == 2 && !ag2Ok)) {
        if (report)
            d_.error(&index.pos, format("AG%d registers are not available here", ag));
        return std::nullopt;
    }
    t_tree& inc = *mem.right;
    isa::MemoryAccess acc;
    acc.write = lm;
    acc.reg = r;
    acc.index = i & 3;
    AccessCode code;
    code.ag1 = ag == 1;
    if (inc.isRegister()) {
        int m = bank2Index(inc.reg_);
        if (m < 8 || m > 11)
            return no(&inc.pos, "Expected modify register (M0-M3)");
        acc.increment = m - 8;
    } else {
        int c = inc.type == TypeInteger && inc.isOperand() && !inc.ival.overflow
                    ? isa::constantIncrementCode(inc.ival.v)
                    : -1;
        if (c < 0)
            return no(&inc.pos, "Expected constant expression in the range -1 to +2");
        acc.increment = c;
        code.constant = true;
    }
    code.byte = isa::packAccess(acc);
    return code;
}

std::optional<WordEncoder::AccessCode> WordEncoder::encodeMemoryAccess(const ParallelAccess& e, bool ag1Ok, bool ag2Ok,
                                                                       bool report) {
    if (e.tree)
        return encodeMemoryAccess(*e.tree, ag1Ok, ag2Ok, report);
    if (!(e.ag1 ? ag1Ok : ag2Ok)) {
        if (report)
            d_.error(e.indexPos, format("AG%d registers are not available here", e.ag1 ? 1 : 2));
        return std::nullopt;
    }
    return AccessCode{.byte = e.byte, .constant = e.constant, .ag1 = e.ag1};
}

// ---- type A, B and C words ---------------------------------------------------------
bool WordEncoder::reportRmacPart(const t_tree* node, int kind) {
    return fail(
        node ? &node->pos : nullptr,
        format("%s is not allowed here", node ? registerText(*node).c_str() : std::string(spelling(kind)).c_str()));
}

void WordEncoder::markTypeA(int op, const Reg& c, const Reg& ra, const Reg& rb) {
    if (flagsNotFollowed(op))
        return;
    bool allNull = c.kind == Null && ra.kind == Null && rb.kind == Null;
    if (!allNull && (ra.kind == Null || rb.kind == Null || c.bank == 2))
        a_.flagsUnchanged_ = true;
}

// RegC and RegA of a record: registers resolved in their banks, or the
// fields given as numbers.  False after refusing an rMAC part.
bool WordEncoder::resolveCA(const Instruction& in, Reg& c, Reg& ra) {
    if (in.fieldA >= 0) {
        ra = Reg{Null, 1, in.fieldA};
        c = Reg{in.c.kind, 1, in.fieldC};
        return true;
    }
    if (!refuseRmacPart(in.c.node, in.c.kind) || !refuseRmacPart(in.a.node, in.a.kind))
        return false;
    c = mustResolve(in.c.kind);
    ra = mustResolve(in.a.kind);
    return true;
}

bool WordEncoder::encode(const Instruction& in) {
    const int type = in.form == WordForm::A ? isa::TypeA : in.form == WordForm::B ? isa::TypeB : isa::TypeC3;
    if (form(in.op, type) == isa::OpForm::Undefined)
        DORASM_INTERNAL("Fault condition detected");
    switch (in.form) {
    case WordForm::A: return encodeTypeA(in);
    case WordForm::B: return encodeTypeB(in);
    case WordForm::C: return encodeTypeC(in);
    }
    return false;
}

bool WordEncoder::encodeTypeA(const Instruction& in) {
    const int op = in.op;
    if (accesses_.size() > 1)
        return fail(accesses_[1].pos, "Too many memory access expressions for type A opcode");
    uint8_t acc = 0;
    if (!accesses_.empty()) {
        auto code = encodeMemoryAccess(accesses_[0], true, false, true);
        if (!code)
            return false;
        if (code->constant)
            return fail(accesses_[0].pos, "Unable to have constant memory access increment");
        acc = code->byte;
    }
    Reg c, ra, rb = mustResolve(in.b.kind);
    if (!resolveCA(in, c, ra))
        return false;
    if (in.fieldA < 0)
        markTypeA(op, c, ra, rb);
    emit(isa::wordA(op, c.index, ra.index, acc, rb.index, in.condition));
    return true;
}

bool WordEncoder::encodeTypeC(const Instruction& in) {
    const int op = in.op;
    if (accesses_.size() > 2)
        return fail(accesses_[2].pos, "Too many memory access expressions for type C opcode");
    uint8_t ag1 = 0, ag2 = 0;
    bool ag1Free = true, ag2Free = true;
    std::optional<bool> constant;
    for (const ParallelAccess& e : accesses_) {
        auto code = encodeMemoryAccess(e, ag1Free, ag2Free, true);
        if (!code)
            return false;
        if (constant && *constant != code->constant)
            return fail(e.pos, code->constant ? "Unable to have constant memory access increment"
                                              : "Unable to have register memory access increment");
        constant = code->constant;
        if (code->ag1)
            ag1 = code->byte, ag1Free = false;
        else
            ag2 = code->byte, ag2Free = false;
    }
    int type = (!constant || *constant) ? isa::TypeC3 : isa::TypeC2;
    Reg c, ra;
    if (!resolveCA(in, c, ra))
        return false;
    if (in.fieldA < 0 && !flagsNotFollowed(op)) {
        if ((ra.kind == Null && c.kind != Null) || (ra.kind != Null && (c.kind == Null || c.bank == 2)))
            a_.flagsUnchanged_ = true;
    }
    emit(isa::wordC(op, type, c.index, ra.index, ag1, ag2));
    return true;
}

void WordEncoder::checkAmpersands(const t_tree& t, bool underSize) {
    if (t.nodeKind == t_tree::Unary && t.op == Size)
        underSize = true;
    if (t.isIdentifier() && !t.amp && !underSize) {
        auto it = a_.symbols_.find(t.sval);
        if (it == a_.symbols_.end()) {
            d_.warning(&t.pos, format("Unknown identifier %s. If a variable, needs a preceding &.", t.sval.c_str()));
        } else if (it->second->typeCode() != type::Label || !(static_cast<t_label*>(it->second)->flags & LbConstant)) {
            d_.warning(&t.pos, format("Missing %s", "&"));
        }
    }
    if (t.left)
        checkAmpersands(*t.left, underSize);
    if (t.right)
        checkAmpersands(*t.right, underSize);
}

bool WordEncoder::encodeTypeB(const Instruction& in) {
    const int op = in.op, regA = in.a.kind, regC = in.c.kind, condition = in.condition;
    const BMode mode = in.mode;
    if (in.k16 >= 0) {
        if (!accesses_.empty())
            return fail(accesses_[0].pos, "Too many memory access expressions for type B opcode");
        if (condition != kTrue)
            return fail(nullptr, "Condition code is illegal in type B opcode");
        emit(isa::wordB(op, in.fieldC >= 0 ? in.fieldC : mustResolve(regC).index,
                        in.fieldA >= 0 ? in.fieldA : mustResolve(regA).index, uint16_t(in.k16)));
        return true;
    }
    t_tree& k = *in.k;
    std::optional<Reg> cReg;
    if (in.fieldC < 0)
        cReg = resolve(regC);
    bool cBank2 = cReg && cReg->bank == 2;
    const isa::OpForm formB = form(op, isa::TypeB);
    if (!flagsNotFollowed(op) && (regA == Null || cBank2))
        a_.flagsUnchanged_ = true;
    // A leaf (most constants) holds a register or nothing to refuse.
    if (k.isOperand() ? k.isRegister()
                      : containsKind(k, Carry) || containsKind(k, Borrow) || containsRegister(k) || containsMemory(k) ||
                            findInstructionOperator(k))
        return bad(&k.pos);
    auto refuseAccessAndCondition = [&]() {
        if (!accesses_.empty())
            return fail(accesses_[0].pos, "Too many memory access expressions for type B opcode");
        if (condition != kTrue)
            return fail(nullptr, "Condition code is illegal in type B opcode");
        return true;
    };
    int regAIndex = in.fieldA >= 0 ? in.fieldA : mustResolve(regA).index;
    int regCIdx = in.fieldC >= 0 ? in.fieldC : 0;
    // Shift by constant.
    if (formB == isa::OpForm::Shift) {
        if (!refuseAccessAndCondition())
            return false;
        int sel = 0;
        switch (regC) {
        case Rmac0:
        case Rmac16_0: sel = isa::SelRmac0; break;
        case Rmac1:
        case Rmac12:
        case Rmac16_1: sel = isa::SelRmac12; break;
        case Rmac2: sel = isa::SelRmac2; break;
        case Rmac: sel = ask(CondHI) ? isa::SelHi : ask(ModLO) ? isa::SelLo : (ask(ModMI), isa::SelMi); break;
        }
        int amount = 0;
        bool symbolic = !k.isLiteral();
        if (!symbolic) {
            if (!k.isNumber()) {
                a_.convertToWord(k, &k.pos);
                return false;
            }
            int64_t v = k.type == TypeInteger ? k.ival.v : k.fval > 63 ? 63 : !(k.fval >= -63) ? -63 : int64_t(k.fval);
            // The shifter cannot move further than 63 places, and any larger
            // amount moves every bit out just the same, so it is limited quietly.
            amount = int(v < -63 ? -63 : v > 63 ? 63 : v);
        }
        uint16_t k16 = isa::shiftConstant(sel, amount);
        auto* w = emit(isa::wordB(op, mustResolve(regC).index, regAIndex, k16));
        if (symbolic)
            w->addFixup(k, 0, isa::kShiftAmountMask, a_.output().fixupNames);
        return true;
    }
    if (in.fieldC < 0 && !refuseRmacPart(in.c.node, regC))
        return false;
    if (cReg)
        regCIdx = cReg->index;
    if (isa::isMacForm(formB))
        regCIdx = 0;
    bool reverse = mode == BMode::Reverse;
    if (k.isLiteral()) {
        WordResult conv = a_.convertToWord(k, &k.pos);
        if (!conv.ok)
            return false;
        uint32_t v = conv.value & isa::kWordMask;
        // Reverse forms keep their constant: a conditional K LSHIFT/ASHIFT r of 0
        // would otherwise become a type A word that the reverse shifts lack.
        const bool takesZero = formB == isa::OpForm::JumpK || formB == isa::OpForm::CallK ||
                               formB == isa::OpForm::DoK || formB == isa::OpForm::Stack;
        bool zeroRule = v == 0 && !takesZero && !reverse && mode != BMode::Address;
        if (zeroRule && (!accesses_.empty() || condition != kTrue)) {
            bool nullPlusZero = (op == op::Add || op == op::AddBanked + op::kBank2C) && regA == Null;
            if (!accesses_.empty() && condition == kTrue && nullPlusZero) {
                if (!cBank2)
                    return encode({.op = op::And, .form = WordForm::C, .c = in.c});
                bool oneAg1Modify = false;
                if (accesses_.size() == 1) {
                    auto code = encodeMemoryAccess(accesses_[0], true, false, false);
                    oneAg1Modify = code && !code->constant;
                }
                if (oneAg1Modify)
                    return encode(
                        {.op = op::AddBanked + op::kBank2C, .form = WordForm::A, .c = in.c, .condition = condition});
                return encode({.op = op::SubtractBanked + op::kBank2C + op::kBank2A + op::kBank2B,
                               .form = WordForm::C,
                               .c = in.c,
                               .a = in.c});
            }
            return encode({.op = op, .form = WordForm::A, .c = in.c, .a = in.a, .condition = condition});
        }
        if (!refuseAccessAndCondition())
            return false;
        uint16_t k16;
        std::optional<uint8_t> prefix;
        if (mode == BMode::Address || cBank2) {
            // Addresses and bank2 constants take no prefix: a value wider than
            // 16 bits is reported rather than cut without a word.
            if (!isa::fitsK16(v))
                d_.warning(&k.pos, "Expression overflow");
            k16 = uint16_t(v);
        } else {
            auto split = isa::splitConstant(op, v);
            k16 = split.k16;
            prefix = split.prefix;
        }
        if (prefix)
            emit(isa::prefixWord(*prefix), uint32_t(isa::wideningOf(op)));
        emit(isa::wordB(op, regCIdx, regAIndex, k16));
        return true;
    }
    if (!refuseAccessAndCondition())
        return false;
    bool destBank1 = cReg && cReg->bank == 1;
    if (!(mode == BMode::Address || (a_.memWrite_ && destBank1))) {
        auto* p = emit(isa::kPrefixBase, uint32_t(isa::wideningOf(op)));
        p->addFixup(k, isa::kPrefixFixupShift, isa::kPrefixFixupMask, a_.output().fixupNames);
        if (a_.opt_.warnMissingAmp)
            checkAmpersands(k, false);
    }
    auto* w = emit(isa::wordB(op, regCIdx, regAIndex, 0));
    if (in.kOwner && in.kOwner->get() == &k)
        w->addFixup(std::move(*in.kOwner), 0, isa::kK16FixupMask, a_.output().fixupNames);
    else
        w->addFixup(k, 0, isa::kK16FixupMask, a_.output().fixupNames);
    return true;
}

}  // namespace dorasm::assembler
