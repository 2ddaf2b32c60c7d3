// The items that statements become (instructions, data, reservations, label
// markers), the Vek instruction set as a table, and the rules by which items
// size and encode themselves into 16-bit words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lexstream.h"
#include "sourceloc.h"

namespace vek {

// Instruction classes.
enum class InstClass { None, Data, Register, LoadStore, Operand, Plain, Branch };

// A field of the instruction word that comes from the statement rather than
// from the table.
inline constexpr int kFieldRegister = -1;  // RegisterCode of the statement's register
inline constexpr int kFieldMode = -2;  // the addressing mode

// One row of the instruction set.
struct InstructionInfo {
    int code;
    const char* mnemonic;
    InstClass cls;
    bool escaped;  // a word 0x0009 comes first
    int op;  // bits 7..4
    int sel;  // bits 3..2, or kFieldRegister
    int low;  // bits 1..0, or kFieldMode
    uint16_t word;  // the whole word of a plain instruction
};

// The row of an instruction code (45..97), or nullptr.
const InstructionInfo* FindInstruction(int code);

bool IsDataInstruction(int code);
bool IsRegisterInstruction(int code);
bool IsLoadStoreInstruction(int code);
bool IsOperandInstruction(int code);
bool IsPlainInstruction(int code);
bool IsBranchInstruction(int code);
bool IsEscapedInstruction(int code);

uint16_t PackInstructionWord(int a, int b, int c, int d);
int RegisterCode(int reg);
int OperandWordCount(int64_t v);
// Writes the prefix words that carry the parts of v above its operand byte;
// returns the number written.
int WritePrefixWords(int32_t v, uint16_t* buffer);
int WriteBranchPrefixWords(int32_t v, uint16_t* buffer, int n);
int FixedBranchWords(int code);

// Addressing modes.
enum AddressingMode : int { mode_immediate = 0, mode_direct = 1, mode_index_x = 2, mode_index_y = 3 };

// Inst::GetType values.
enum InstType : int {
    INST_TYPE_VEK = 0,
    INST_TYPE_DC = 1,
    INST_TYPE_DCSTRING = 2,
    INST_TYPE_DS = 3,
    INST_TYPE_MARKER = 5
};

class Inst {
public:
    virtual int GetType() const = 0;
    virtual ~Inst() = default;

    // A program has an item for nearly every line, so items come from pools
    // of their own sizes rather than one general allocation each; a freed
    // item's room goes to the next item of its size.  Items are made and
    // destroyed by one thread at a time.
    static void* operator new(std::size_t size);
    static void operator delete(void* item, std::size_t size) noexcept;

    virtual std::unique_ptr<Inst> Clone() const = 0;
    virtual void Encode(uint16_t* buffer) const = 0;
    virtual int Size() const = 0;
    virtual int Offset() const { return offset; }
    virtual int Address() const;
    virtual std::string Comment() const { return {}; }
    // The warning the item's operand earns once its value is known (empty:
    // none): shown before the code table is written, never by Encode.
    virtual std::string OperandWarning() const { return {}; }

    SourceLoc loc;
    SegmentLoc segment_loc;
    int moduleNo = -1;
    int offset = -1;
};

// The fields of the items made by the million are kept small and packed
// (each derived class's in the room its base leaves at its end).
class ExprInst : public Inst {
public:
    // The expression's tokens, in the program's token pool.
    TokenList Expr() const { return {exprTokens_, exprCount_}; }
    void SetExpr(TokenList tokens) {
        exprTokens_ = tokens.data();
        exprCount_ = static_cast<uint32_t>(tokens.size());
    }

private:
    const StoredToken* exprTokens_ = nullptr;
    uint32_t exprCount_ = 0;

public:
    int32_t value = 0;  // the value before the first pass, so the first pass counts a change
    // Set once the expression has been evaluated and names nothing (no
    // label, equate or "$"): its value can no longer change.
    bool constant = false;
};

class VekInst : public ExprInst {
public:
    explicit VekInst(int code) : instCode(static_cast<int16_t>(code)) {}
    int GetType() const override { return INST_TYPE_VEK; }
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<VekInst>(*this); }
    void Encode(uint16_t* buffer) const override;
    int Size() const override { return 1; }

    int16_t instCode;
};

class VekArgInst : public VekInst {
public:
    explicit VekArgInst(int code) : VekInst(code) {}
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<VekArgInst>(*this); }
    void Encode(uint16_t* buffer) const override;
    int Size() const override;

    int8_t mode = mode_immediate;

private:
    int BranchWords() const;
};

class VekArgRegInst : public VekInst {
public:
    explicit VekArgRegInst(int code) : VekInst(code) {}
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<VekArgRegInst>(*this); }
    void Encode(uint16_t* buffer) const override;
    int Size() const override;
    std::string Comment() const override;
    std::string OperandWarning() const override;

    int8_t mode = mode_immediate;
    int16_t reg = REG_AL;
};

class VekArgRegLdStInst : public VekArgRegInst {
public:
    explicit VekArgRegLdStInst(int code) : VekArgRegInst(code) {}
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<VekArgRegLdStInst>(*this); }
    void Encode(uint16_t* buffer) const override;
    std::string OperandWarning() const override;

private:
    // XH, UX, UY and FLAGS: loaded and stored by words of their own.
    bool SpecialRegister() const;
};

class DCInst : public ExprInst {
public:
    int GetType() const override { return INST_TYPE_DC; }
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<DCInst>(*this); }
    void Encode(uint16_t* buffer) const override { buffer[0] = static_cast<uint16_t>(value); }
    int Size() const override { return 1; }
    std::string Comment() const override;
};

// Reservations larger than this many words are refused after the passes; the
// passes lay them out no larger, so addresses stay within range.
inline constexpr int kMaximumReservation = 0x1000000;

class DSInst : public ExprInst {
public:
    int GetType() const override { return INST_TYPE_DS; }
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<DSInst>(*this); }
    void Encode(uint16_t* buffer) const override;
    int Size() const override;
};

class DCStringInst : public Inst {
public:
    explicit DCStringInst(std::string t) : text(std::move(t)) {}
    int GetType() const override { return INST_TYPE_DCSTRING; }
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<DCStringInst>(*this); }
    void Encode(uint16_t* buffer) const override;
    int Size() const override { return static_cast<int>((text.size() + 1) / 2); }

    std::string text;
};

class MarkerInst : public Inst {
public:
    MarkerInst(int symbolCode, int module) : symbol(symbolCode) { moduleNo = module; }
    int GetType() const override { return INST_TYPE_MARKER; }
    std::unique_ptr<Inst> Clone() const override { return std::make_unique<MarkerInst>(*this); }
    void Encode(uint16_t*) const override {}
    int Size() const override { return 0; }

    int symbol;
};

// The name an expression refers to, as the symbol table marks it taken.
std::string ReferencedName(TokenList expr);

}  // namespace vek
