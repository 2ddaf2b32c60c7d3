// The assembler's names for the instruction set: which keyword is which
// register, condition and operator.
#include "dorasm/asm/isa.h"

#include <cstdio>
#include <string>

#include "dorasm/asm/kinds.h"

namespace dorasm::isa {
using namespace asmkind;

namespace {

struct RegisterKind {
    int kind;  // phase-102 keyword kind of the source spelling
    int index;  // index in its bank
};

constexpr RegisterKind kBank1Kinds[] = {
    {Null, 0}, {Rmac, 1}, {Rmac0, 1}, {Rmac1, 1},  {Rmac2, 1},   {Rmac12, 1},    {Rmac16_0, 1}, {Rmac16_1, 1},
    {R0, 2},   {R1, 3},   {R2, 4},    {R3, 5},     {R4, 6},      {R5, 7},        {R6, 8},       {R7, 9},
    {R8, 10},  {R9, 11},  {R10, 12},  {RLink, 13}, {RFlags, 14}, {RIntLink, 15},
};
constexpr RegisterKind kBank2Kinds[] = {
    {I0, 0}, {I1, 1}, {I2, 2},  {I3, 3},  {I4, 4},  {I5, 5},  {I6, 6},  {I7, 7},
    {M0, 8}, {M1, 9}, {M2, 10}, {M3, 11}, {L0, 12}, {L1, 13}, {L4, 14}, {L5, 15},
};
constexpr RegisterKind kBank3Kinds[] = {
    {Rmac0, 0}, {Rmac16_0, 0},    {Rmac1, 1},     {Rmac12, 1},    {Rmac16_1, 1},
    {Rmac2, 2}, {DoLoopStart, 3}, {DoLoopEnd, 4}, {DivResult, 5}, {DivRemainder, 6},
};

struct ConditionKind {
    int kind, code;
};
constexpr ConditionKind kConditionKinds[] = {
    {CondZ, 0},   {CondNZ, 1},  {CondC, 2},   {CondNB, 2},  {CondNC, 3},       {CondB, 3},
    {CondNeg, 4}, {CondPos, 5}, {CondV, 6},   {CondNV, 7},  {CondHI, 8},       {CondLS, 9},
    {CondGE, 10}, {CondLT, 11}, {CondGT, 12}, {CondLE, 13}, {CondUserDef, 14}, {CondTrue, 15},
};

struct OperatorKind {
    int kind, opcode;
};
constexpr OperatorKind kOperatorKinds[] = {
    {And, op::And}, {Or, op::Or}, {Xor, op::Xor}, {LShift, op::LShift}, {AShift, op::AShift},
};

}  // namespace

namespace detail {
namespace {
constexpr BankTable makeBankTable() {
    BankTable table{};
    for (auto& bank : table.index)
        for (auto& i : bank)
            i = -1;
    for (const RegisterKind& r : kBank1Kinds)
        table.index[0][r.kind - asmkind::Module] = int8_t(r.index);
    for (const RegisterKind& r : kBank2Kinds)
        table.index[1][r.kind - asmkind::Module] = int8_t(r.index);
    for (const RegisterKind& r : kBank3Kinds)
        table.index[2][r.kind - asmkind::Module] = int8_t(r.index);
    return table;
}
}  // namespace
// Built at compile time from the bank tables.
constexpr BankTable kBankTable = makeBankTable();
}  // namespace detail

int conditionCode(int kind) {
    for (const ConditionKind& c : kConditionKinds)
        if (c.kind == kind)
            return c.code;
    return -1;
}

int operatorOpcode(int kind) {
    for (const OperatorKind& o : kOperatorKinds)
        if (o.kind == kind)
            return o.opcode;
    return -1;
}

// ---- disassembly -------------------------------------------------------------
namespace {

using F = OpForm;

// The listing spelling, "?" for an index its bank does not have.
const char* registerText(int bank, int index) {
    const char* text = registerListing(bank, index);
    return text ? text : "?";
}

std::string fmt(const char* f, auto... a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

std::string accessText(uint8_t byte, int ag, bool constantIncrement) {
    MemoryAccess a = unpackAccess(byte);
    std::string reg = registerText(1, a.reg);
    std::string inc = constantIncrement ? std::to_string(a.increment == 3 ? -1 : a.increment) : fmt("M%d", a.increment);
    std::string mem = fmt("M[I%d, %s]", a.index + (ag == 2 ? 4 : 0), inc.c_str());
    return a.write ? mem + " = " + reg : reg + " = " + mem;
}

}  // namespace

std::string disassemble(uint32_t word) {
    Fields f = decode(word);
    const OpcodeRow* row = opcodeRow(f.opcode);
    OpForm form = f.type == TypeA ? row->a : f.type == TypeB ? row->b : row->c;
    bool typeC = f.type >= TypeC2;
    auto r1 = [](int i) { return std::string(registerText(1, i)); };
    auto reg = [&](int i, bool bank2) { return std::string(registerText(bank2 ? 2 : 1, i)); };
    // The constant as the instruction widens it, so that the text assembles
    // back to the same word.
    std::string k;
    switch (wideningOf(f.opcode)) {
    case Widening::SignExtend: k = (f.k16 & 0x8000) ? fmt("-0x%X", 0x10000 - f.k16) : fmt("0x%X", f.k16); break;
    case Widening::Fractional: k = fmt("0x%X", uint32_t(f.k16) << 8); break;
    case Widening::ZeroExtend: k = fmt("0x%X", f.k16); break;
    }
    // A statement led by its keyword (jump, call, sleep, ...) takes its
    // parallel accesses without a comma.
    const bool keywordLed = form == F::JumpReg || form == F::CallReg || form == F::JumpK || form == F::CallK ||
                            form == F::Sleep || form == F::Break;
    const char* firstSeparator = keywordLed ? " " : ", ";
    std::string text;
    switch (form) {
    case F::Undefined: return fmt("UNDEFINED(0x%08X)", word);
    case F::Prefix: return fmt("PREFIX(0x%X)", f.k16 & 0xFF);
    case F::AddSub: {
        const char* op = (f.opcode & 8) ? "-" : "+";
        std::string cb = (f.opcode & 1) ? ((f.opcode & 8) ? " - borrow" : " + carry") : "";
        int am = f.opcode & 6;
        std::string c = r1(f.regC), a = r1(f.regA), b = f.type == TypeB ? k : r1(typeC ? f.regA : f.regB);
        if (typeC)
            a = c;
        switch (am) {
        case 0: text = c + " = " + a + " " + op + " " + b; break;
        case 2: text = c + " = " + a + " " + op + " M[" + b + "]"; break;
        case 4: text = c + " = M[" + a + "] " + op + " " + b; break;
        case 6:
            text = f.type == TypeB ? "M[" + k + "] = " + c + " " + op + " " + r1(f.regA)
                                   : "M[" + c + "] = " + a + " " + op + " " + b;
            break;
        }
        text += cb;
        break;
    }
    case F::AddBanked:
    case F::SubBanked: {
        int bits = f.opcode & 7;
        const char* op = form == F::AddBanked ? "+" : "-";
        if (f.type == TypeB) {
            std::string c = reg(f.regC, bits & 4), a = reg(f.regA, bits & 2);
            text = (form == F::SubBanked && (bits & 1)) ? c + " = " + k + " - " + a
                                                        : c + " = " + a + " " + op + " " + k;
        } else if (typeC) {
            std::string c = reg(f.regC, bits & 4);
            text = c + " = " + c + " " + op + " " + reg(f.regA, bits & 1);
        } else {
            text = reg(f.regC, bits & 4) + " = " + reg(f.regA, bits & 2) + " " + op + " " + reg(f.regB, bits & 1);
        }
        break;
    }
    case F::Logic:
    case F::Multiply: {
        std::string op = form == F::Logic ? std::string(" ") + row->op + " " : " * ";
        std::string tail = form == F::Multiply ? std::string(" ") + row->op : "";
        if (f.type == TypeB)
            text = r1(f.regC) + " = " + r1(f.regA) + op + k + tail;
        else if (typeC)
            text = r1(f.regC) + " = " + r1(f.regC) + op + r1(f.regA) + tail;
        else
            text = r1(f.regC) + " = " + r1(f.regA) + op + r1(f.regB) + tail;
        break;
    }
    case F::Shift: {
        if (f.type == TypeB) {
            int sel = (f.k16 >> 7) & 7;
            int amount = f.k16 & kShiftAmountMask;
            if (amount & 0x40)
                amount -= 0x80;
            std::string dest = r1(f.regC), tail;
            if (f.regC == 1) {
                switch (sel) {
                case SelRmac12: dest = "rMAC12"; break;
                case SelRmac0: dest = "rMAC0"; break;
                case SelRmac2: dest = "rMAC2"; break;
                case SelHi: tail = " (hi)"; break;
                case SelLo: tail = " (lo)"; break;
                case SelMi: tail = " (mi)"; break;
                }
            }
            text = dest + " = " + r1(f.regA) + " " + row->op + " " + std::to_string(amount) + tail;
        } else if (typeC) {
            text = r1(f.regC) + " = " + r1(f.regC) + " " + row->op + " " + r1(f.regA);
        } else {
            text = r1(f.regC) + " = " + r1(f.regA) + " " + row->op + " " + r1(f.regB);
        }
        break;
    }
    case F::MacAdd:
    case F::MacSub:
    case F::MacSet: {
        static const char* modes[] = {"(UU)", "(US)", "(SU)", "(SS)"};
        std::string x, y;
        if (f.type == TypeB)
            x = r1(f.regA), y = k;
        else if (typeC)
            x = r1(f.regC), y = r1(f.regA);
        else
            x = r1(f.regA), y = r1(f.regB);
        std::string pre = form == F::MacAdd ? "rMAC + " : form == F::MacSub ? "rMAC - " : "";
        text = "rMAC = " + pre + x + " * " + y + " " + modes[f.opcode & 3];
        break;
    }
    case F::Load:
        if (f.type == TypeB)
            text = r1(f.regC) + " = M[" + r1(f.regA) + " + " + k + "]";
        else if (typeC)
            text = r1(f.regC) + " = M[" + r1(f.regC) + " + " + r1(f.regA) + "]";
        else
            text = r1(f.regC) + " = M[" + r1(f.regA) + " + " + r1(f.regB) + "]";
        break;
    case F::Store:
        text = (f.type == TypeB ? "M[" + r1(f.regA) + " + " + k + "]" : "M[" + r1(f.regA) + " + " + r1(f.regB) + "]") +
               " = " + r1(f.regC);
        break;
    case F::SignDet: text = r1(f.regC) + " = SIGNDET " + r1(f.regA); break;
    case F::BlkSignDet: text = r1(f.regC) + " = BLKSIGNDET " + r1(f.regA); break;
    case F::DivGroup:
        if (f.k16 == 0)
            text = "Div = rMAC / " + r1(f.regA);
        else if (f.k16 == 1)
            text = r1(f.regC) + " = DivResult";
        else if (f.k16 == 2)
            text = r1(f.regC) + " = DivRemainder";
        else
            return fmt("UNDEFINED(0x%08X)", word);
        return text;
    case F::JumpReg: text = "JUMP " + r1(f.regA); break;
    case F::CallReg: text = "CALL " + r1(f.regA); break;
    case F::JumpK:
    case F::CallK:
    case F::Rts:
    case F::Rti: {
        const char* name = form == F::JumpK ? "JUMP " : form == F::CallK ? "CALL " : form == F::Rts ? "RTS" : "RTI";
        std::string t = name + (f.type == TypeB ? k : std::string());
        if (f.regC != kConditionAlways)
            t = std::string("if ") + conditionListing(f.regC) + " " + t;
        text = t;
        if (typeC)
            break;
        return text;
    }
    case F::Sleep: text = "SLEEP"; break;
    case F::DoK: return "DO " + k;
    case F::Break: text = "BREAK"; break;
    case F::ReverseShift: return r1(f.regC) + " = " + k + " " + row->op + " " + r1(f.regA);
    case F::Stack: {
        int sel = f.regA;
        int bank = (sel & op::kStackBank3) ? 3 : (sel & op::kStackBank2) ? 2 : 1;
        std::string r = registerText(bank, f.regC);
        if (f.type == TypeB)
            return (sel & op::kStackPush) ? "PUSH " + r + " + " + k : r + " = PLOOK " + k;
        text = std::string((sel & op::kStackPush) ? "PUSH " : "POP ") + r;
        break;
    }
    }
    // Condition and parallel accesses.
    if (f.type == TypeA) {
        if (f.access1)
            text += firstSeparator + accessText(f.access1, 1, false);
        if (f.cond != kConditionAlways)
            text = std::string("if ") + conditionListing(f.cond) + " " + text;
    } else if (typeC) {
        bool constant = f.type == TypeC3;
        if (f.access1)
            text += firstSeparator + accessText(f.access1, 1, constant);
        if (f.access2)
            text += (f.access1 ? ", " : firstSeparator) + accessText(f.access2, 2, constant);
    }
    return text;
}

}  // namespace dorasm::isa
