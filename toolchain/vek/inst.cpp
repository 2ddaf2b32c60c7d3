#include "inst.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "rep.h"

namespace vek {

namespace {

using IC = InstClass;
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
static_assert(sizeof kInstructions / sizeof kInstructions[0] == INST_LAST_TOK - INST_FIRST_TOK + 1);

// The row's class, or None for a code outside the table.
InstClass classOf(int code) {
    const InstructionInfo* info = FindInstruction(code);
    return info ? info->cls : IC::None;
}

int16_t asSigned16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The instruction word of a table row with its operand byte.
uint16_t tableWord(const InstructionInfo& info, int32_t operand, int regCode, int mode) {
    const int sel = info.sel == kFieldRegister ? regCode : info.sel;
    const int low = info.low == kFieldMode ? mode : info.low;
    return PackInstructionWord(operand, info.op, sel, low);
}

}  // namespace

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
bool IsEscapedInstruction(int code) {
    const InstructionInfo* info = FindInstruction(code);
    return info && info->escaped;
}

uint16_t PackInstructionWord(int a, int b, int c, int d) {
    return static_cast<uint16_t>(((a & 0xFF) << 8) | ((b & 0xF) << 4) | ((c & 3) << 2) | (d & 3));
}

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

int OperandWordCount(int64_t v) {
    if (v >= -128 && v <= 127)
        return 1;
    if (v >= -32768 && v <= 32639)
        return 2;
    return 3;
}

int WriteBranchPrefixWords(int32_t v, uint16_t* buffer, int n) {
    if (n == 1)
        return 0;
    if (n != 2 && n != 3)
        throw EAsm("len == 3");
    // The operand byte carries the low eight bits as a signed number; the
    // prefix words carry the rest, so each part is taken from what remains.
    const int8_t lo = static_cast<int8_t>(static_cast<uint8_t>(v));
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(static_cast<int32_t>(lo)));
    const int16_t d = asSigned16(t);
    if (n == 2) {
        buffer[0] = static_cast<uint16_t>(d) & 0xFF00;
        return 1;
    }
    const int32_t high = static_cast<int32_t>(static_cast<uint32_t>(t) -
                                              static_cast<uint32_t>(static_cast<int32_t>(d)));
    buffer[0] = static_cast<uint16_t>(high >> 8) & 0xFF00;
    buffer[1] = static_cast<uint16_t>(d) & 0xFF00;
    return 2;
}

int WritePrefixWords(int32_t v, uint16_t* buffer) { return WriteBranchPrefixWords(v, buffer, OperandWordCount(v)); }

int FixedBranchWords(int code) {
    if (code == INST_BRA2)
        return 2;
    if (code == INST_BRA3)
        return 3;
    return 0;
}

namespace {

// Rooms of one size, carved from large blocks; freed rooms are linked
// through their first bytes.
class ItemPool {
public:
    static constexpr std::size_t kGrain = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
    static constexpr std::size_t kLargest = 256;  // larger items go to the general allocator

    void* Allocate(std::size_t size) {
        const std::size_t rounded = (size + kGrain - 1) / kGrain * kGrain;
        FreeRoom*& free = free_[rounded / kGrain];
        if (free) {
            void* room = free;
            free = free->next;
            return room;
        }
        if (left_ < rounded) {
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockBytes));
            next_ = blocks_.back().get();
            left_ = kBlockBytes;
        }
        void* room = next_;
        next_ += rounded;
        left_ -= rounded;
        return room;
    }

    void Release(void* room, std::size_t size) noexcept {
        const std::size_t rounded = (size + kGrain - 1) / kGrain * kGrain;
        auto* freed = static_cast<FreeRoom*>(room);
        freed->next = free_[rounded / kGrain];
        free_[rounded / kGrain] = freed;
    }

private:
    struct FreeRoom {
        FreeRoom* next;
    };
    static constexpr std::size_t kBlockBytes = 1 << 16;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    FreeRoom* free_[kLargest / kGrain + 1] = {};
};

// Never destroyed: items of objects that live to the end of the process
// may be freed after static destruction has begun.
ItemPool& itemPool() {
    static ItemPool* pool = new ItemPool;
    return *pool;
}

}  // namespace

void* Inst::operator new(std::size_t size) {
    if (size > ItemPool::kLargest)
        return ::operator new(size);
    return itemPool().Allocate(size);
}

void Inst::operator delete(void* item, std::size_t size) noexcept {
    if (!item)
        return;
    if (size > ItemPool::kLargest) {
        ::operator delete(item);
        return;
    }
    itemPool().Release(item, size);
}

// What the packing gains on a 64-bit build: an instruction of any class in
// the room of one with an expression.
static_assert(sizeof(void*) != 8 || (sizeof(VekInst) == sizeof(ExprInst) && sizeof(VekArgInst) == sizeof(ExprInst) &&
                                     sizeof(VekArgRegLdStInst) == sizeof(ExprInst) && sizeof(ExprInst) == 72),
              "instruction items keep their fields in the room the expression item leaves");

int Inst::Address() const {
    if (!segment_loc.pSeg)
        throw EAsm("segment_loc.pSeg");
    return WrapAdd(SegmentStart(segment_loc.pSeg), offset);
}

// ---------------------------------------------------------------- encoding

void VekInst::Encode(uint16_t* buffer) const {
    const InstructionInfo* info = FindInstruction(instCode);
    buffer[0] = info ? info->word : 0;
}

int VekArgInst::BranchWords() const {
    const int fixed = FixedBranchWords(instCode);
    if (fixed)
        return fixed;
    switch (mode) {
    case mode_immediate: return OperandWordCount(static_cast<int64_t>(value) - Address());
    case mode_index_x: return OperandWordCount(value);
    default: return OperandWordCount(asSigned16(value));
    }
}

int VekArgInst::Size() const {
    if (IsBranchInstruction(instCode))
        return BranchWords();
    int32_t w = asSigned16(value);
    if (instCode == INST_ENTERL || instCode == INST_LEAVEL)
        w = -w;
    return OperandWordCount(w) + (IsEscapedInstruction(instCode) ? 1 : 0);
}

void VekArgInst::Encode(uint16_t* buffer) const {
    const InstructionInfo& info = *FindInstruction(instCode);
    if (IsBranchInstruction(instCode)) {
        const int n = BranchWords();
        int32_t o;
        switch (mode) {
        case mode_immediate:
            // The distance from the branch word itself, the last of the n words.
            o = static_cast<int32_t>(static_cast<uint32_t>(value) - static_cast<uint32_t>(Address()) -
                                     static_cast<uint32_t>(n) + 1u);
            break;
        case mode_index_x: o = value; break;
        default: o = asSigned16(value); break;
        }
        const int prefixes = WriteBranchPrefixWords(o, buffer, n);
        buffer[prefixes] = tableWord(info, o, 0, mode);
        return;
    }
    int32_t w = asSigned16(value);
    if (instCode == INST_ENTERL || instCode == INST_LEAVEL)
        w = -w;
    int k = 0;
    if (IsEscapedInstruction(instCode))
        buffer[k++] = 0x0009;
    k += WritePrefixWords(w, buffer + k);
    buffer[k] = tableWord(info, w, 0, mode);
}

int VekArgRegInst::Size() const { return OperandWordCount(value); }

void VekArgRegInst::Encode(uint16_t* buffer) const {
    const int k = WritePrefixWords(value, buffer);
    const InstructionInfo& info = *FindInstruction(instCode);
    if (instCode == INST_PRINT) {
        // The register and the low four bits of the operand go into the
        // table's word.
        buffer[k] = static_cast<uint16_t>(info.word | (RegisterCode(reg) << 12) | ((value & 0xF) << 8));
        return;
    }
    buffer[k] = tableWord(info, value, RegisterCode(reg), mode);
}

std::string VekArgRegInst::OperandWarning() const {
    if (instCode != INST_PRINT)
        return {};
    if (Size() > 1)
        return "\nWarning: Generated prefix instructions for PRINT.\n" + loc.Text() + "\n";
    if (value < 0 || value > 15)
        return "\nWarning: Operand too large for PRINT instruction.\n" + loc.Text() + "\n";
    return {};
}

std::string VekArgRegInst::Comment() const {
    if (instCode == INST_LD && mode == mode_immediate)
        return ReferencedName(Expr());
    return {};
}

bool VekArgRegLdStInst::SpecialRegister() const {
    return reg == REG_XH || reg == REG_UX || reg == REG_UY || reg == REG_FLAGS;
}

std::string VekArgRegLdStInst::OperandWarning() const {
    if (!SpecialRegister())
        return instCode == INST_ST && mode == mode_immediate ? "Bad ST mode - can't be immediate.\n" : "";
    return mode != mode_index_y ? "Bad LD/ST special mode. Only Y relative allowed.\n" : "";
}

void VekArgRegLdStInst::Encode(uint16_t* buffer) const {
    const bool load = instCode == INST_LD;
    if (!SpecialRegister()) {
        VekArgRegInst::Encode(buffer);
        return;
    }
    const int sel = (reg == REG_XH ? 2 : 0) | (load ? 1 : 0);
    const int low = reg == REG_FLAGS ? 1 : reg == REG_UY ? 3 : 2;
    const int k = WritePrefixWords(value, buffer);
    buffer[k] = PackInstructionWord(value, 0, sel, low);
}

std::string DCInst::Comment() const { return ReferencedName(Expr()); }

int DSInst::Size() const {
    if (value < 0)
        return 0;
    return value > kMaximumReservation ? kMaximumReservation : value;
}

void DSInst::Encode(uint16_t* buffer) const {
    const int n = Size();
    for (int i = 0; i < n; ++i)
        buffer[i] = 0xFFFF;
}

void DCStringInst::Encode(uint16_t* buffer) const {
    const size_t words = (text.size() + 1) / 2;
    for (size_t i = 0; i < words; ++i) {
        const unsigned high = static_cast<unsigned char>(text[2 * i]);
        const unsigned low = 2 * i + 1 < text.size() ? static_cast<unsigned char>(text[2 * i + 1]) : 0;
        buffer[i] = static_cast<uint16_t>((high << 8) | low);
    }
}

std::string ReferencedName(TokenList expr) {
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
    if (found && found->Type == TOKEN_IDENTIFIER && found->S().find('?') == std::string_view::npos)
        return std::string(found->S());
    return {};
}

}  // namespace vek
