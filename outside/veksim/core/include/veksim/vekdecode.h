#pragma once
// The Vek instruction set as the core decodes it: one table row per
// instruction, matched against the fields of the instruction word, and the
// decoder that turns the words at a code address (escape word, prefix
// words, instruction word) into one instruction.
//
// Instruction word: bits 15..8 operand byte, 7..4 opcode, 3..2 selector,
// 1..0 mode.  Prefix words (low byte 0) carry the operand's upper bits; the
// escape word 0x0009 in front selects the unsigned multiply, unsigned divide
// and logical right shift.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace veksim {

// What an instruction does; the machine's executor switches on it.
enum class Action {
    Nop,
    Load,
    Store,
    LoadSpecial,
    StoreSpecial,
    Alu,
    Shift,
    Multiply,
    Divide,
    Test,
    Enter,
    Leave,
    Branch,
    Call,
    BranchLong,
    Print,
    Break,
    Sleep,
    Unsimulated,
};

enum class AluOp { Add, AddCarry, Sub, SubCarry, NegAdd, Compare, And, Or, Xor };
enum class ShiftOp { Left, RightArithmetic, RightLogical, RotateLeft, RotateRight };
enum class Condition {
    Always,
    CarryClear,
    CarrySet,
    Equal,
    NotEqual,
    Minus,
    Plus,
    Less,
    Greater,
    GreaterEqual,
    LessEqual,
    CarryOrZero
};

// Register codes as the instruction word's selector holds them, then the
// special registers that only LD and ST reach.
enum class Register { AH = 0, AL = 1, X = 2, Y = 3, XH, UX, UY, FLAGS };

inline constexpr int kFromWord = -1;  // a row field taken from the word (register or mode)

// One row of the instruction table.
struct InstructionRow {
    const char* mnemonic;
    bool escaped;  // needs the escape word in front
    int op;  // bits 7..4
    int sel;  // bits 3..2, or kFromWord: the register code
    int low;  // bits 1..0, or kFromWord: the addressing mode
    Action action;
    int detail = 0;  // AluOp, ShiftOp, Condition or Register by action; signedness for multiply/divide
};

// Rows matched on a whole word (no escape, no prefix): NOP, BRK, SLEEP,
// GORSE, RTS, VX, BRXL, VX2.
struct ExactWordRow {
    uint16_t word;
    InstructionRow row;
};

std::span<const InstructionRow> fieldRows();
std::span<const ExactWordRow> exactWordRows();
const InstructionRow& printRow();

// Addressing modes.
enum Mode : int { kImmediate = 0, kDirect = 1, kIndexX = 2, kIndexY = 3 };

struct DecodedInstruction {
    const InstructionRow* row = nullptr;  // null when the words are no instruction
    uint32_t address = 0;  // of the first word (escape or prefix words included)
    uint32_t wordAddress = 0;  // of the instruction word itself
    uint32_t length = 0;  // words taken
    uint16_t word = 0;  // the instruction word
    int32_t operand = 0;  // operand byte (signed) with the prefix words' part added
    int reg = -1;  // register code from the selector, -1 when the row fixes it
    int mode = kImmediate;
    int prefixWords = 0;
    std::string error;  // why the words are no instruction

    bool valid() const { return row != nullptr; }
    std::string mnemonic() const { return row ? row->mnemonic : std::string(); }
};

// A code word, or nothing where no code is loaded.
using CodeFetch = std::function<std::optional<uint16_t>(uint32_t address)>;

DecodedInstruction decodeInstruction(const CodeFetch& fetch, uint32_t address);

// Register and addressing-mode names for messages and listings.
const char* registerName(Register r);

}  // namespace veksim
