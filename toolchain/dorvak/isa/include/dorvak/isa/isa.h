// The Dorvak DSP instruction set: one description of the 32-bit instruction
// word (fields, register banks, condition codes, the parallel memory-access
// byte, the opcode rows and how a 16-bit constant widens), shared by the
// assembler's encoders, the linker's map, the DSP disassembler and the
// simulated chip's DSP core, so that none of them can read a word its own way.
//
// Word layout (bit 31 first): opcode 31-26, type 25-24, RegC 23-20, RegA 19-16;
// type A: memory access 15-8, RegB 7-4, condition 3-0; type B: K16 15-0;
// type C: AG1 access 15-8, AG2 access 7-0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvak::isa {

enum WordType : int { TypeA = 0, TypeB = 1, TypeC2 = 2, TypeC3 = 3 };

constexpr uint32_t kNopWord = 0x03000000;  // add, type C 3, all Null
constexpr uint32_t kPrefixOpcode = 63;
constexpr uint32_t kPrefixBase = 0xFD000000;  // opcode 63, type B
constexpr int kConditionAlways = 15;

// ---- register banks ------------------------------------------------------
// Bank1 (the default bank of RegA, RegB and RegC), bank2 (index, modify and
// length registers, chosen by B2RS bits and the stack opcode's bank select,
// implied for the fields of a memory access) and bank3 (push, pop and plook
// only, VX5-MM and later).  Banks are numbered 1 to 3.
constexpr int kBankCount = 3;
// How many registers a bank has (16, 16 and 7).
int bankSize(int bank);
// The listing spelling of a register ("NULL", "rMAC", "R0", "I0", "rMAC2",
// ...), or null when the bank has no register of that index.
const char* registerListing(int bank, int index);
// The same as a view, empty when the bank has no register of that index.
std::string_view registerName(int bank, int index);

// ---- condition codes -----------------------------------------------------
// Type A bits 3-0, or RegC of JUMP K, CALL K, RTS and RTI; 15 always.
// The listing spelling ("EQ" ... "USERDEF", "TRUE" for 15).
const char* conditionListing(int code);
std::string_view conditionName(int code);
// Whether the condition tests the carry or overflow flag.
bool conditionTestsCarryOrOverflow(int code);

// ---- memory-access byte --------------------------------------------------
struct MemoryAccess {
    bool write = false;  // M[index, increment] = register
    int reg = 0;  // bank1 index 1..7 (rMAC, r0..r5); 0 = no access
    int index = 0;  // 0..3 within the address generator
    int increment = 0;  // modify register 0..3, or constant code (0,1,2,3 = 0,1,2,-1)
};
uint8_t packAccess(const MemoryAccess& a);
MemoryAccess unpackAccess(uint8_t byte);
// Constant increment -1..2 to its two-bit code, or -1 when out of range.
int constantIncrementCode(int64_t increment);
// The constant increment a two-bit code stands for.
inline int constantIncrement(int code) { return (code & 3) == 3 ? -1 : code & 3; }

// ---- opcodes ---------------------------------------------------------------
// What an opcode means in each word type; the printers spell each form, the
// encoders choose among them.
enum class OpForm : uint8_t {
    Undefined,
    AddSub,  // opcodes 0-15: AM field, carry/borrow bit
    AddBanked,  // 16-23
    SubBanked,  // 24-31 (type B bit 0: reverse subtraction)
    Logic,  // 32-34
    Shift,  // 35-36 (type B: shift by constant)
    Multiply,  // 37-39
    MacAdd,  // 40-43
    MacSub,  // 44-47
    MacSet,  // 48-51
    Load,  // 52
    Store,  // 53
    SignDet,  // 54 type A
    DivGroup,  // 54 type B
    BlkSignDet,  // 54 type C
    JumpReg,
    JumpK,
    Rts,  // 55
    CallReg,
    CallK,
    Rti,  // 56
    Sleep,
    DoK,
    Break,  // 57
    ReverseShift,  // 58-59 type B
    Stack,  // 60
    Prefix,  // 63 type B
};

// How a 16-bit constant widens to the 24-bit operand of a type B word.
enum class Widening : int { ZeroExtend = 1, Fractional = 4, SignExtend = 8 };

struct OpcodeRow {
    int first, last;  // opcode range
    OpForm a, b, c;  // meaning in type A, B and C
    const char* op;  // operator or mnemonic the listing prints
    Widening widening;  // how the row's type B constant widens
};
extern const OpcodeRow kOpcodeTable[];
extern const int kOpcodeRowCount;
// The row of an opcode (0..63), answered inline: the encoder asks for one
// with every word it makes.
namespace detail {
struct OpcodeIndex {
    uint8_t row[64];  // built at compile time from the table
};
extern const OpcodeIndex kOpcodeIndex;
}  // namespace detail
inline const OpcodeRow* opcodeRow(int opcode) { return &kOpcodeTable[detail::kOpcodeIndex.row[opcode & 63]]; }
// What an opcode means in a word type (type C 2 and 3 alike).
inline OpForm formOf(int opcode, int type) {
    const OpcodeRow* row = opcodeRow(opcode);
    return type == 0 ? row->a : type == 1 ? row->b : row->c;
}
inline bool isMacForm(OpForm f) { return f == OpForm::MacAdd || f == OpForm::MacSub || f == OpForm::MacSet; }
inline bool isBankedForm(OpForm f) { return f == OpForm::AddBanked || f == OpForm::SubBanked; }

// Opcodes by name: the first opcode of each row of the table, and the bits
// by which an opcode of the add and subtract rows picks its form.  The
// encoders name opcodes only through these.
namespace op {
enum : int {
    Add = 0,  // 0-15: bit 3 subtracts; bits 2-1 the addressing mode; bit 0 carry or borrow
    Subtract = 8,
    AddBanked = 16,  // 16-31: bits 2, 1, 0 put RegC, RegA, RegB in bank2
    SubtractBanked = 24,  //        (type B: bit 0 subtracts from the constant)
    And = 32,
    Or = 33,
    Xor = 34,
    LShift = 35,
    AShift = 36,
    MultiplyFrac = 37,
    MultiplyInt = 38,
    MultiplyIntSat = 39,
    MacAdd = 40,  // 40-51: bits 1-0 the sign mode
    MacSubtract = 44,
    MacSet = 48,
    Load = 52,
    Store = 53,
    SignDet = 54,  // type B: the divide group, type C: BLKSIGNDET
    Divide = 54,
    Jump = 55,  // type B: jump to a constant, type C: RTS
    Rts = 55,
    Call = 56,  // type C: RTI
    Rti = 56,
    Sleep = 57,  // type B: DO, type C: BREAK
    Do = 57,
    Break = 57,
    LShiftReverse = 58,
    AShiftReverse = 59,
    Stack = 60,
    Prefix = 63,
};
// Addressing modes of the add and subtract rows.
constexpr int kMemorySecond = 2;  // the second operand is read from memory
constexpr int kMemoryFirst = 4;  // the first operand is read from memory
constexpr int kMemoryStore = 6;  // the result is written to memory
constexpr int kAddressingModeBits = 6;
constexpr int kCarry = 1;
// Bank2 bits of the banked rows, and their reverse subtraction.
constexpr int kBank2C = 4, kBank2A = 2, kBank2B = 1;
constexpr int kReverse = 1;
// RegA of the stack opcode: bit 0 pushes (else pops or looks), bits 1 and 2
// take the register from bank2 or bank3; bit 3 is never set.
constexpr int kStackPush = 1, kStackBank2 = 2, kStackBank3 = 4, kStackInvalid = 8;
}  // namespace op

// The reversed form of a shift opcode (K SHIFT r), or -1.
int reverseShiftOpcode(int opcode);

// What the divide group's K16 selects.
enum DivideSelect : uint16_t { DivideStart = 0, DivideResult = 1, DivideRemainder = 2 };

inline Widening wideningOf(int opcode) { return opcodeRow(opcode)->widening; }
// Splits a 24-bit value V for a type B opcode: K16 and, when V does not fit,
// the byte a PREFIX word must carry.
struct K16Split {
    uint16_t k16;
    std::optional<uint8_t> prefix;
};
K16Split splitConstant(int opcode, uint32_t v24);
uint32_t prefixWord(uint8_t byte);
// Whether a word is a PREFIX word: opcode 63, type B, bits 23-8 zero.
inline bool isPrefixWord(uint32_t word) { return (word & 0xFFFFFF00) == kPrefixBase; }
// The 24-bit operand of a type B word's K16 as its opcode widens it, with
// the byte of a PREFIX word before it when there is one.
uint32_t widenConstant(int opcode, uint16_t k16, std::optional<uint8_t> prefix);
// A constant resolved later (by the linker): the PREFIX word takes bits
// 23-16 (shifted down by 16), the word itself bits 15-0.
constexpr uint32_t kWordMask = 0xFFFFFF;
constexpr int kPrefixFixupShift = -16;
constexpr int64_t kPrefixFixupMask = 0xFF0000;
constexpr int64_t kK16FixupMask = 0xFFFF;
// Whether a 24-bit value fits K16 as it stands, zero- or sign-extended.
inline bool fitsK16(uint32_t v24) { return (v24 & 0xFF0000) == 0 || (v24 & 0xFF8000) == 0xFF8000; }

// Shift by constant (type B opcodes 35 and 36): K16 = select * 128 + amount,
// bits 15-10 zero.
enum ShiftSelect : int { SelMi = 0, SelLo = 1, SelHi = 2, SelRmac12 = 4, SelRmac0 = 5, SelRmac2 = 6 };
constexpr uint16_t kShiftAmountMask = 0x7F;
constexpr uint16_t kShiftConstantUnused = 0xFC00;
inline uint16_t shiftConstant(int select, int amount) { return uint16_t(select * 128 + (amount & kShiftAmountMask)); }
inline int shiftSelect(uint16_t k16) { return (k16 >> 7) & 7; }
// The signed 7-bit amount.
inline int shiftAmount(uint16_t k16) {
    const int amount = k16 & kShiftAmountMask;
    return (amount & 0x40) ? amount - 0x80 : amount;
}

// Multiply sign modes (opcodes 40-51, bits 1-0).
enum SignMode : int { ModeUU = 0, ModeUS = 1, ModeSU = 2, ModeSS = 3 };

// ---- words -----------------------------------------------------------------
inline uint32_t wordA(int op, int regC, int regA, uint8_t access, int regB, int cond) {
    return uint32_t(op) << 26 | uint32_t(regC & 15) << 20 | uint32_t(regA & 15) << 16 | uint32_t(access) << 8 |
           uint32_t(regB & 15) << 4 | uint32_t(cond & 15);
}
inline uint32_t wordB(int op, int regC, int regA, uint16_t k16) {
    return uint32_t(op) << 26 | 1u << 24 | uint32_t(regC & 15) << 20 | uint32_t(regA & 15) << 16 | k16;
}
inline uint32_t wordC(int op, int type, int regC, int regA, uint8_t ag1, uint8_t ag2) {
    return uint32_t(op) << 26 | uint32_t(type & 3) << 24 | uint32_t(regC & 15) << 20 | uint32_t(regA & 15) << 16 |
           uint32_t(ag1) << 8 | ag2;
}

// The opcode and the word type of an instruction word.
inline int opcodeOf(uint32_t word) { return int(word >> 26); }
inline int wordTypeOf(uint32_t word) { return int((word >> 24) & 3); }

// A word split into its fields (every field, whatever the type uses).
struct Fields {
    int opcode, type, regC, regA, regB, cond;
    uint8_t access1, access2;
    uint16_t k16;
};
inline Fields decode(uint32_t w) {
    return Fields{int(w >> 26), int(w >> 24) & 3, int(w >> 20) & 15, int(w >> 16) & 15, int(w >> 4) & 15,
                  int(w) & 15,  uint8_t(w >> 8),  uint8_t(w),        uint16_t(w)};
}

// A word with its row and the form its type gives it.
struct Decoded {
    Fields fields;
    const OpcodeRow* row;
    OpForm form;
};
inline Decoded decodeWord(uint32_t word) {
    const Fields f = decode(word);
    const OpcodeRow* row = opcodeRow(f.opcode);
    return {f, row, f.type == TypeA ? row->a : f.type == TypeB ? row->b : row->c};
}

// ---- chip variants -----------------------------------------------------------
// Variant 1 (VX3-MM) lacks push/pop/plook, opcodes 58/59, reverse subtraction,
// bank3, dorcode and conditional memory writes; 2 to 4 encode alike.
inline bool hasVx5Features(int variant) { return variant != 1; }
const char* variantName(int variant);

}  // namespace dorvak::isa
