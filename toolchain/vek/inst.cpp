/*
 * Describes the instruction set as a table indexed by instruction code and turns items into 16-bit
 * words. FindInstruction maps a code to its row, and the class tests, Item::Size and Item::Encode
 * read the row's class, fixed fields and escape flag. An operand wider than a signed byte is
 * split: the final instruction word carries the low byte, and one or two prefix words written
 * before it carry the rest. Size must therefore count exactly the words Encode writes. Branches
 * measure an immediate operand from their own address, so their size depends on the segment start
 * passed in.
 */
#include "inst.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "rep.h"

namespace vek {

namespace {

using IC = InstClass;
// Row fields holding R or M are filled per statement by tableWord: R from the statement's register
// code, M from its addressing mode.
constexpr int R = kFieldRegister;
constexpr int M = kFieldMode;

// The instruction set, one row per instruction code from INST_FIRST_TOK.
const InstructionInfo kInstructions[] = {
    {INST_DS, "DS", IC::Data, false, 0, 0, 0, 0},
    {INST_DC, "DC", IC::Data, false, 0, 0, 0, 0},
    {INST_ADD, "ADD", IC::Register, false, 3, R, M, 0},
    {INST_ADDC, "ADDC", IC::Register, false, 4, R, M, 0},
    {INST_AND, "AND", IC::Register, false, 12, R, M, 0},
    {INST_ASL, "ASL", IC::Operand, false, 10, 0, M, 0},
    {INST_ASR, "ASR", IC::Operand, false, 10, 1, M, 0},
    {INST_VX, "VX", IC::Plain, false, 0, 0, 0, 0xFF09},
    {INST_BCC, "BCC", IC::Branch, false, 15, 2, M, 0},
    {INST_BCS, "BCS", IC::Branch, false, 15, 3, M, 0},
    {INST_BEQ, "BEQ", IC::Branch, false, 15, 1, M, 0},
    {INST_BLT, "BLT", IC::Branch, false, 14, 1, M, 0},
    {INST_BMI, "BMI", IC::Branch, false, 14, 3, M, 0},
    {INST_BNE, "BNE", IC::Branch, false, 15, 0, M, 0},
    {INST_BPL, "BPL", IC::Branch, false, 14, 2, M, 0},
    {INST_BRA, "BRA", IC::Branch, false, 14, 0, M, 0},
    {INST_BRA2, "BRA2", IC::Branch, false, 14, 0, M, 0},
    {INST_BRA3, "BRA3", IC::Branch, false, 14, 0, M, 0},
    {INST_BRK, "BRK", IC::Plain, false, 0, 0, 0, 0x0004},
    {INST_BRXL, "BRXL", IC::Plain, false, 0, 0, 0, 0xFE09},
    {INST_BSR, "BSR", IC::Branch, false, 9, 3, M, 0},
    {INST_CMP, "CMP", IC::Register, false, 8, R, M, 0},
    {INST_LD, "LD", IC::LoadStore, false, 1, R, M, 0},
    {INST_LSL, "LSL", IC::Operand, false, 10, 0, M, 0},
    {INST_LSR, "LSR", IC::Operand, true, 10, 1, M, 0},
    {INST_NADD, "NADD", IC::Register, false, 7, R, M, 0},
    {INST_NOP, "NOP", IC::Plain, false, 0, 0, 0, 0x0000},
    {INST_OR, "OR", IC::Register, false, 11, R, M, 0},
    {INST_PRINT, "PRINT", IC::Register, false, 0, R, M, 0x8009},
    {INST_ROL, "ROL", IC::Operand, false, 10, 2, M, 0},
    {INST_ROR, "ROR", IC::Operand, false, 10, 3, M, 0},
    {INST_RTI, "RTI", IC::None, false, 0, 0, 0, 0},
    {INST_RTS, "RTS", IC::Plain, false, 0, 0, 0, 0x00E2},
    {INST_SDIV, "SDIV", IC::Operand, false, 9, 1, M, 0},
    {INST_GORSE, "GORSE", IC::Plain, false, 0, 0, 0, 0x000C},
    {INST_SLEEP, "SLEEP", IC::Plain, false, 0, 0, 0, 0x0008},
    {INST_SMULT, "SMULT", IC::Operand, false, 9, 0, M, 0},
    {INST_ST, "ST", IC::LoadStore, false, 2, R, M, 0},
    {INST_SUB, "SUB", IC::Register, false, 5, R, M, 0},
    {INST_SUBC, "SUBC", IC::Register, false, 6, R, M, 0},
    {INST_TST, "TST", IC::Operand, false, 9, 2, M, 0},
    {INST_UDIV, "UDIV", IC::Operand, true, 9, 1, M, 0},
    {INST_UMULT, "UMULT", IC::Operand, true, 9, 0, M, 0},
    {INST_XOR, "XOR", IC::Register, false, 13, R, M, 0},
    {INST_ENTER, "ENTER", IC::Operand, false, 0, 2, 3, 0},
    {INST_ENTERL, "ENTERL", IC::Operand, false, 0, 2, 3, 0},
    {INST_LEAVE, "LEAVE", IC::Operand, false, 0, 3, 3, 0},
    {INST_LEAVEL, "LEAVEL", IC::Operand, false, 0, 3, 3, 0},
    {INST_VX2, "VX2", IC::Plain, false, 0, 0, 0, 0xFD09},
    {INST_BGT, "BGT", IC::Branch, false, 2, 0, 0, 0},
    {INST_BGE, "BGE", IC::Branch, false, 2, 1, 0, 0},
    {INST_BLE, "BLE", IC::Branch, false, 2, 2, 0, 0},
    {INST_BCZ, "BCZ", IC::Branch, false, 2, 3, 0, 0},
};
// Only the count is checked. FindInstruction indexes rows by code minus INST_FIRST_TOK, so the
// rows must also stay in code order, the same order as kInstructionNames in the lexer.
static_assert(sizeof kInstructions / sizeof kInstructions[0] == INST_LAST_TOK - INST_FIRST_TOK + 1);

// The row's class, or None for a code outside the table.
InstClass classOf(int code) {
    const InstructionInfo* info = FindInstruction(code);
    // RTI's row also has class None, so RTI passes none of the class tests below.
    return info ? info->cls : IC::None;
}

// Keeps the low 16 bits and reads them as signed: 0x1FFFF gives -1, 0x8000 gives -32768.
int16_t asSigned16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The instruction word of a table row with its operand byte.
uint16_t tableWord(const InstructionInfo& info, int32_t operand, int regCode, int mode) {
    // Example: ADD AL in direct mode with operand 5 has op 3, sel = RegisterCode(AL) = 1 and low =
    // mode 1, giving 0x0500 | 0x30 | 0x04 | 0x01 = 0x0535.
    const int sel = info.sel == kFieldRegister ? regCode : info.sel;
    const int low = info.low == kFieldMode ? mode : info.low;
    return PackInstructionWord(operand, info.op, sel, low);
}

}  // namespace

// Returns nullptr for codes outside the table, so callers such as classOf can pass any token code.
const InstructionInfo* FindInstruction(int code) {
    if (code < INST_FIRST_TOK || code > INST_LAST_TOK)
        return nullptr;
    return &kInstructions[code - INST_FIRST_TOK];
}

bool IsDataInstruction(int code) { return classOf(code) == IC::Data; }
// Loads and stores name a register too: they are register instructions with
// modes of their own.
bool IsRegisterInstruction(int code) { return classOf(code) == IC::Register || classOf(code) == IC::LoadStore; }
bool IsLoadStoreInstruction(int code) { return classOf(code) == IC::LoadStore; }
bool IsOperandInstruction(int code) { return classOf(code) == IC::Operand; }
bool IsPlainInstruction(int code) { return classOf(code) == IC::Plain; }
bool IsBranchInstruction(int code) { return classOf(code) == IC::Branch; }
// Only LSR, UDIV and UMULT are marked escaped. Size adds one word for them, and Encode writes
// 0x0009 before their prefixes.
bool IsEscapedInstruction(int code) {
    const InstructionInfo* info = FindInstruction(code);
    return info && info->escaped;
}

// Bits 15..8 take a's low byte, 7..4 take b, 3..2 take c and 1..0 take d. Higher bits of each
// argument are dropped, so a negative operand keeps only its two's-complement low byte.
uint16_t PackInstructionWord(int a, int b, int c, int d) {
    return static_cast<uint16_t>(((a & 0xFF) << 8) | ((b & 0xF) << 4) | ((c & 3) << 2) | (d & 3));
}

// Only these five registers fit the two-bit field, and Y and SP share code 3. XH, UX, UY and FLAGS
// throw here, which is why Encode builds its own word for LD and ST of those registers.
int RegisterCode(int reg) {
    switch (reg) {
    case REG_AH: return 0;
    case REG_AL: return 1;
    case REG_X: return 2;
    case REG_Y:
    case REG_SP: return 3;
    default: throw EAsm("RegisterCode: register " + std::to_string(reg));
    }
}

// The two-word limit is 32639, not 32767, because the one prefix word holds a multiple of 256 that
// must stay non-negative once the signed low byte is taken off. 32639 splits into 0x7F00 + 127.
// 32640 splits into 0x8000 - 128, whose prefix reads as negative, so it needs three words.
int OperandWordCount(int64_t v) {
    if (v >= -128 && v <= 127)
        return 1;
    if (v >= -32768 && v <= 32639)
        return 2;
    return 3;
}

// n is the total word count including the instruction word, so n = 1 writes nothing. Each prefix
// word has its part in the high byte and zero in the low byte.
int WriteBranchPrefixWords(int32_t v, uint16_t* buffer, int n) {
    if (n == 1)
        return 0;
    if (n != 2 && n != 3)
        throw EAsm("len == 3");
    // The operand byte carries the low eight bits as a signed number; the
    // prefix words carry the rest, so each part is taken from what remains.
    const int8_t lo = static_cast<int8_t>(static_cast<uint8_t>(v));
    // t is v with its signed low byte removed, so it is a multiple of 256. d is t's low 16 bits
    // read as signed, and any borrow into the upper part is carried by high.
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(static_cast<int32_t>(lo)));
    const int16_t d = asSigned16(t);
    if (n == 2) {
        buffer[0] = static_cast<uint16_t>(d) & 0xFF00;
        return 1;
    }
    // Example: v = 0x12345 gives lo = 0x45, t = 0x12300, d = 0x2300 and high = 0x10000. The buffer
    // then holds 0x0100 and 0x2300, and the instruction's operand byte carries 0x45.
    const int32_t high = static_cast<int32_t>(static_cast<uint32_t>(t) -
                                              static_cast<uint32_t>(static_cast<int32_t>(d)));
    buffer[0] = static_cast<uint16_t>(high >> 8) & 0xFF00;
    buffer[1] = static_cast<uint16_t>(d) & 0xFF00;
    return 2;
}

// The word count comes from v itself, matching OperandWordCount as Size uses it for items that are
// not branches.
int WritePrefixWords(int32_t v, uint16_t* buffer) { return WriteBranchPrefixWords(v, buffer, OperandWordCount(v)); }

// Zero means the branch is sized from its operand; BRA2 and BRA3 always take two and three words.
int FixedBranchWords(int code) {
    if (code == INST_BRA2)
        return 2;
    if (code == INST_BRA3)
        return 3;
    return 0;
}

// ---------------------------------------------------------------- sizes

int Item::BranchWords(int start) const {
    const int fixed = FixedBranchWords(code);
    if (fixed)
        return fixed;
    switch (mode) {
    // An immediate branch operand is a target address. It is sized by its distance from the item's
    // own address, which is the segment start plus the item's offset.
    case mode_immediate: return OperandWordCount(static_cast<int64_t>(value) - WrapAdd(start, offset));
    case mode_index_x: return OperandWordCount(value);
    // Other modes use the operand's low 16 bits as signed, so 0xFF80 takes one word as -128.
    default: return OperandWordCount(asSigned16(value));
    }
}

// The operand as an operand instruction carries it: its low 16 bits, negated
// for the long frame instructions.
int Item::OperandValue() const {
    int32_t w = asSigned16(value);
    if (code == INST_ENTERL || code == INST_LEAVEL)
        w = -w;
    return w;
}

// Must agree word for word with Encode, which fills exactly this many words of the buffer.
int Item::Size(int start) const {
    switch (Kind()) {
    case ItemKind::Plain:
    case ItemKind::Constant: return 1;
    case ItemKind::Operand:
        if (IsBranchInstruction(code))
            return BranchWords(start);
        return OperandWordCount(OperandValue()) + (IsEscapedInstruction(code) ? 1 : 0);
    case ItemKind::Register:
    case ItemKind::LoadStore: return OperandWordCount(value);
    case ItemKind::Reservation:
        // A negative count reserves nothing; counts above kMaximumReservation are laid out at that
        // size so addresses stay in range.
        if (value < 0)
            return 0;
        return value > kMaximumReservation ? kMaximumReservation : value;
    // Two characters go in each word, rounding up, so five characters take three words.
    case ItemKind::Text: return static_cast<int>((static_cast<size_t>(operand.stored.count) + 1) / 2);
    case ItemKind::Label: return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- encoding

namespace {

// XH, UX, UY and FLAGS: loaded and stored by words of their own.
bool specialRegister(int reg) { return reg == REG_XH || reg == REG_UX || reg == REG_UY || reg == REG_FLAGS; }

void encodeRegister(const Item& item, uint16_t* buffer) {
    // The prefixes come first and k is their number, so the instruction word is always the last
    // word written.
    const int k = WritePrefixWords(item.value, buffer);
    const InstructionInfo& info = *FindInstruction(item.code);
    // PRINT takes its word from the table rather than from fields, and only the operand's low four
    // bits reach that word. Larger values still get prefix words from the line above and draw a
    // warning from OperandWarning.
    if (item.code == INST_PRINT) {
        // The register and the low four bits of the operand go into the
        // table's word.
        buffer[k] = static_cast<uint16_t>(info.word | (RegisterCode(item.Register()) << 12) |
                                          ((item.value & 0xF) << 8));
        return;
    }
    buffer[k] = tableWord(info, item.value, RegisterCode(item.Register()), item.mode);
}

}  // namespace

// The buffer needs room for Size(start) words. start must be the same segment start that Size was
// given, or a branch may write a different number of words than was laid out.
void Item::Encode(const ProgramRep& rep, int start, uint16_t* buffer) const {
    switch (Kind()) {
    case ItemKind::Plain: {
        const InstructionInfo* info = FindInstruction(code);
        // A code without a row encodes as 0.
        buffer[0] = info ? info->word : 0;
        return;
    }
    case ItemKind::Operand: {
        const InstructionInfo& info = *FindInstruction(code);
        if (IsBranchInstruction(code)) {
            // Sized again from the same start as Size, so the number of words matches the layout.
            const int n = BranchWords(start);
            int32_t o;
            switch (mode) {
            // Example: a one-word branch at address 100 to target 90 gets o = 90 - 100 - 1 + 1 =
            // -10. As a two-word branch it gets -11, measured from its instruction word at 101.
            case mode_immediate:
                // The distance from the branch word itself, the last of the n words.
                o = static_cast<int32_t>(static_cast<uint32_t>(value) - static_cast<uint32_t>(WrapAdd(start, offset)) -
                                         static_cast<uint32_t>(n) + 1u);
                break;
            // Indexed branches keep the whole value, so a large offset gets prefix words.
            case mode_index_x: o = value; break;
            default: o = asSigned16(value); break;
            }
            const int prefixes = WriteBranchPrefixWords(o, buffer, n);
            // Branch rows hold fixed sel bits, so the register code 0 passed here is not used. The
            // last four branch rows also fix low at 0, so their mode is not encoded.
            buffer[prefixes] = tableWord(info, o, 0, mode);
            return;
        }
        const int32_t w = OperandValue();
        int k = 0;
        // The escape word comes before the prefix words.
        if (IsEscapedInstruction(code))
            buffer[k++] = 0x0009;
        k += WritePrefixWords(w, buffer + k);
        buffer[k] = tableWord(info, w, 0, mode);
        return;
    }
    case ItemKind::Register: encodeRegister(*this, buffer); return;
    case ItemKind::LoadStore: {
        // Ordinary registers encode like any register instruction; XH, UX, UY and FLAGS have no
        // register code.
        if (!specialRegister(Register())) {
            encodeRegister(*this, buffer);
            return;
        }
        const bool load = code == INST_LD;
        const int reg = Register();
        // sel bit 1 marks XH and bit 0 marks a load; low is 1 for FLAGS, 3 for UY and 2 for XH or
        // UX. Example: LD UY gives sel 1 and low 3, so the word is the operand byte followed by
        // 0x07. The mode is not encoded, and OperandWarning accepts only Y-relative mode for these
        // registers.
        const int sel = (reg == REG_XH ? 2 : 0) | (load ? 1 : 0);
        const int low = reg == REG_FLAGS ? 1 : reg == REG_UY ? 3 : 2;
        const int k = WritePrefixWords(value, buffer);
        buffer[k] = PackInstructionWord(value, 0, sel, low);
        return;
    }
    // Only the low 16 bits of the value are kept.
    case ItemKind::Constant: buffer[0] = static_cast<uint16_t>(value); return;
    case ItemKind::Reservation: {
        // Uses the same count as Size, so a negative or oversized reservation fills 0 or
        // kMaximumReservation words.
        const int n = Size(start);
        for (int i = 0; i < n; ++i)
            buffer[i] = 0xFFFF;
        return;
    }
    case ItemKind::Text: {
        const std::string& text = rep.texts[operand.stored.handle];
        const size_t words = (text.size() + 1) / 2;
        for (size_t i = 0; i < words; ++i) {
            const unsigned high = static_cast<unsigned char>(text[2 * i]);
            // The first character goes in the high byte, and an odd length leaves the last low
            // byte 0: "ABC" gives 0x4142, 0x4300.
            const unsigned low = 2 * i + 1 < text.size() ? static_cast<unsigned char>(text[2 * i + 1]) : 0;
            buffer[i] = static_cast<uint16_t>((high << 8) | low);
        }
        return;
    }
    case ItemKind::Label: return;
    }
}

std::string Item::Comment(const ProgramRep& rep) const {
    // Only LD with an immediate operand and DC take a name's address as a value, so only they get
    // a comment.
    if ((Kind() == ItemKind::LoadStore && code == INST_LD && mode == mode_immediate) || Kind() == ItemKind::Constant)
        return ReferencedName(rep.itemTokens, rep.Expr(*this));
    return {};
}

std::string Item::OperandWarning(const SourceLoc& loc) const {
    if (Kind() == ItemKind::Register) {
        if (code != INST_PRINT)
            return {};
        // A register item's size does not depend on the start, so 0 serves here. This test comes
        // first: a value such as 200 takes prefix words and gets this warning, while 20 fits one
        // word but not four bits and gets the next one.
        if (Size(0) > 1)
            return "\nWarning: Generated prefix instructions for PRINT.\n" + loc.Text() + "\n";
        if (value < 0 || value > 15)
            return "\nWarning: Operand too large for PRINT instruction.\n" + loc.Text() + "\n";
        return {};
    }
    if (Kind() == ItemKind::LoadStore) {
        if (!specialRegister(Register()))
            return code == INST_ST && mode == mode_immediate ? "Bad ST mode - can't be immediate.\n" : "";
        // Special registers are encoded without a mode field, so any mode other than Y-relative
        // gets a warning.
        return mode != mode_index_y ? "Bad LD/ST special mode. Only Y relative allowed.\n" : "";
    }
    return {};
}

// Three shapes name one symbol: a lone token, the token plus the literal 0, and a four-token
// expression that starts with an expression word and has the name as its third token between two
// operators. Anything else yields an empty string, as do a non-identifier and a name containing
// '?'.
std::string ReferencedName(const TokenPool& pool, TokenList expr) {
    const StoredToken* found = nullptr;
    if (expr.size() == 1) {
        found = &expr[0];
    } else if (expr.size() == 3 && expr[1].Type == TOKEN_OPERATOR && expr[1].D == OP_PLUS &&
               expr[2].Type == TOKEN_DWORD_LITERAL && expr[2].D == 0) {
        found = &expr[0];
    } else if (expr.size() == 4 && expr[0].Type == TOKEN_EXPRESSION && expr[1].Type == TOKEN_OPERATOR &&
               expr[3].Type == TOKEN_OPERATOR) {
        found = &expr[2];
    }
    if (!found || found->Type != TOKEN_IDENTIFIER)
        return {};
    const std::string_view name = pool.Text(*found);
    if (name.find('?') == std::string_view::npos)
        return std::string(name);
    return {};
}

}  // namespace vek
