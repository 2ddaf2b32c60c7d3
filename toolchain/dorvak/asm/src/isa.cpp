#include "dorasm/asm/isa.h"

#include <cstdio>

#include "dorasm/asm/kinds.h"

namespace dorasm::isa {
using namespace asmkind;

constexpr RegisterName kBank1[] = {
    {Null, 0, "NULL"},      {Rmac, 1, "rMAC"},
    {Rmac0, 1, "rMAC"},     {Rmac1, 1, "rMAC"},
    {Rmac2, 1, "rMAC"},     {Rmac12, 1, "rMAC"},
    {Rmac16_0, 1, "rMAC"},  {Rmac16_1, 1, "rMAC"},
    {R0, 2, "R0"},          {R1, 3, "R1"},
    {R2, 4, "R2"},          {R3, 5, "R3"},
    {R4, 6, "R4"},          {R5, 7, "R5"},
    {R6, 8, "R6"},          {R7, 9, "R7"},
    {R8, 10, "R8"},         {R9, 11, "R9"},
    {R10, 12, "R10"},       {RLink, 13, "rLink"},
    {RFlags, 14, "rFlags"}, {RIntLink, 15, "rIntLink"},
};
constexpr int kBank1Count = sizeof kBank1 / sizeof kBank1[0];

constexpr RegisterName kBank2[] = {
    {I0, 0, "I0"},  {I1, 1, "I1"},  {I2, 2, "I2"},  {I3, 3, "I3"},  {I4, 4, "I4"},  {I5, 5, "I5"},
    {I6, 6, "I6"},  {I7, 7, "I7"},  {M0, 8, "M0"},  {M1, 9, "M1"},  {M2, 10, "M2"}, {M3, 11, "M3"},
    {L0, 12, "L0"}, {L1, 13, "L1"}, {L4, 14, "L4"}, {L5, 15, "L5"},
};
constexpr int kBank2Count = sizeof kBank2 / sizeof kBank2[0];

constexpr RegisterName kBank3[] = {
    {Rmac0, 0, "rMAC0"},
    {Rmac16_0, 0, "rMAC0"},
    {Rmac1, 1, "rMAC1"},
    {Rmac12, 1, "rMAC1"},
    {Rmac16_1, 1, "rMAC1"},
    {Rmac2, 2, "rMAC2"},
    {DoLoopStart, 3, "DoLoopStart"},
    {DoLoopEnd, 4, "DoLoopEnd"},
    {DivResult, 5, "DivResult"},
    {DivRemainder, 6, "DivRemainder"},
};
constexpr int kBank3Count = sizeof kBank3 / sizeof kBank3[0];

namespace detail {
namespace {
constexpr BankTable makeBankTable() {
    BankTable table{};
    for (auto& bank : table.index)
        for (auto& i : bank)
            i = -1;
    for (int i = 0; i < kBank1Count; ++i)
        table.index[0][kBank1[i].kind - asmkind::Module] = int8_t(kBank1[i].index);
    for (int i = 0; i < kBank2Count; ++i)
        table.index[1][kBank2[i].kind - asmkind::Module] = int8_t(kBank2[i].index);
    for (int i = 0; i < kBank3Count; ++i)
        table.index[2][kBank3[i].kind - asmkind::Module] = int8_t(kBank3[i].index);
    return table;
}
}  // namespace
// Built at compile time from the bank tables.
constexpr BankTable kBankTable = makeBankTable();
}  // namespace detail

const char* registerListing(int bank, int index) {
    const RegisterName* table = bank == 1 ? kBank1 : bank == 2 ? kBank2 : kBank3;
    int count = bank == 1 ? kBank1Count : bank == 2 ? kBank2Count : kBank3Count;
    for (int i = 0; i < count; ++i)
        if (table[i].index == index)
            return table[i].listing;
    return "?";
}

const ConditionCode kConditions[] = {
    {0, CondZ, "EQ", false},
    {1, CondNZ, "NE", false},
    {2, CondC, "C", true},
    {2, CondNB, "C", true},
    {3, CondNC, "NC", true},
    {3, CondB, "NC", true},
    {4, CondNeg, "NEG", false},
    {5, CondPos, "POS", false},
    {6, CondV, "V", true},
    {7, CondNV, "NV", true},
    {8, CondHI, "HI", true},
    {9, CondLS, "LS", true},
    {10, CondGE, "GE", true},
    {11, CondLT, "LT", true},
    {12, CondGT, "GT", true},
    {13, CondLE, "LE", true},
    {14, CondUserDef, "USERDEF", false},
    {15, CondTrue, "TRUE", false},
};
const int kConditionCount = sizeof kConditions / sizeof kConditions[0];

int conditionCode(int kind) {
    for (int i = 0; i < kConditionCount; ++i)
        if (kConditions[i].kind == kind)
            return kConditions[i].code;
    return -1;
}
bool conditionTestsCarryOrOverflow(int code) {
    for (int i = 0; i < kConditionCount; ++i)
        if (kConditions[i].code == code)
            return kConditions[i].testsCarryOrOverflow;
    return false;
}
const char* conditionListing(int code) {
    for (int i = 0; i < kConditionCount; ++i)
        if (kConditions[i].code == code)
            return kConditions[i].listing;
    return "?";
}

uint8_t packAccess(const MemoryAccess& a) {
    return uint8_t((a.write ? 0x80 : 0) | (a.reg & 7) << 4 | (a.index & 3) << 2 | (a.increment & 3));
}
MemoryAccess unpackAccess(uint8_t b) { return MemoryAccess{(b & 0x80) != 0, (b >> 4) & 7, (b >> 2) & 3, b & 3}; }
int constantIncrementCode(int64_t inc) {
    if (inc < -1 || inc > 2)
        return -1;
    return inc == -1 ? 3 : int(inc);
}

using F = OpForm;
using W = Widening;
constexpr OpcodeRow kOpcodeTable[] = {
    {0, 15, F::AddSub, F::AddSub, F::AddSub, "+", W::SignExtend},
    {16, 23, F::AddBanked, F::AddBanked, F::AddBanked, "+", W::SignExtend},
    {24, 31, F::SubBanked, F::SubBanked, F::SubBanked, "-", W::SignExtend},
    {32, 32, F::Logic, F::Logic, F::Logic, "AND", W::ZeroExtend},
    {33, 33, F::Logic, F::Logic, F::Logic, "OR", W::ZeroExtend},
    {34, 34, F::Logic, F::Logic, F::Logic, "XOR", W::ZeroExtend},
    {35, 35, F::Shift, F::Shift, F::Shift, "LSHIFT", W::SignExtend},
    {36, 36, F::Shift, F::Shift, F::Shift, "ASHIFT", W::SignExtend},
    {37, 37, F::Multiply, F::Multiply, F::Multiply, "(frac)", W::Fractional},
    {38, 38, F::Multiply, F::Multiply, F::Multiply, "(int)", W::SignExtend},
    {39, 39, F::Multiply, F::Multiply, F::Multiply, "(int) (sat)", W::SignExtend},
    {40, 43, F::MacAdd, F::MacAdd, F::MacAdd, "+", W::Fractional},
    {44, 47, F::MacSub, F::MacSub, F::MacSub, "-", W::Fractional},
    {48, 51, F::MacSet, F::MacSet, F::MacSet, "", W::Fractional},
    {52, 52, F::Load, F::Load, F::Load, "M", W::SignExtend},
    {53, 53, F::Store, F::Store, F::Undefined, "M", W::SignExtend},
    {54, 54, F::SignDet, F::DivGroup, F::BlkSignDet, "SIGNDET", W::SignExtend},
    {55, 55, F::JumpReg, F::JumpK, F::Rts, "JUMP", W::SignExtend},
    {56, 56, F::CallReg, F::CallK, F::Rti, "CALL", W::SignExtend},
    {57, 57, F::Sleep, F::DoK, F::Break, "SLEEP", W::SignExtend},
    {58, 58, F::Undefined, F::ReverseShift, F::Undefined, "LSHIFT", W::SignExtend},
    {59, 59, F::Undefined, F::ReverseShift, F::Undefined, "ASHIFT", W::SignExtend},
    {60, 60, F::Stack, F::Stack, F::Stack, "PUSH", W::SignExtend},
    {61, 62, F::Undefined, F::Undefined, F::Undefined, "", W::SignExtend},
    {63, 63, F::Undefined, F::Prefix, F::Undefined, "PREFIX", W::SignExtend},
};
constexpr int kOpcodeRowCount = sizeof kOpcodeTable / sizeof kOpcodeTable[0];

namespace detail {
namespace {
constexpr OpcodeIndex makeOpcodeIndex() {
    OpcodeIndex index{};
    for (int r = 0; r < kOpcodeRowCount; ++r)
        for (int opcode = kOpcodeTable[r].first; opcode <= kOpcodeTable[r].last; ++opcode)
            index.row[opcode] = uint8_t(r);
    return index;
}
}  // namespace
constexpr OpcodeIndex kOpcodeIndex = makeOpcodeIndex();
}  // namespace detail

namespace {

struct OperatorOpcode {
    int kind, opcode, reverse;
};
constexpr OperatorOpcode kOperatorOpcodes[] = {
    {And, op::And, -1},
    {Or, op::Or, -1},
    {Xor, op::Xor, -1},
    {LShift, op::LShift, op::LShiftReverse},
    {AShift, op::AShift, op::AShiftReverse},
};
}  // namespace

int operatorOpcode(int kind) {
    for (const OperatorOpcode& o : kOperatorOpcodes)
        if (o.kind == kind)
            return o.opcode;
    return -1;
}
int reverseShiftOpcode(int opcode) {
    for (const OperatorOpcode& o : kOperatorOpcodes)
        if (o.opcode == opcode)
            return o.reverse;
    return -1;
}

K16Split splitConstant(int opcode, uint32_t v) {
    v &= 0xFFFFFF;
    switch (wideningOf(opcode)) {
    case Widening::ZeroExtend:
        if ((v & 0xFF0000) == 0)
            return {uint16_t(v), std::nullopt};
        break;
    case Widening::Fractional:
        if ((v & 0xFF) == 0)
            return {uint16_t(v >> 8), std::nullopt};
        break;
    case Widening::SignExtend: {
        uint32_t top = v & 0xFF8000;
        if (top == 0 || top == 0xFF8000)
            return {uint16_t(v), std::nullopt};
        break;
    }
    }
    return {uint16_t(v), uint8_t(v >> 16)};
}

uint32_t prefixWord(uint8_t byte) { return kPrefixBase | byte; }

Fields decode(uint32_t w) {
    Fields f{};
    f.opcode = int(w >> 26);
    f.type = int(w >> 24) & 3;
    f.regC = int(w >> 20) & 15;
    f.regA = int(w >> 16) & 15;
    f.regB = int(w >> 4) & 15;
    f.cond = int(w) & 15;
    f.access1 = uint8_t(w >> 8);
    f.access2 = uint8_t(w);
    f.k16 = uint16_t(w);
    return f;
}

const char* variantName(int variant) {
    switch (variant) {
    case 1: return "VX3-MM";
    case 2: return "VX5-MM";
    case 3: return "VX5-ROM";
    case 4: return "VX5-AMAP";
    }
    return "?";
}

// ---- disassembly -------------------------------------------------------------
namespace {

std::string fmt(const char* f, auto... a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

std::string accessText(uint8_t byte, int ag, bool constantIncrement) {
    MemoryAccess a = unpackAccess(byte);
    std::string reg = registerListing(1, a.reg);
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
    auto r1 = [](int i) { return std::string(registerListing(1, i)); };
    auto reg = [&](int i, bool bank2) { return std::string(registerListing(bank2 ? 2 : 1, i)); };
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
        std::string r = registerListing(bank, f.regC);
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
