#include "veksim/vekdecode.h"

#include <cstdio>

namespace veksim {

namespace {

constexpr int F = kFromWord;

int alu(AluOp op) { return static_cast<int>(op); }
int shift(ShiftOp op) { return static_cast<int>(op); }
int cond(Condition c) { return static_cast<int>(c); }
int reg(Register r) { return static_cast<int>(r); }
constexpr int kSigned = 1;
constexpr int kUnsigned = 0;

// Rows matched on the fields of the word, searched front to back: the four
// conditional branches of opcode 2 take its immediate mode, which ST never
// uses, so they come before ST.
const InstructionRow kFieldRows[] = {
    {"ST", false, 0, 0, 1, Action::StoreSpecial, reg(Register::FLAGS)},
    {"LD", false, 0, 1, 1, Action::LoadSpecial, reg(Register::FLAGS)},
    {"ST", false, 0, 0, 2, Action::StoreSpecial, reg(Register::UX)},
    {"LD", false, 0, 1, 2, Action::LoadSpecial, reg(Register::UX)},
    {"ST", false, 0, 2, 2, Action::StoreSpecial, reg(Register::XH)},
    {"LD", false, 0, 3, 2, Action::LoadSpecial, reg(Register::XH)},
    {"ST", false, 0, 0, 3, Action::StoreSpecial, reg(Register::UY)},
    {"LD", false, 0, 1, 3, Action::LoadSpecial, reg(Register::UY)},
    {"ENTER", false, 0, 2, 3, Action::Enter},
    {"LEAVE", false, 0, 3, 3, Action::Leave},
    {"LD", false, 1, F, F, Action::Load},
    {"BGT", false, 2, 0, 0, Action::Branch, cond(Condition::Greater)},
    {"BGE", false, 2, 1, 0, Action::Branch, cond(Condition::GreaterEqual)},
    {"BLE", false, 2, 2, 0, Action::Branch, cond(Condition::LessEqual)},
    {"BCZ", false, 2, 3, 0, Action::Branch, cond(Condition::CarryOrZero)},
    {"ST", false, 2, F, F, Action::Store},
    {"ADD", false, 3, F, F, Action::Alu, alu(AluOp::Add)},
    {"ADDC", false, 4, F, F, Action::Alu, alu(AluOp::AddCarry)},
    {"SUB", false, 5, F, F, Action::Alu, alu(AluOp::Sub)},
    {"SUBC", false, 6, F, F, Action::Alu, alu(AluOp::SubCarry)},
    {"NADD", false, 7, F, F, Action::Alu, alu(AluOp::NegAdd)},
    {"CMP", false, 8, F, F, Action::Alu, alu(AluOp::Compare)},
    {"SMULT", false, 9, 0, F, Action::Multiply, kSigned},
    {"SDIV", false, 9, 1, F, Action::Divide, kSigned},
    {"TST", false, 9, 2, F, Action::Test},
    {"BSR", false, 9, 3, F, Action::Call, cond(Condition::Always)},
    {"UMULT", true, 9, 0, F, Action::Multiply, kUnsigned},
    {"UDIV", true, 9, 1, F, Action::Divide, kUnsigned},
    {"ASL", false, 10, 0, F, Action::Shift, shift(ShiftOp::Left)},
    {"ASR", false, 10, 1, F, Action::Shift, shift(ShiftOp::RightArithmetic)},
    {"LSR", true, 10, 1, F, Action::Shift, shift(ShiftOp::RightLogical)},
    {"ROL", false, 10, 2, F, Action::Shift, shift(ShiftOp::RotateLeft)},
    {"ROR", false, 10, 3, F, Action::Shift, shift(ShiftOp::RotateRight)},
    {"OR", false, 11, F, F, Action::Alu, alu(AluOp::Or)},
    {"AND", false, 12, F, F, Action::Alu, alu(AluOp::And)},
    {"XOR", false, 13, F, F, Action::Alu, alu(AluOp::Xor)},
    {"BRA", false, 14, 0, F, Action::Branch, cond(Condition::Always)},
    {"BLT", false, 14, 1, F, Action::Branch, cond(Condition::Less)},
    {"BPL", false, 14, 2, F, Action::Branch, cond(Condition::Plus)},
    {"BMI", false, 14, 3, F, Action::Branch, cond(Condition::Minus)},
    {"BNE", false, 15, 0, F, Action::Branch, cond(Condition::NotEqual)},
    {"BEQ", false, 15, 1, F, Action::Branch, cond(Condition::Equal)},
    {"BCC", false, 15, 2, F, Action::Branch, cond(Condition::CarryClear)},
    {"BCS", false, 15, 3, F, Action::Branch, cond(Condition::CarrySet)},
};

// RTS is the word of "BRA 0,X": a return jumps to the link that BSR left in X.
const ExactWordRow kExactWordRows[] = {
    {0x0000, {"NOP", false, 0, 0, 0, Action::Nop}},
    {0x0004, {"BRK", false, 0, 1, 0, Action::Break}},
    {0x0008, {"SLEEP", false, 0, 2, 0, Action::Sleep}},
    {0x000C, {"GORSE", false, 0, 3, 0, Action::Unsimulated}},
    {0x00E2, {"RTS", false, 14, 0, 2, Action::Branch, cond(Condition::Always)}},
    {0xFF09, {"VX", false, 0, 2, 1, Action::Unsimulated}},
    {0xFE09, {"BRXL", false, 0, 2, 1, Action::BranchLong}},
    {0xFD09, {"VX2", false, 0, 2, 1, Action::Unsimulated}},
};

// PRINT: 0x8009 OR register code << 12 OR format << 8.
const InstructionRow kPrintRow = {"PRINT", false, 0, 2, 1, Action::Print};
constexpr uint16_t kEscapeWord = 0x0009;
constexpr int kMaxPrefixWords = 2;

bool isPrefixWord(uint16_t w) { return (w & 0xFF) == 0; }

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
    return text;
}

DecodedInstruction fail(DecodedInstruction d, const std::string& why) {
    d.row = nullptr;
    d.error = why;
    return d;
}

}  // namespace

std::span<const InstructionRow> fieldRows() { return kFieldRows; }
std::span<const ExactWordRow> exactWordRows() { return kExactWordRows; }
const InstructionRow& printRow() { return kPrintRow; }

namespace {

// The escape word, prefix words and instruction word from an address.
DecodedInstruction decodeWords(const CodeFetch& fetch, uint32_t address) {
    DecodedInstruction d;
    d.address = address;
    d.wordAddress = address;
    const std::optional<uint16_t> first = fetch(address);
    if (!first)
        return fail(d, "no code at " + hex(address, 4));

    uint32_t at = address;
    const bool escaped = *first == kEscapeWord;
    if (escaped)
        ++at;

    // Prefix words: each shifts what came before up by eight bits.
    int32_t upper = 0;
    std::optional<uint16_t> w = fetch(at);
    while (w && isPrefixWord(*w)) {
        if (d.prefixWords == kMaxPrefixWords)
            return fail(d, "more than two prefix words at " + hex(address, 4));
        upper = static_cast<int32_t>(static_cast<uint32_t>(upper) << 8) + static_cast<int16_t>(*w);
        ++d.prefixWords;
        w = fetch(++at);
    }
    d.wordAddress = at;
    d.length = at - address + 1;
    if (!w)
        return fail(d, "no instruction after the word at " + hex(address, 4));
    d.word = *w;
    if (d.word == kEscapeWord)
        return fail(d, "escape word in the wrong place at " + hex(at, 4));
    d.operand = upper + static_cast<int8_t>(d.word >> 8);

    const auto undefined = [&] {
        return fail(
            d, "undefined instruction " + std::string(escaped ? "0x0009 " : "") + hex(d.word, 4) + " at " + hex(at, 4));
    };

    if (!escaped && d.prefixWords == 0)
        for (const ExactWordRow& exact : kExactWordRows)
            if (exact.word == d.word) {
                d.row = &exact.row;
                d.operand = 0;
                d.mode = exact.row.low;
                return d;
            }

    if ((d.word & 0xFF) == kEscapeWord) {
        if (escaped || (d.word & 0xC000) != 0x8000)
            return undefined();
        d.row = &kPrintRow;
        d.reg = (d.word >> 12) & 3;
        d.operand = (d.word >> 8) & 0xF;
        return d;
    }

    const int op = (d.word >> 4) & 0xF, sel = (d.word >> 2) & 3, low = d.word & 3;
    for (const InstructionRow& row : kFieldRows) {
        if (row.escaped != escaped || row.op != op || (row.sel != kFromWord && row.sel != sel) ||
            (row.low != kFromWord && row.low != low))
            continue;
        d.row = &row;
        d.reg = row.sel == kFromWord ? sel : -1;
        // Fixed low bits are part of the opcode; such rows address one way.
        if (row.low == kFromWord)
            d.mode = low;
        else if (row.action == Action::LoadSpecial || row.action == Action::StoreSpecial)
            d.mode = kIndexY;
        else
            d.mode = kImmediate;
        return d;
    }
    return undefined();
}

bool isExactWord(uint16_t word) {
    for (const ExactWordRow& exact : kExactWordRows)
        if (exact.word == word)
            return true;
    return false;
}

bool isBranchRow(const InstructionRow& row) { return row.action == Action::Branch || row.action == Action::Call; }

}  // namespace

DecodedInstruction decodeInstruction(const CodeFetch& fetch, uint32_t address) {
    // A zero word is a NOP, and as a leading prefix word it adds nothing to
    // the operand, so the two read alike.  Only branches are written with a
    // zero first prefix (BRA2, BRA3, and a distance just past a byte's
    // reach), so a zero word starts a branch's prefix chain and stands on
    // its own before anything else (RTS included, which would read as
    // "BRA 0,X" with a prefix).
    if (fetch(address) == std::optional<uint16_t>(0)) {
        DecodedInstruction chained = decodeWords(fetch, address);
        if (chained.valid() && chained.prefixWords > 0 && isBranchRow(*chained.row) && !isExactWord(chained.word))
            return chained;
        DecodedInstruction nop;
        nop.address = nop.wordAddress = address;
        nop.row = &kExactWordRows[0].row;
        nop.length = 1;
        return nop;
    }
    return decodeWords(fetch, address);
}

const char* registerName(Register r) {
    static const char* const names[] = {"AH", "AL", "X", "Y", "XH", "UX", "UY", "FLAGS"};
    return names[static_cast<int>(r)];
}

}  // namespace veksim
