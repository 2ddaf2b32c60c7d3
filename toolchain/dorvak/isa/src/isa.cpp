/*
 * Holds the register and condition name tables, the opcode table giving each 6-bit opcode its form
 * in type A, B and C words, its operator text and its constant widening, and the conversions of a
 * constant between the 16-bit K16 field, an optional PREFIX byte and a 24-bit value. The opcode
 * index is built at compile time from the table's ranges, so a lookup by opcode is one array step.
 * splitConstant and widenConstant undo each other: for any 24-bit value, widening the split gives
 * the value back.
 */
#include "dorvak/isa/isa.h"

namespace dorvak::isa {

namespace {

constexpr std::string_view kBank1[16] = {"NULL", "rMAC", "R0", "R1", "R2",  "R3",    "R4",     "R5",
                                         "R6",   "R7",   "R8", "R9", "R10", "rLink", "rFlags", "rIntLink"};
constexpr std::string_view kBank2[16] = {"I0", "I1", "I2", "I3", "I4", "I5", "I6", "I7",
                                         "M0", "M1", "M2", "M3", "L0", "L1", "L4", "L5"};
constexpr std::string_view kBank3[] = {"rMAC0",     "rMAC1",     "rMAC2",       "DoLoopStart",
                                       "DoLoopEnd", "DivResult", "DivRemainder"};
// Bank 3 holds 7 names, fewer than the 16 indices a register field can hold, so its size is
// counted and not fixed.
constexpr int kBank3Size = sizeof kBank3 / sizeof kBank3[0];

// (The names are literals, so each view's data() is a C string too.)
struct Condition {
    std::string_view listing;
    // Set for codes 2, 3 and 6 to 13.
    bool testsCarryOrOverflow;
};
constexpr Condition kConditions[16] = {
    {"EQ", false}, {"NE", false}, {"C", true},        {"NC", true},    {"NEG", false}, {"POS", false},
    {"V", true},   {"NV", true},  {"HI", true},       {"LS", true},    {"GE", true},   {"LT", true},
    {"GT", true},  {"LE", true},  {"USERDEF", false}, {"TRUE", false},
};

}  // namespace

// Any bank other than 1, 2 or 3 has size 0, so registerName finds no name in it.
int bankSize(int bank) { return bank == 3 ? kBank3Size : bank == 1 || bank == 2 ? 16 : 0; }

// An index outside the bank yields an empty view, which callers take to mean "no such register".
std::string_view registerName(int bank, int index) {
    if (index < 0 || index >= bankSize(bank))
        return {};
    return bank == 1 ? kBank1[index] : bank == 2 ? kBank2[index] : kBank3[index];
}
// Null where registerName gives no name; otherwise the literal's own NUL-terminated text.
const char* registerListing(int bank, int index) {
    const std::string_view name = registerName(bank, index);
    return name.empty() ? nullptr : name.data();
}

// The mask keeps any code in the table: code 17 reads entry 1, "NE".
std::string_view conditionName(int code) { return kConditions[code & 15].listing; }
const char* conditionListing(int code) { return conditionName(code).data(); }
bool conditionTestsCarryOrOverflow(int code) { return kConditions[code & 15].testsCarryOrOverflow; }

// Bit 7 write, bits 6-4 register, 3-2 index, 1-0 increment; each field is masked, so out-of-range
// values are cut down. Example: write, register 2, index 1, increment 3 packs to
// 0x80|0x20|0x04|0x03 = 0xA7.
uint8_t packAccess(const MemoryAccess& a) {
    return uint8_t((a.write ? 0x80 : 0) | (a.reg & 7) << 4 | (a.index & 3) << 2 | (a.increment & 3));
}
// The exact inverse of packAccess for every byte.
MemoryAccess unpackAccess(uint8_t b) { return MemoryAccess{(b & 0x80) != 0, (b >> 4) & 7, (b >> 2) & 3, b & 3}; }
// Maps increments -1, 0, 1, 2 to codes 3, 0, 1, 2; any other increment has no code and gives -1.
int constantIncrementCode(int64_t inc) {
    if (inc < -1 || inc > 2)
        return -1;
    return inc == -1 ? 3 : int(inc);
}

using F = OpForm;
using W = Widening;
// The rows cover opcodes 0 to 63 in order, each opcode exactly once. The three forms are, by the
// printers that handle them, those of type A, B and C words (opcode 54: SignDet, the divide group,
// BlkSignDet).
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
// Writes each row's number at every opcode of its range; because the ranges cover 0 to 63 without
// gaps or overlap, every entry is set once.
constexpr OpcodeIndex makeOpcodeIndex() {
    OpcodeIndex index{};
    for (int r = 0; r < kOpcodeRowCount; ++r)
        for (int opcode = kOpcodeTable[r].first; opcode <= kOpcodeTable[r].last; ++opcode)
            index.row[opcode] = uint8_t(r);
    return index;
}
}  // namespace
// Evaluated at compile time, so no lookup pays for building the index.
constexpr OpcodeIndex kOpcodeIndex = makeOpcodeIndex();
}  // namespace detail

// Only the two shift opcodes have a reversed form; any other opcode gives -1.
int reverseShiftOpcode(int opcode) {
    switch (opcode) {
    case op::LShift: return op::LShiftReverse;
    case op::AShift: return op::AShiftReverse;
    }
    return -1;
}

// Chooses whether the value fits K16 under the opcode's widening. AND (zero-extend): 0x001234
// gives K16 0x1234 alone, 0x012345 gives K16 0x2345 with prefix 0x01. Sign-extend: 0xFFFFFE fits
// as 0xFFFE, but 0x008000 needs prefix 0x00, since K16 0x8000 alone would widen to 0xFF8000.
// Fractional: 0x123400 fits as 0x1234.
K16Split splitConstant(int opcode, uint32_t v) {
    // Only 24 bits take part; higher bits are dropped before the test.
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
    // The value does not fit: K16 keeps its low 16 bits and the prefix carries bits 23-16.
    return {uint16_t(v), uint8_t(v >> 16)};
}

// A prefix byte overrides the opcode's widening: its bits become bits 23-16 beside K16 unchanged.
uint32_t widenConstant(int opcode, uint16_t k16, std::optional<uint8_t> prefix) {
    if (prefix)
        return uint32_t(*prefix) << 16 | k16;
    switch (wideningOf(opcode)) {
    case Widening::ZeroExtend: return k16;
    case Widening::Fractional: return uint32_t(k16) << 8;
    case Widening::SignExtend: break;
    }
    // Sign extension to 24 bits: K16 0x8000 becomes 0xFF8000, 0x7FFF stays 0x7FFF.
    return (k16 & 0x8000) ? 0xFF0000u | k16 : k16;
}

uint32_t prefixWord(uint8_t byte) { return kPrefixBase | byte; }

// Numbers other than 1 to 4 give "?".
const char* variantName(int variant) {
    switch (variant) {
    case 1: return "VX3-MM";
    case 2: return "VX5-MM";
    case 3: return "VX5-ROM";
    case 4: return "VX5-AMAP";
    }
    return "?";
}

}  // namespace dorvak::isa
