// One printer of instruction words over the instruction-set description,
// with its spellings: the linker map's listing form, and the assembler's
// source form that assembles back to the same word.  A disassembler with a
// spelling of its own (the DSP debugger's) derives from InstructionPrinter
// and gives its texts, its renderings of registers, conditions, constants
// and accesses, and the field combinations it refuses; it may print any
// form its own way (forms of a later instruction set) by overriding that
// form's printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dorvak/isa/isa.h"

namespace dorvak::isa {

// What a word is printed with besides itself.
struct PrintContext {
    static constexpr uint32_t kUnknownAddress = 0xFFFFFFFF;
    uint32_t address = kUnknownAddress;  // the word's own (for targets relative to it)
    std::optional<uint8_t> prefix;  // the byte of the PREFIX word just before it
};

// How a type B word's K16 is used, so that each spelling renders it its own
// way (the listing prints the field, the source form the value it widens to).
enum class ConstantUse : uint8_t {
    Signed,  // a sign-extended operand: add, subtract, load and store offsets, push, multiply (int)
    Unsigned,  // a zero-extended operand: and, or, xor
    Address,  // the address of a memory operand, M[K]
    StackOffset,  // the 16-bit offset of plook, which takes no PREFIX word
    SignedFraction,  // the top of a fraction: multiply (frac), rMAC multiplies in mode (us) or (ss)
    UnsignedFraction,  // the same in mode (uu) or (su)
    ShiftAmount,  // the signed 7-bit amount of a shift by constant
    Target,  // a jump, call or loop target
};

// A field combination that no instruction has.  Every printer checks each;
// a spelling refuses those it does not print (the listing writes a
// diagnostic in place of the instruction), and prints the others as if the
// field were right.
enum class Fault : uint8_t {
    UnknownOpcode,  // the opcode has no form in the word's type
    SignDetRegB,  // type A signdet whose RegB is not 0
    JumpRegC,  // type A jump or call whose RegC is not 0
    JumpRegB,  // type A jump or call whose RegB is not 0
    SleepRegC,  // type A sleep whose RegC is not 0
    MacRegCTypeA,  // type A rMAC multiply whose RegC is not 0
    MacRegCTypeB,  // type B rMAC multiply whose RegC is not 0
    BankedAddReverse,  // type B banked addition with B2RS bit 0 set
    ShiftConstantBits,  // type B shift whose K16 has bits 15-10 set
    ShiftSelect,  // type B shift whose destination select its RegC does not have
    DivideRegC,  // the start of a division whose RegC is not 0
    DivideResultRegA,  // DivResult whose RegA is not 0
    DivideRemainderRegA,  // DivRemainder whose RegA is not 0
    DivideSelect,  // a divide group K16 above 3
    DivideUnnamed,  // the divide group K16 3
    JumpKRegA,  // type B jump or call whose RegA is not 0
    DoRegC,  // do whose RegC is not 15
    PrefixBits,  // a PREFIX word with bits 23-8 set
    AddressingModeC,  // type C add or subtract with the memory-first or store mode
    BankedTypeC,  // type C banked word whose B2RS bits 2 and 1 differ
    ReturnRegA,  // rts or rti whose RegA is not 0
    BreakRegC,  // break whose RegC is not 15
    StackSelect,  // push, pop or plook whose bank select names no bank
    StackRegister,  // push, pop or plook of a bank3 register past the bank's end
};
struct FaultReport {
    Fault fault;
    int value;  // the offending field
    const char* what;  // the instruction's name in the listing's diagnostics
};

class InstructionPrinter {
public:
    virtual ~InstructionPrinter() = default;
    InstructionPrinter(const InstructionPrinter&) = delete;
    InstructionPrinter& operator=(const InstructionPrinter&) = delete;

    // Appends the text of one word.
    virtual void print(uint32_t word, const PrintContext& context, std::string& out) const;
    std::string print(uint32_t word, const PrintContext& context = {}) const;

protected:
    // The fixed texts of a spelling.
    struct ShiftPart {
        const char* name;  // null: RegC's own name
        const char* tail;
    };
    struct Texts {
        const char* nop;  // the whole text of the no-operation word, or null
        const char* carry;  // " + carry"
        const char* borrow;  // " - borrow"
        const char* multiply[3];  // after opcodes 37, 38, 39
        const char* signModes[4];  // after the rMAC multiplies, by mode
        const char* signDet;  // " = SignDet "
        const char* blkSignDet;  // " = BlkSignDet "
        const char* divide;  // "Div = rMac / "
        const char* divResult;  // " = DivResult"
        const char* divRemainder;  // " = DivRemainder"
        const char* divideUnnamed;  // the divide group's K16 3, when not refused
        const char* jump;  // "JUMP "
        const char* call;
        const char* rts;
        const char* rti;
        const char* sleep;
        const char* doLoop;  // "DO "
        const char* breakText;
        const char* push;  // "PUSH "
        const char* pop;
        const char* plook;  // " = PLOOK "
        const char* prefix;  // a PREFIX word, with its byte for "%X"
        const char* terminator;  // after every instruction
        // A shift by constant into rMAC, by destination select.
        ShiftPart shiftParts[8];
    };
    explicit InstructionPrinter(const Texts& texts);

    // The word being printed.
    struct Word {
        uint32_t value;
        Fields f;
        const OpcodeRow* row;
        OpForm form;
        PrintContext context;
        size_t start;  // where its text starts in the output
    };

    // ---- what each spelling renders --------------------------------------------
    // A register of a bank (1 to 3); the listing's name by default.
    virtual void reg(std::string& out, const Word& w, int bank, int index) const;
    // The condition before an instruction ("if EQ "); nothing for 15.
    virtual void condition(std::string& out, const Word& w, int code) const;
    // K16 in its use; the listing prints the field ("0x%X", the shift
    // amount "%d").
    virtual void constant(std::string& out, const Word& w, ConstantUse use) const;
    // A parallel access (generator 1: bits 15-8, 2: bits 7-0); called for
    // every access field, empty ones included.
    virtual void access(std::string& out, const Word& w, int generator) const;
    // The register of a push, pop or plook, in the bank its select names.
    virtual void stackRegister(std::string& out, const Word& w, bool push) const;
    // Whether a fault makes the word print as a fault; true by default.
    virtual bool refuses(const Word& w, Fault fault) const;
    // The text of a refused word in place of the instruction (the
    // listing's diagnostics, without a terminator).
    virtual void faultText(std::string& out, const Word& w, const FaultReport& report) const;

    // ---- the forms ----------------------------------------------------------------
    // Each appends the word's text and false after a fault's text, true
    // when the instruction is whole (then the terminator follows).
    virtual bool printWord(std::string& out, const Word& w) const;
    virtual bool printTypeA(std::string& out, const Word& w) const;
    virtual bool printTypeB(std::string& out, const Word& w) const;
    virtual bool printTypeC(std::string& out, const Word& w) const;
    virtual bool printStack(std::string& out, const Word& w) const;

    // A fault found: when the spelling refuses it, the word's text so far
    // gives way to the fault's and the answer is true (stop).  (Asked for
    // every word, which mostly has none.)
    bool refuse(std::string& out, const Word& w, bool found, const FaultReport& report) const {
        return found && refuseFound(out, w, report);
    }
    void reg1(std::string& out, const Word& w, int index) const { reg(out, w, 1, index); }
    // The suffix of an opcode (carry, borrow, multiply kind, sign mode).
    void suffix(std::string& out, int opcode) const;
    // The accesses of the word's type.
    void accesses(std::string& out, const Word& w) const;

    const Texts& t_;

private:
    struct Tables;
    bool refuseFound(std::string& out, const Word& w, const FaultReport& report) const;
    // The operator of an opcode with a space either side (" + ", " LSHIFT ").
    std::string_view spacedOperator(int opcode) const;
    const Tables& tables_;  // the operators every spelling starts from
    const std::string_view terminator_;  // t_.terminator, which ends every word
};

// The linker map's spelling: the instruction ending in ";", or for a field
// combination no instruction has a diagnostic text without ";".
const InstructionPrinter& listingPrinter();
// The assembler's spelling: a statement (ending in ";") that assembles back
// to the word (with the PREFIX word before it when the context has one);
// a field combination no statement makes is spelled as a dorcode word, and
// a PREFIX word alone as nothing.
const InstructionPrinter& sourcePrinter();

}  // namespace dorvak::isa
