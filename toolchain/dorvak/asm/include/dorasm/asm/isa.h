// The Dorvak DSP instruction set: one description of the 32-bit instruction
// word, shared by the assembler's encoders and the disassembler.
//
// Word layout (bit 31 first): opcode 31-26, type 25-24, RegC 23-20, RegA 19-16;
// type A: memory access 15-8, RegB 7-4, condition 3-0; type B: K16 15-0;
// type C: AG1 access 15-8, AG2 access 7-0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dorasm/asm/kinds.h"

namespace dorasm::isa {

enum WordType : int { TypeA = 0, TypeB = 1, TypeC2 = 2, TypeC3 = 3 };

constexpr uint32_t kNopWord = 0x03000000;  // add, type C 3, all Null
constexpr uint32_t kPrefixOpcode = 63;
constexpr uint32_t kPrefixBase = 0xFD000000;  // opcode 63, type B
constexpr int kConditionAlways = 15;

// ---- register banks ------------------------------------------------------
struct RegisterName {
    int kind;  // phase-102 keyword kind of the source spelling
    int index;  // index in its bank
    const char* listing;  // spelling the listing prints
};

// Bank1 (default bank of RegA, RegB, RegC), bank2 (index, modify and length
// registers, selected by B2RS), bank3 (push/pop/plook only, VX5-MM and later).
// Every source spelling is one row; several spellings may share an index.
extern const RegisterName kBank1[];
extern const int kBank1Count;
extern const RegisterName kBank2[];
extern const int kBank2Count;
extern const RegisterName kBank3[];
extern const int kBank3Count;

// Index of a register word in a bank, or -1; answered inline, as the
// encoder asks for every register operand.
namespace detail {
struct BankTable {
    int8_t index[3][asmkind::String - asmkind::Module + 1];
};
extern const BankTable kBankTable;
inline int bankIndex(int bank, int kind) {
    if (kind < asmkind::Module || kind > asmkind::String)
        return -1;
    return kBankTable.index[bank][kind - asmkind::Module];
}
}  // namespace detail
inline int bank1Index(int kind) { return detail::bankIndex(0, kind); }
inline int bank2Index(int kind) { return detail::bankIndex(1, kind); }
inline int bank3Index(int kind) { return detail::bankIndex(2, kind); }

// Listing spelling of a bank index (bank 1 to 3).
const char* registerListing(int bank, int index);

// rMAC sub-registers: rmac0, rmac1, rmac2, rmac12, rmac16_0, rmac16_1.
inline bool isRmacPart(int kind) {
    namespace k = asmkind;
    return kind == k::Rmac0 || kind == k::Rmac1 || kind == k::Rmac2 || kind == k::Rmac12 || kind == k::Rmac16_0 ||
           kind == k::Rmac16_1;
}
// Any register word of bank1 or bank2 (the operands the encoders accept).
inline bool isBank12Register(int kind) { return bank1Index(kind) >= 0 || bank2Index(kind) >= 0; }

// ---- condition codes -----------------------------------------------------
struct ConditionCode {
    int code;
    int kind;  // source keyword kind (z, eq share one kind)
    const char* listing;
    bool testsCarryOrOverflow;
};
extern const ConditionCode kConditions[];
extern const int kConditionCount;
// Code of a condition keyword kind (b is 3, nb is 2), or -1.
int conditionCode(int kind);
bool conditionTestsCarryOrOverflow(int code);
const char* conditionListing(int code);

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

// ---- opcodes ---------------------------------------------------------------
// What an opcode means in each word type; the disassembler prints `pattern`
// with RegC/RegA/RegB/K substituted, the encoders use the class.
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
// take the register from bank2 or bank3.
constexpr int kStackPush = 1, kStackBank2 = 2, kStackBank3 = 4;
}  // namespace op

// The opcode of an operator of the arithmetic form (and, or, xor, lshift,
// ashift), or -1; and the reversed form of a shift opcode (K SHIFT r), or -1.
int operatorOpcode(int kind);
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
// A constant the object file resolves later: the PREFIX word takes bits
// 23-16 (shifted down by 16), the word itself bits 15-0.
constexpr uint32_t kWordMask = 0xFFFFFF;
constexpr int kPrefixFixupShift = -16;
constexpr int64_t kPrefixFixupMask = 0xFF0000;
constexpr int64_t kK16FixupMask = 0xFFFF;
// Whether a 24-bit value fits K16 as it stands, zero- or sign-extended.
inline bool fitsK16(uint32_t v24) { return (v24 & 0xFF0000) == 0 || (v24 & 0xFF8000) == 0xFF8000; }

// Shift by constant (type B opcodes 35 and 36): K16 = select * 128 + amount.
enum ShiftSelect : int { SelMi = 0, SelLo = 1, SelHi = 2, SelRmac12 = 4, SelRmac0 = 5, SelRmac2 = 6 };
constexpr uint16_t kShiftAmountMask = 0x7F;
inline uint16_t shiftConstant(int select, int amount) { return uint16_t(select * 128 + (amount & kShiftAmountMask)); }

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

struct Fields {
    int opcode, type, regC, regA, regB, cond;
    uint8_t access1, access2;
    uint16_t k16;
};
Fields decode(uint32_t word);

// One instruction word in the listing's spelling (for the map listing and
// for checking an encoding against its reading).
std::string disassemble(uint32_t word);

// ---- chip variants -----------------------------------------------------------
// Variant 1 (VX3-MM) lacks push/pop/plook, opcodes 58/59, reverse subtraction,
// bank3, dorcode and conditional memory writes; 2 to 4 encode alike.
inline bool hasVx5Features(int variant) { return variant != 1; }
const char* variantName(int variant);

}  // namespace dorasm::isa
