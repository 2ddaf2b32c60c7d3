/*
 * Turns one instruction record into code words appended to the caller's word vector.
 * Encoder::encode checks that the opcode has a form for the record's word type, then hands it to
 * the type A, B or C method. That method validates the parallel accesses through accessCode,
 * resolves the register operands into their banks, and appends words through emit. A type B word
 * may first take a PREFIX word, and a symbolic constant may take a fixup. Errors and warnings
 * collect in EncodeResult::messages in the order they are found; the first error ends encoding
 * with false. The type B zero rule may re-enter encode through again() with a new record in
 * another form.
 */
#include "wordencoder.h"

#include <cmath>

#include "dorasm/asm/kinds.h"

namespace dorasm::assembler {
namespace op = isa::op;
using namespace asmkind;
using isa::bank1Index;
using isa::bank2Index;
using isa::isRmacPart;

namespace {
// The unconditional condition code. Type B words accept only this value, and the zero rule tests
// against it.
constexpr int kTrue = isa::kConditionAlways;
// True only for a binary node whose operator is M, the shape of a memory reference `M[I, M]`. A
// null child gives false, so missing operands can be passed directly.
bool isBinaryM(const t_tree* t) { return t && t->nodeKind == t_tree::Binary && t->op == M; }

// The text is made only when asked for: accesses are tried in both address
// generators' places, and most tries that fail are not reported.
std::optional<AccessCode> refuse(EncodeMessage* why, const SourcePos* at, const char* text) {
    // `why` is optional; the result is always nullopt, so callers can write `return refuse(...)`.
    if (why)
        *why = EncodeMessage{false, at, text};
    return std::nullopt;
}
// The generator number is 1 or 2, as computed by the callers, and it goes into the message text.
std::optional<AccessCode> refuseGenerator(EncodeMessage* why, const SourcePos* at, int generator) {
    if (why)
        *why = EncodeMessage{false, at, format("AG%d registers are not available here", generator)};
    return std::nullopt;
}
}  // namespace

// Prefers the spelling written in the source (sval); a register node carrying no text falls back
// to the kind's own spelling.
std::string registerText(const t_tree& t) { return t.sval.empty() ? std::string(spelling(t.reg_)) : t.sval; }

// Depth-first search over both children, stopping at the first register node of that kind.
bool containsKind(const t_tree& t, int kind) {
    if (t.isRegister(kind))
        return true;
    return (t.left && containsKind(*t.left, kind)) || (t.right && containsKind(*t.right, kind));
}

// Every numeric path returns ok=true, including the clamped ones, which also leave a warning in
// `why`. Only a non-numeric node fails. Callers must pass a non-null `why`, because both the
// overflow and the failure paths write to it.
WordResult convertToWord(const t_tree& t, EncodeMessage* why) {
    // The clamped word is still usable, so the message is flagged as a warning and ok stays true.
    auto overflow = [&](uint32_t value) {
        *why = EncodeMessage{true, nullptr, "Expression overflow"};
        return WordResult{true, value};
    };
    if (t.nodeKind == t_tree::Operand && t.type == TypeInteger) {
        int64_t v = t.ival.v;
        // The accepted range is the signed 24-bit span widened to 16777215 on the positive side.
        // For example, 16777216 becomes 0xFFFFFF, while a flagged overflow holding a negative v
        // becomes 0xFF800000, the word for -8388608.
        if (t.ival.overflow || v > 16777215)
            return overflow(v < 0 ? 0xFF800000u : 0xFFFFFFu);
        if (v < -8388608)
            return overflow(0xFF800000u);
        // Negative values keep their sign extension in all 32 bits, so -1 gives 0xFFFFFFFF. The
        // type B path masks the result with kWordMask.
        return {true, uint32_t(int32_t(v))};
    }
    if (t.nodeKind == t_tree::Operand && (t.type == TypeFloat24 || t.type == TypeFloat16)) {
        // The scale is 2^23 for 24-bit fractions and 2^15 for 16-bit ones.
        double s = t.type == TypeFloat24 ? 8388608.0 : 32768.0;
        double x = t.fval;
        // Rounds half up. In 24 bits, 0.5 gives 4194304, and 1.0 would give 8388608, which does
        // not fit, so it is cut to 8388607.
        if (x >= 0 && x <= 1) {
            double v = std::floor(x * s + 0.5);
            if (v >= s)
                v = s - 1;
            return {true, uint32_t(v)};
        }
        if (x >= -1 && x < 0) {
            // Negatives are stored as two's complement of the scaled value: s*(x+2) equals 2s +
            // s*x. In 24 bits, -0.5 gives 12582912 and -1 gives exactly s, which is 8388608.
            double v = std::floor(s * (x + 2) + 0.5);
            if (v < s)
                v = s;
            return {true, uint32_t(v)};
        }
        // Any value outside [-1, 1] is clamped, with a warning, to the largest positive fraction
        // (s-1) or the most negative one (s).
        return overflow(uint32_t(x > 1 ? s - 1 : s));
    }
    *why = EncodeMessage{false, nullptr, "Unable to convert expression to a numeric type"};
    return {false, 0};
}

// Checks `M[I, M] = r` or `r = M[I, M]` and packs it into one access byte. The ag1Ok and ag2Ok
// flags say which address generators this word still offers.
std::optional<AccessCode> accessCode(const t_tree& e, bool ag1Ok, bool ag2Ok, EncodeMessage* why) {
    if (e.nodeKind != t_tree::Binary || e.op != Assign)
        return refuse(why, &e.pos, "Bad DSP instruction");
    bool lm = isBinaryM(e.left.get()), rm = isBinaryM(e.right.get());
    // Exactly one side must be a memory reference; an access with two or with none is refused.
    if (lm == rm)
        return refuse(why, &e.pos, "Bad DSP instruction");
    // The side the memory is on sets the direction: memory on the left is a write, as acc.write
    // records.
    const t_tree& mem = lm ? *e.left : *e.right;
    const t_tree& reg = lm ? *e.right : *e.left;
    if (!reg.isRegister())
        return refuse(why, &reg.pos, "Expected multifunction memory access register (R0-R5 or RMAC)");
    // rMAC parts are refused before the bank lookup, so they get their own message.
    if (isRmacPart(reg.reg_))
        return refuse(why, &reg.pos, "Read or write of rMAC sub-register not allowed with indexed memory access");
    int r = bank1Index(reg.reg_);
    // Bank-1 indexes 1 to 7 are accepted; index 0 falls into the same refusal.
    if (r < 1 || r > 7)
        return refuse(why, &reg.pos, "Expected multifunction memory access register (R0-R5 or RMAC)");
    const t_tree& index = *mem.left;
    int i = index.isRegister() ? bank2Index(index.reg_) : -1;
    if (i < 0 || i > 7)
        return refuse(why, &index.pos, "Expected index register (I0-I7)");
    // I0 to I3 (bank-2 indexes 0 to 3) belong to generator 1, and I4 to I7 to generator 2. The
    // access byte keeps only `i & 3`, and the generator is carried separately in code.ag1.
    int ag = i < 4 ? 1 : 2;
    if ((ag == 1 && !ag1Ok) || (ag == 2 && !ag2Ok))
        return refuseGenerator(why, &index.pos, ag);
    const t_tree& inc = *mem.right;
    isa::MemoryAccess acc;
    acc.write = lm;
    acc.reg = r;
    acc.index = i & 3;
    AccessCode code;
    code.ag1 = ag == 1;
    if (inc.isRegister()) {
        int m = bank2Index(inc.reg_);
        // M0 to M3 are bank-2 indexes 8 to 11, stored as increments 0 to 3.
        if (m < 8 || m > 11)
            return refuse(why, &inc.pos, "Expected modify register (M0-M3)");
        acc.increment = m - 8;
    } else {
        // Only an integer literal without the overflow flag is mapped. A negative code from
        // constantIncrementCode means the value has no encoding.
        int c = inc.type == TypeInteger && inc.isOperand() && !inc.ival.overflow
                    ? isa::constantIncrementCode(inc.ival.v)
                    : -1;
        if (c < 0)
            return refuse(why, &inc.pos, "Expected constant expression in the range -1 to +2");
        acc.increment = c;
        code.constant = true;
    }
    code.byte = isa::packAccess(acc);
    return code;
}

std::optional<AccessCode> accessCode(const ParallelAccess& e, bool ag1Ok, bool ag2Ok, EncodeMessage* why) {
    if (e.tree)
        return accessCode(*e.tree, ag1Ok, ag2Ok, why);
    // A token-read access already has its byte and register checks, so only its generator's
    // availability is tested here.
    if (!(e.ag1 ? ag1Ok : ag2Ok))
        return refuseGenerator(why, e.indexPos, e.ag1 ? 1 : 2);
    return AccessCode{.byte = e.byte, .constant = e.constant, .ag1 = e.ag1};
}

namespace {

// One encoding: the record's words, what it found and the marks it set.
class Encoder {
public:
    // One Encoder serves one top-level encode call: t_ is where words go, and r_ collects the
    // marks and messages. again() reuses the same instance, so the messages of a re-encoded record
    // land in the same result.
    Encoder(const EncodeTarget& target, EncodeResult& result) : t_(target), r_(result) {}

    bool encode(const Instruction& in) {
        // Type C opcodes are checked against the TypeC3 table even when the word later becomes C2.
        // An opcode with no form for the type is an internal fault, not a user error.
        const int type = in.form == WordForm::A ? isa::TypeA : in.form == WordForm::B ? isa::TypeB : isa::TypeC3;
        if (isa::formOf(in.op, type) == isa::OpForm::Undefined)
            DORASM_INTERNAL("Fault condition detected");
        switch (in.form) {
        case WordForm::A: return encodeTypeA(in);
        case WordForm::B: return encodeTypeB(in);
        case WordForm::C: return encodeTypeC(in);
        }
        return false;
    }

private:
    struct Reg {
        // A default Reg is kind Null, in bank 1 at index 0. resolveCA gives numeric fields kind
        // Null too, which the flag-mark tests read as "no register".
        int kind = Null;
        int bank = 1;
        int index = 0;
    };

    // Always returns false, so the encode methods can return it directly. Every message added here
    // is an error.
    bool fail(const SourcePos* at, std::string text) {
        r_.messages.push_back(EncodeMessage{false, at, std::move(text)});
        return false;
    }
    bool failWith(const EncodeMessage& m) {
        r_.messages.push_back(m);
        return false;
    }
    bool bad(const SourcePos* at = nullptr) { return fail(at, "Bad DSP instruction"); }
    void warn(const SourcePos* at, std::string text) {
        r_.messages.push_back(EncodeMessage{true, at, std::move(text)});
    }

    // Stamps the word with the target's current source place and truncates flags to 8 bits. The
    // returned pointer lets the caller add fixups before the next emit.
    t_codeword* emit(uint32_t value, uint32_t flags = 0) {
        t_codeword w;
        w.value = value;
        w.flags = uint8_t(flags);
        w.setPlace(t_.files.place(t_.place));
        t_.words.push_back(std::move(w));
        return &t_.words.back();
    }

    // Tries bank 1, then bank 2, then bank 3; bank 3 is never tried on variant 1. The first bank
    // that knows the kind wins.
    std::optional<Reg> resolve(int kind) const {
        if (isa::bank1Index(kind) >= 0)
            return Reg{kind, 1, isa::bank1Index(kind)};
        if (isa::bank2Index(kind) >= 0)
            return Reg{kind, 2, isa::bank2Index(kind)};
        if (t_.variant != 1 && isa::bank3Index(kind) >= 0)
            return Reg{kind, 3, isa::bank3Index(kind)};
        return std::nullopt;
    }
    // The statement reader passes only kinds that resolve, so a failure here is an internal fault.
    Reg mustResolve(int kind) const {
        auto r = resolve(kind);
        if (!r)
            DORASM_INTERNAL("Fault condition detected");
        return *r;
    }

    // Words whose effect on the flags the carry and overflow warning does
    // not follow: the stack opcode's and, but on VX3-MM, the subtractions'.
    bool flagsNotFollowed(int op) const {
        const isa::OpForm f = isa::formOf(op, isa::TypeA);
        return f == isa::OpForm::Stack || (f == isa::OpForm::AddSub && (op & op::Subtract) && t_.variant != 1);
    }

    // False after refusing an rMAC part as the operand `kind` (named by `node`).
    bool refuseRmacPart(const t_tree* node, int kind) {
        // Returns true when the kind is not an rMAC part. Otherwise the message names the register
        // as written when a node is given, and the kind's spelling when not.
        if (!isRmacPart(kind))
            return true;
        return fail(
            node ? &node->pos : nullptr,
            format("%s is not allowed here", node ? registerText(*node).c_str() : std::string(spelling(kind)).c_str()));
    }

    // RegC and RegA of a record: registers resolved in their banks, or the
    // fields given as numbers.  False after refusing an rMAC part.
    bool resolveCA(const Instruction& in, Reg& c, Reg& ra) {
        // A numeric RegA field skips both the rMAC check and the bank lookup: RegA is the field
        // itself, and RegC keeps its kind but takes fieldC as its index.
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

    bool encodeTypeA(const Instruction& in) {
        const int op = in.op;
        // A type A word has one access slot, offered only on generator 1 (ag2Ok is false) and only
        // with a register increment.
        if (in.accesses.size() > 1)
            return fail(in.accesses[1].pos, "Too many memory access expressions for type A opcode");
        uint8_t acc = 0;
        if (!in.accesses.empty()) {
            EncodeMessage why;
            auto code = accessCode(in.accesses[0], true, false, &why);
            if (!code)
                return failWith(why);
            if (code->constant)
                return fail(in.accesses[0].pos, "Unable to have constant memory access increment");
            acc = code->byte;
        }
        Reg c, ra, rb = mustResolve(in.b.kind);
        if (!resolveCA(in, c, ra))
            return false;
        // The word is marked as leaving the flags alone when some, but not all, operands are
        // missing, or when the destination is in bank 2. No mark is set when fields are numeric or
        // the opcode's flags are not followed.
        if (in.fieldA < 0 && !flagsNotFollowed(op)) {
            bool allNull = c.kind == Null && ra.kind == Null && rb.kind == Null;
            if (!allNull && (ra.kind == Null || rb.kind == Null || c.bank == 2))
                r_.flagsUnchanged = true;
        }
        emit(isa::wordA(op, c.index, ra.index, acc, rb.index, in.condition));
        return true;
    }

    bool encodeTypeC(const Instruction& in) {
        const int op = in.op;
        if (in.accesses.size() > 2)
            return fail(in.accesses[2].pos, "Too many memory access expressions for type C opcode");
        uint8_t ag1 = 0, ag2 = 0;
        bool ag1Free = true, ag2Free = true;
        std::optional<bool> constant;
        // Each access claims its generator, so a second access on the same generator is refused by
        // accessCode, which is then told that generator is no longer free.
        for (const ParallelAccess& e : in.accesses) {
            EncodeMessage why;
            auto code = accessCode(e, ag1Free, ag2Free, &why);
            if (!code)
                return failWith(why);
            // Register and constant increments cannot be mixed in one word; the message describes
            // the later access's kind.
            if (constant && *constant != code->constant)
                return fail(e.pos, code->constant ? "Unable to have constant memory access increment"
                                                  : "Unable to have register memory access increment");
            constant = code->constant;
            if (code->ag1)
                ag1 = code->byte, ag1Free = false;
            else
                ag2 = code->byte, ag2Free = false;
        }
        // With no accesses or constant increments the word is C3, and with register increments it
        // is C2. For example, two accesses using M0 and M1 give C2.
        int type = (!constant || *constant) ? isa::TypeC3 : isa::TypeC2;
        Reg c, ra;
        if (!resolveCA(in, c, ra))
            return false;
        if (in.fieldA < 0 && !flagsNotFollowed(op)) {
            // Missing RegA with a destination present, or RegA present with a missing or bank-2
            // destination, marks the word as leaving the flags unchanged.
            if ((ra.kind == Null && c.kind != Null) || (ra.kind != Null && (c.kind == Null || c.bank == 2)))
                r_.flagsUnchanged = true;
        }
        emit(isa::wordC(op, type, c.index, ra.index, ag1, ag2));
        return true;
    }

    // A type B word has no room for accesses or a condition. Accesses are reported first, at the
    // first access's position.
    bool refuseAccessAndCondition(const Instruction& in) {
        if (!in.accesses.empty())
            return fail(in.accesses[0].pos, "Too many memory access expressions for type B opcode");
        if (in.condition != kTrue)
            return fail(nullptr, "Condition code is illegal in type B opcode");
        return true;
    }

    // The same record in another form (the zero rule's).
    bool again(const Instruction& in, int op, WordForm form, Operand c, Operand a, int condition) {
        // Only op, form, c, a, condition, accesses and memoryWrite carry over. RegB, k, the
        // numeric fields and the mode take their defaults, so the new record must not need them.
        Instruction other;
        other.op = op;
        other.form = form;
        other.c = c;
        other.a = a;
        other.condition = condition;
        other.accesses = in.accesses;
        other.memoryWrite = in.memoryWrite;
        return encode(other);
    }

    bool encodeTypeB(const Instruction& in) {
        const int op = in.op, regA = in.a.kind, regC = in.c.kind, condition = in.condition;
        const BMode mode = in.mode;
        // A K16 given as a number was already checked by the reader: one word is made, with no
        // PREFIX word and no fixup.
        if (in.k16 >= 0) {
            if (!refuseAccessAndCondition(in))
                return false;
            emit(isa::wordB(op, in.fieldC >= 0 ? in.fieldC : mustResolve(regC).index,
                            in.fieldA >= 0 ? in.fieldA : mustResolve(regA).index, uint16_t(in.k16)));
            return true;
        }
        t_tree& k = *in.k;
        std::optional<Reg> cReg;
        // cReg stays empty for a numeric RegC field, so cBank2 and destBank1 are then false.
        if (in.fieldC < 0)
            cReg = resolve(regC);
        bool cBank2 = cReg && cReg->bank == 2;
        const isa::OpForm formB = isa::formOf(op, isa::TypeB);
        if (!flagsNotFollowed(op) && (regA == Null || cBank2))
            r_.flagsUnchanged = true;
        // A leaf (most constants) holds a register or nothing to refuse.
        if (k.isOperand() ? k.isRegister()
                          : containsKind(k, Carry) || containsKind(k, Borrow) || containsRegister(k) ||
                                containsMemory(k) || findInstructionOperator(k))
            return bad(&k.pos);
        int regAIndex = in.fieldA >= 0 ? in.fieldA : mustResolve(regA).index;
        int regCIdx = in.fieldC >= 0 ? in.fieldC : 0;
        // Shift by constant.
        if (formB == isa::OpForm::Shift) {
            if (!refuseAccessAndCondition(in))
                return false;
            // The selector comes from the rMAC part RegC names. Bare Rmac uses the part given by
            // the (hi)/(lo)/(mi) modifier, and any other kind leaves 0.
            int sel = 0;
            switch (regC) {
            case Rmac0:
            case Rmac16_0: sel = isa::SelRmac0; break;
            case Rmac1:
            case Rmac12:
            case Rmac16_1: sel = isa::SelRmac12; break;
            case Rmac2: sel = isa::SelRmac2; break;
            case Rmac: sel = in.rmacPart; break;
            }
            int amount = 0;
            // A non-literal amount is encoded as 0; the fixup added after emit patches the
            // shift-amount bits later.
            bool symbolic = !k.isLiteral();
            if (!symbolic) {
                // A literal that is not a number (such as a string) fails with convertToWord's
                // message, moved to k's position.
                if (!k.isNumber()) {
                    EncodeMessage why;
                    convertToWord(k, &why);
                    why.at = &k.pos;
                    return failWith(why);
                }
                // Floats are clamped before the int64 conversion, so 1e30 becomes 63 without an
                // out-of-range cast. NaN fails `>= -63` and becomes -63.
                int64_t v = k.type == TypeInteger ? k.ival.v
                            : k.fval > 63         ? 63
                            : !(k.fval >= -63)    ? -63
                                                  : int64_t(k.fval);
                // The shifter cannot move further than 63 places, and any larger
                // amount moves every bit out just the same, so it is limited quietly.
                amount = int(v < -63 ? -63 : v > 63 ? 63 : v);
            }
            uint16_t k16 = isa::shiftConstant(sel, amount);
            auto* w = emit(isa::wordB(op, mustResolve(regC).index, regAIndex, k16));
            if (symbolic)
                w->addFixup(k, 0, isa::kShiftAmountMask, t_.fixups);
            return true;
        }
        // The rMAC-part check on RegC comes only after the shift path, because shifts name rMAC
        // parts legitimately.
        if (in.fieldC < 0 && !refuseRmacPart(in.c.node, regC))
            return false;
        if (cReg)
            regCIdx = cReg->index;
        // MAC forms ignore RegC, so its field is encoded as 0.
        if (isa::isMacForm(formB))
            regCIdx = 0;
        bool reverse = mode == BMode::Reverse;
        if (k.isLiteral()) {
            EncodeMessage why;
            WordResult conv = convertToWord(k, &why);
            // Any conversion message is recorded at k before ok is tested, so clamp warnings are
            // kept even when encoding goes on.
            if (!why.text.empty()) {
                why.at = &k.pos;
                r_.messages.push_back(why);
            }
            if (!conv.ok)
                return false;
            uint32_t v = conv.value & isa::kWordMask;
            // Reverse forms keep their constant: a conditional K LSHIFT/ASHIFT r of 0
            // would otherwise become a type A word that the reverse shifts lack.
            const bool takesZero = formB == isa::OpForm::JumpK || formB == isa::OpForm::CallK ||
                                   formB == isa::OpForm::DoK || formB == isa::OpForm::Stack;
            // A zero constant is special except for jump, call, do and stack forms, reverse forms
            // and addresses. With no accesses and no condition, the zero stays in a plain type B
            // word.
            bool zeroRule = v == 0 && !takesZero && !reverse && mode != BMode::Address;
            if (zeroRule && (!in.accesses.empty() || condition != kTrue)) {
                bool nullPlusZero = (op == op::Add || op == op::AddBanked + op::kBank2C) && regA == Null;
                // Adding zero to a missing RegA with accesses is a move. A destination outside
                // bank 2 becomes AND in type C. A bank-2 destination with exactly one generator-1
                // register-increment access becomes a banked type A add. Anything else becomes a
                // banked subtract of c from itself in type C. accessCode is called without `why`,
                // so its refusal is silent.
                if (!in.accesses.empty() && condition == kTrue && nullPlusZero) {
                    if (!cBank2)
                        return again(in, op::And, WordForm::C, in.c, {}, kTrue);
                    bool oneAg1Modify = false;
                    if (in.accesses.size() == 1) {
                        auto code = accessCode(in.accesses[0], true, false);
                        oneAg1Modify = code && !code->constant;
                    }
                    if (oneAg1Modify)
                        return again(in, op::AddBanked + op::kBank2C, WordForm::A, in.c, {}, condition);
                    return again(in, op::SubtractBanked + op::kBank2C + op::kBank2A + op::kBank2B, WordForm::C, in.c,
                                 in.c, kTrue);
                }
                // Any other zero with accesses or a condition is re-encoded as the same opcode in
                // type A, keeping the condition.
                return again(in, op, WordForm::A, in.c, in.a, condition);
            }
            if (!refuseAccessAndCondition(in))
                return false;
            uint16_t k16;
            std::optional<uint8_t> prefix;
            if (mode == BMode::Address || cBank2) {
                // Addresses and bank2 constants take no prefix: a value wider than
                // 16 bits is reported rather than cut without a word.
                if (!isa::fitsK16(v))
                    warn(&k.pos, "Expression overflow");
                k16 = uint16_t(v);
            } else {
                // splitConstant decides whether the value needs a PREFIX word and which low part
                // goes in K16.
                auto split = isa::splitConstant(op, v);
                k16 = split.k16;
                prefix = split.prefix;
            }
            // The PREFIX word goes first and carries the opcode's widening in its flags.
            if (prefix)
                emit(isa::prefixWord(*prefix), uint32_t(isa::wideningOf(op)));
            emit(isa::wordB(op, regCIdx, regAIndex, k16));
            return true;
        }
        if (!refuseAccessAndCondition(in))
            return false;
        bool destBank1 = cReg && cReg->bank == 1;
        // A PREFIX word and the word it serves share a coded expression.
        ExprCode::Ref shared = ExprCode::kNone;
        // A symbolic constant takes a PREFIX word unless it is an address, or the statement writes
        // memory with a bank-1 destination.
        if (!(mode == BMode::Address || (in.memoryWrite && destBank1))) {
            auto* p = emit(isa::kPrefixBase, uint32_t(isa::wideningOf(op)));
            p->addFixup(k, isa::kPrefixFixupShift, isa::kPrefixFixupMask, t_.fixups);
            // When the prefix's fixup is coded, the main word refers to the same code instead of
            // holding a second copy.
            if (p->fixups[0].isCoded())
                shared = p->fixups[0].code();
            r_.ampersandsToCheck = &k;
        }
        // K16 starts at zero and is filled in by the fixup.
        auto* w = emit(isa::wordB(op, regCIdx, regAIndex, 0));
        if (shared != ExprCode::kNone)
            w->addFixup(shared, 0, isa::kK16FixupMask);
        // The caller still looks at a constant whose names it checks.
        else if (in.kOwner && in.kOwner->get() == &k && !r_.ampersandsToCheck)
            w->addFixup(std::move(*in.kOwner), 0, isa::kK16FixupMask, t_.fixups);
        else
            w->addFixup(k, 0, isa::kK16FixupMask, t_.fixups);
        return true;
    }

    const EncodeTarget& t_;
    EncodeResult& r_;
};

}  // namespace

// A fresh result for each call; messages may be present even when ok is true.
EncodeResult encode(const Instruction& in, const EncodeTarget& target) {
    EncodeResult result;
    result.ok = Encoder(target, result).encode(in);
    return result;
}

}  // namespace dorasm::assembler
