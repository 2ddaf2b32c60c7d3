/*
 * Turns one instruction word of the Dorvak DSP into the debugger's text. disassemble builds a
 * print context from the word's address and the word before it, whose low byte becomes the upper
 * bits of a constant when that word is a PREFIX. It then runs DspPrinter and copies the text into
 * the caller's buffer. DspPrinter is an isa::InstructionPrinter that supplies register names,
 * conditions, constants, memory moves and the raw-word fallback. Its printWord sends shifts and
 * the extended set's stack, jump, sleep and dual multiply-accumulate forms to its own printers and
 * leaves every other form to the base. Variant 1 is the extended set, and every other variant
 * value selects the basic one.
 */
#include "dorvak/plugin/disasm/disassembler.h"

#include "dorvak/isa/printer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dorvak {

namespace {

using isa::ConstantUse;
using isa::Fault;
using isa::FaultReport;
using isa::OpForm;

// vsnprintf returns the length the whole text would have had. Clamping it to 63 appends only what
// fit in the buffer, so n = 70 appends 63 characters. A negative n, which signals an error,
// appends nothing.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out.append(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

// A number as the debugger shows one: "-0x%x", "0" or "0x%x".
void appendSigned(std::string& out, int64_t value) {
    // For example, -5 gives "-0x5", 0 gives "0", and 26 gives "0x1a".
    if (value < 0)
        appendf(out, "-0x%llx", static_cast<unsigned long long>(-value));
    else if (value == 0)
        out += '0';
    else
        appendf(out, "0x%llx", static_cast<unsigned long long>(value));
}

// A fraction of a 24-bit word whose unit is 1/`scale`: "%g", or with as many
// more digits as it takes for the text to stand for the same word.
void appendFraction(std::string& out, double value, int scale) {
    char text[32];
    // Precision grows from 6 to 10 significant digits, stopping at the first text that parses back
    // to the same whole number of 1/scale units. If none matches, the 10-digit text is kept. For
    // example, 0.5 stops at once as "0.5".
    for (int digits = 6; digits <= 10; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::llround(std::strtod(text, nullptr) * scale) == std::llround(value * scale))
            break;
    }
    out += text;
}

// A value of `bits` bits with its top bit as the sign.
int64_t signExtended(uint32_t value, int bits) {
    // The mask keeps the low `bits` bits, and 2^bits is subtracted when the top one is set. With
    // 15 bits, 0x7FFF gives 32767 - 32768 = -1, while 0x8005 gives 5 because bit 15 is masked off.
    const uint32_t sign = 1u << (bits - 1);
    return int64_t(value & ((sign << 1) - 1)) - ((value & sign) ? int64_t(sign) << 1 : 0);
}

// Indexed by the word's 4-bit condition code. Code 15 adds nothing to the text.
constexpr const char* kConditions[16] = {"IF EQ ", "IF NE ", "IF C ",       "IF NC ", "IF NEG ", "IF POS ",
                                         "IF V ",  "IF NV ", "IF HI ",      "IF LS ", "IF GE ",  "IF LT ",
                                         "IF GT ", "IF LE ", "IF USERDEF ", ""};

// The data registers (bank 1 of the description), by variant.
constexpr const char* kDataRegisters[2][16] = {
    {"Null", "RMAC", "R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10", "RLINK", "RFLAGS", "RINTLINK"},
    {"Null", "RMAC", "R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10", "RLINK", "RFLAGS", "RMACB"},
};
// Entries 0 to 7 are index registers, and generator 2 uses the upper four of them. Entries 8 to 11
// serve as modifiers, looked up in move as 8 plus the increment.
constexpr const char* kAddressRegisters[16] = {"I0", "I1", "I2", "I3", "I4", "I5", "I6", "I7",
                                               "M0", "M1", "M2", "M3", "L0", "L1", "L4", "L5"};
// The special registers (bank 3 of the description), by variant; the
// extended set counts the accumulator's parts from part 2.
constexpr int kSpecialCount[2] = {7, 12};
constexpr const char* kSpecialRegisters[2][12] = {
    {"rMAC0", "rMAC1", "rMAC2", "DoLoopStart", "DoLoopEnd", "DivResult", "DivRemainder"},
    {"rMAC2", "rMAC1", "rMAC0", "DoLoopStart", "DoLoopEnd", "DivResult", "DivRemainder", "rMACB2", "rMACB1", "rMACB0",
     "ArithmeticMode", "FP"},
};
// Used in place of the M registers for the moves of a type C3 word.
constexpr const char* kConstantModifiers[4] = {"0", "1", "2", "-1"};

// The debugger's spelling of one word in one instruction set.  Every word
// ends in ";", an undefined one included.
class DspPrinter : public isa::InstructionPrinter {
public:
    // Variant 1 selects the extended tables, and any other value is folded to 0.
    DspPrinter(int variant, DisassemblySymbolCallback callback, void* context)
        : InstructionPrinter(kTexts), variant_(variant == 1 ? 1 : 0), callback_(callback), context_(context) {}

    using InstructionPrinter::print;

    // The prefix and terminator are empty because this class's print appends the ";" itself.
    static constexpr Texts kTexts = {
        .nop = nullptr,
        .carry = " + Carry",
        .borrow = " - Borrow",
        .multiply = {" (frac)", " (int)", " (int) (sat)"},
        .signModes = {" (UU)", " (US)", " (SU)", " (SS)"},
        .signDet = " = SignDet ",
        .blkSignDet = " = BlkSignDet ",
        .divide = "Div = rMAC / ",
        .divResult = " = DivResult",
        .divRemainder = " = DivRemainder",
        .divideUnnamed = "",
        .jump = "jump ",
        .call = "call ",
        .rts = "rts",
        .rti = "rti",
        .sleep = "sleep",
        .doLoop = "do ",
        .breakText = "break",
        .push = "push ",
        .pop = "pop ",
        .plook = " = plook ",
        .prefix = "",
        .terminator = "",
        .shiftParts = {},
    };

    void print(uint32_t word, const isa::PrintContext& context, std::string& out) const override {
        // A PREFIX word prints as nothing at all. Its byte is consumed when the following word is
        // disassembled.
        if (isa::isPrefixWord(word))
            return;
        InstructionPrinter::print(word, context, out);
        out += ';';
    }

protected:
    // Bank 1 and bank 2 indices are masked to 4 bits. Any other bank is treated as the special
    // registers and bounds-checked, and an unnamed index prints "?".
    void reg(std::string& out, const Word&, int bank, int index) const override {
        const char* name = nullptr;
        if (bank == 1)
            name = kDataRegisters[variant_][index & 15];
        else if (bank == 2)
            name = kAddressRegisters[index & 15];
        else if (index >= 0 && index < kSpecialCount[variant_])
            name = kSpecialRegisters[variant_][index];
        out += name ? name : "?";
    }

    void condition(std::string& out, const Word&, int code) const override { out += kConditions[code & 15]; }

    void constant(std::string& out, const Word& w, ConstantUse use) const override {
        switch (use) {
        // Without a PREFIX this is k16 zero-extended, so 0xFFFE prints as "0xfffe".
        case ConstantUse::Unsigned: appendSigned(out, unsignedConstant(w)); break;
        case ConstantUse::Address: {
            // The value is cut to 24 bits, so a PREFIX-less k16 of 0xFFFE (-2) prints "0xfffffe".
            // A zero address prints as a bare "0".
            const uint32_t address = uint32_t(signedConstant(w)) & 0xFFFFFF;
            if (address)
                appendf(out, "0x%x", unsigned(address));
            else
                out += '0';
            break;
        }
        case ConstantUse::SignedFraction: {
            const uint32_t q = fractionBits(w);
            // Bit 23 is the sign and the low 23 bits are the fraction. For example, q = 0xC00000
            // gives 0x400000 / 2^23 - 1 = -0.5.
            appendFraction(out, double(q & 0x7FFFFF) / double(1 << 23) - double((q >> 23) & 1), 1 << 23);
            break;
        }
        case ConstantUse::UnsignedFraction:
            // For example, 0xC00000 / 2^24 = 0.75.
            appendFraction(out, double(fractionBits(w) & 0xFFFFFF) / double(1 << 24), 1 << 24);
            break;
        case ConstantUse::ShiftAmount: appendSigned(out, isa::shiftAmount(w.f.k16)); break;
        case ConstantUse::Target: target(out, w); break;
        default: appendSigned(out, signedConstant(w)); break;
        }
    }

    // The assembler reads the move after a jump or call through a register,
    // or after a sleep, without a comma before it.
    void access(std::string& out, const Word& w, int generator) const override {
        // `at` marks where move's text begins. When the move is direct, its leading ", " is
        // replaced by one space, so "jump R3, R1 = M[I0,M0]" becomes "jump R3 R1 = M[I0,M0]".
        // Nothing is replaced when move wrote nothing.
        const size_t at = out.size();
        move(out, generator == 1 ? w.f.access1 : w.f.access2, generator, w.f.type == isa::TypeC3);
        const bool direct = generator == 1 && w.f.opcode != isa::op::Stack &&
                            (w.form == OpForm::JumpReg || w.form == OpForm::CallReg || w.form == OpForm::Sleep);
        if (direct && out.size() > at)
            out.replace(at, 2, " ");
    }

    void stackRegister(std::string& out, const Word& w, bool push) const override {
        const int select = w.f.regA;
        // The bank-3 bit is tested before the bank-2 bit, so a word with both bits set reads from
        // bank 3.
        const int bank = (select & isa::op::kStackBank3) ? 3 : (select & isa::op::kStackBank2) ? 2 : 1;
        // A pop of special index 1 is named as the accumulator's combined middle part rather than
        // by reg.
        if (!push && bank == 3 && w.f.regC == 1)
            out += "rMAC12";
        else
            reg(out, w, bank, w.f.regC);
    }

    // The description's checks, where the debugger prints what the word
    // holds all the same.
    bool refuses(const Word&, Fault fault) const override {
        // Returning false lets the base print the word despite these faults. Every other fault
        // makes it refuse.
        switch (fault) {
        case Fault::SignDetRegB:
        case Fault::SleepRegC:
        case Fault::MacRegCTypeA:
        case Fault::DivideUnnamed:
        case Fault::ReturnRegA:
        case Fault::BreakRegC: return false;
        default: return true;
        }
    }

    // The raw word in hexadecimal, led by the PREFIX byte when there is one. For example, prefix
    // 0x12 and word 0xABCDEF give "dorcode(12,00abcdef)".
    void faultText(std::string& out, const Word& w, const FaultReport&) const override {
        if (w.context.prefix)
            appendf(out, "dorcode(%02x,%08x)", unsigned(*w.context.prefix), unsigned(w.value));
        else
            appendf(out, "dorcode(%08x)", unsigned(w.value));
    }

    bool printWord(std::string& out, const Word& w) const override {
        const isa::Fields& f = w.f;
        // Opcodes LShiftReverse and AShiftReverse come here whatever their form. In the extended
        // set, their C2 and C3 types are dual multiply-accumulates rather than shifts.
        if (w.form == OpForm::Shift || w.form == OpForm::ReverseShift || f.opcode == isa::op::LShiftReverse ||
            f.opcode == isa::op::AShiftReverse) {
            if (variant_ == 1 && f.type >= isa::TypeC2 && w.form != OpForm::Shift)
                return printDualMac(out, w);
            return printShift(out, w);
        }
        // These extended-set checks run before the base printer and take precedence over it. MAC
        // forms of type A or B have no meaning there and print raw.
        if (variant_ == 1) {
            if (f.type >= isa::TypeC2 && (f.opcode == isa::op::Store || f.opcode == isa::op::Jump ||
                                          f.opcode == isa::op::Call || f.opcode == isa::op::Sleep))
                return printDualMac(out, w);
            if (isa::isMacForm(w.form) && f.type <= isa::TypeB)
                return unknown(out, w);
            if (f.opcode == isa::op::Stack)
                return printStackExtended(out, w);
            if (f.type == isa::TypeA && f.opcode == isa::op::Jump)
                return printJumpExtended(out, w);
            if (f.type == isa::TypeA && f.opcode == isa::op::Sleep)
                return printSleepExtended(out, w);
        }
        // A do-loop with a non-zero RegA prints as a raw word.
        if (w.form == OpForm::DoK && f.regA != 0)
            return unknown(out, w);
        return InstructionPrinter::printWord(out, w);
    }

private:
    // The word prints as a raw word, whatever was written for it.
    bool unknown(std::string& out, const Word& w) const {
        // Text this word has already written, from w.start onward, is dropped, so no partial
        // instruction is left before the raw word.
        out.resize(w.start);
        faultText(out, w, {Fault::UnknownOpcode, w.f.opcode, ""});
        return false;
    }

    // A parallel memory move: none for register 0.
    void move(std::string& out, uint8_t byte, int generator, bool constantModifiers) const {
        const isa::MemoryAccess a = isa::unpackAccess(byte);
        // A register field of 0 means no move, so nothing is appended, not even the comma.
        if (a.reg == 0)
            return;
        std::string memory = "M[";
        // Generator 2 addresses through I4 to I7.
        memory += kAddressRegisters[a.index + (generator == 2 ? 4 : 0)];
        memory += ',';
        // Type C3 moves modify by a constant (0, 1, 2 or -1). Other moves use M0 to M3.
        memory += constantModifiers ? kConstantModifiers[a.increment] : kAddressRegisters[8 + a.increment];
        memory += ']';
        const char* name = kDataRegisters[variant_][a.reg];
        out += ", ";
        if (a.write)
            out += memory + " = " + name;
        else
            out += std::string(name) + " = " + memory;
    }

    int64_t signedConstant(const Word& w) const {
        // With a PREFIX, the byte supplies bits 16 to 23 and the result is not sign-extended. For
        // example, prefix 0x12 and k16 0x3456 give 0x123456. Without one, k16 0xFFFE gives -2.
        if (w.context.prefix)
            return int64_t(uint32_t(*w.context.prefix) << 16 | w.f.k16);
        return int16_t(w.f.k16);
    }
    int64_t unsignedConstant(const Word& w) const {
        return w.context.prefix ? int64_t(uint32_t(*w.context.prefix) << 16 | w.f.k16) : int64_t(w.f.k16);
    }
    uint32_t fractionBits(const Word& w) const {
        // Without a PREFIX, k16 is shifted left 8, so its 16 bits become the top of the 24-bit
        // fraction.
        return w.context.prefix ? uint32_t(*w.context.prefix) << 16 | w.f.k16 : uint32_t(w.f.k16) << 8;
    }

    // A jump, call or loop target: relative to the program counter in the
    // extended set without a PREFIX word, absolute otherwise.
    void target(std::string& out, const Word& w) const {
        const int64_t offset = signedConstant(w);
        uint32_t address = 0;
        // Relative targets are resolved against the word's own address. For example, address 0x100
        // and offset -4 give 0xFC. When the address is unknown, the text is left as "PC - 0x4".
        if (variant_ == 1 && !w.context.prefix) {
            if (w.context.address == kUnknownAddress) {
                appendf(out, offset < 0 ? "PC - 0x%llx" : "PC + 0x%llx",
                        static_cast<unsigned long long>(offset < 0 ? -offset : offset));
                return;
            }
            address = uint32_t(int64_t(w.context.address) + offset);
        } else {
            // A negative PREFIX-less offset wraps to 24 bits here, so -2 becomes 0xFFFFFE.
            address = uint32_t(offset) & 0xFFFFFF;
        }
        // A missing callback, or a callback that returns null, leaves the address in hexadecimal.
        const char* name = callback_ ? callback_(CodeAddress, address, context_) : nullptr;
        if (name)
            out += name;
        else
            appendf(out, "0x%x", unsigned(address));
    }

    // The shift group (opcodes 35 and 36) and the shifts of a constant (58 and 59).
    bool printShift(std::string& out, const Word& w) const {
        const isa::Fields& f = w.f;
        const char* op = (f.opcode == isa::op::LShift || f.opcode == isa::op::LShiftReverse) ? "LSHIFT" : "ASHIFT";
        const bool extended = variant_ == 1;
        // In the extended set, destinations 1 and 15 are the two accumulators, and their shifts
        // are marked " (56bit)".
        const bool wide = extended && (f.regC == 1 || f.regC == 15);
        auto destination = [&] {
            if (extended && f.regC == 14)
                out += "RMAC";
            else
                reg1(out, w, f.regC);
        };
        const char* wideTail = wide ? " (56bit)" : "";
        // The constant is the value shifted and the register supplies the amount.
        if (w.form == OpForm::ReverseShift) {  // type B of 58 and 59: K SHIFT r
            destination();
            out += " = ", constant(out, w, ConstantUse::Signed), out += ' ', out += op, out += ' ';
            reg1(out, w, f.regA);
            out += wideTail;
            return true;
        }
        // Any other form that reached here through opcodes 58 or 59 prints raw.
        if (w.form != OpForm::Shift)
            return unknown(out, w);
        switch (f.type) {
        case isa::TypeA:
            // An extended-set shift into register 15 is only accepted from source 1 or 15.
            if (extended && f.regC == 15 && f.regA != 15 && f.regA != 1)
                return unknown(out, w);
            condition(out, w, f.cond);
            destination(), out += " = ", reg1(out, w, f.regA), out += ' ', out += op, out += ' ';
            reg1(out, w, f.regB);
            out += wideTail;
            access(out, w, 1);
            return true;
        case isa::TypeB: {
            const int select = isa::shiftSelect(f.k16);
            const bool accumulator = f.regC == 1 || (extended && f.regC == 15);
            // Select values 3, and 7 outside the extended set, are refused. So is any non-zero
            // select whose destination is not an accumulator, and the extended set's RMAC
            // destination.
            if ((f.k16 & isa::kShiftConstantUnused) || select == 3 || (select == 7 && !extended) ||
                (select != 0 && !accumulator) || (extended && f.regC == 14))
                return unknown(out, w);
            static constexpr const char* kParts[2][3] = {{"rMAC1", "rMAC0", "rMAC2"}, {"rMACB1", "rMACB0", "rMACB2"}};
            // Selects 4 to 6 name one part of rMAC when the destination is 1, and one part of
            // rMACB otherwise.
            if (select >= 4 && select <= 6)
                out += kParts[f.regC == 1 ? 0 : 1][select - 4];
            else
                reg1(out, w, f.regC);
            out += " = ", reg1(out, w, f.regA), out += ' ', out += op, out += ' ';
            constant(out, w, ConstantUse::ShiftAmount);
            static constexpr const char* kTails[8] = {" (MI)", " (LO)", " (HI)", "", "", "", "", " (56bit)"};
            // A plain register destination with select 0 gets no tail. An accumulator with select
            // 0 gets " (MI)".
            if (select != 0 || accumulator)
                out += kTails[select];
            return true;
        }
        // The remaining types shift the destination in place, then print both generators' moves
        // through the base's accesses.
        default:
            destination(), out += " = ", destination(), out += ' ', out += op, out += ' ';
            reg1(out, w, f.regA);
            out += wideTail;
            accesses(out, w);
            return true;
        }
    }

    // The extended set's dual multiply-accumulate forms (types 2 and 3 of
    // opcodes 53, 55 to 59); their moves always modify by M registers.
    bool printDualMac(std::string& out, const Word& w) const {
        const isa::Fields& f = w.f;
        const char* format = nullptr;
        switch (f.opcode) {
        case isa::op::Store: format = "rMAC = rMAC + %s * %s, r0 = %s %s rMACB"; break;
        case isa::op::Jump: format = "rMAC = rMAC - %s * %s, r0 = %s %s rMACB"; break;
        case isa::op::Call: format = "rMAC = %s * %s, r0 = %s %s rMACB"; break;
        case isa::op::Sleep: format = "rMACB = rMACB + %s * %s, r0 = %s %s rMAC"; break;
        case isa::op::LShiftReverse: format = "rMACB = rMACB - %s * %s, r0 = %s %s rMAC"; break;
        case isa::op::AShiftReverse: format = "rMACB = %s * %s, r0 = %s %s rMAC"; break;
        default: return unknown(out, w);
        }
        // The low three bits of RegC pick the first factor, where 0 means rMACB. Bit 3 picks r2
        // over r1 for the add or subtract, and type C2 adds while other types subtract.
        const int x = f.regC & 7;
        const char* factor = x == 0 ? "rMACB" : kDataRegisters[variant_][x];
        const char* y = kDataRegisters[variant_][f.regA];
        appendf(out, format, factor, y, (f.regC & 8) ? "r2" : "r1", f.type == isa::TypeC2 ? "+" : "-");
        // Both moves print with M-register modifiers, even for type C3.
        move(out, f.access1, 1, false);
        move(out, f.access2, 2, false);
        return true;
    }

    // Entry `index` of a stack bank (0 data, 1 address, 2 special).
    void stackEntry(std::string& out, const Word& w, int bank, int index) const { reg(out, w, bank + 1, index); }

    // The extended set's stack operations: push, pop, loads and stores by
    // the frame pointer, the stack-pointer arithmetic and the multiple push
    // and pop of a register list.
    bool printStackExtended(std::string& out, const Word& w) const {
        const isa::Fields& f = w.f;
        // The low two bits of RegA pick the bank, and the next two pick the kind: 0 push, 1 pop, 2
        // load, 3 store. Bank 3 is pointer arithmetic rather than a register bank.
        const int bank = f.regA & 3;
        const int kind = (f.regA >> 2) & 3;
        const char* base = kind == 0 ? "SP" : "FP";
        auto pointerSum = [&](auto addend) {
            // A RegC of 0 writes the sum back into the base pointer itself.
            if (f.regC != 0)
                reg1(out, w, f.regC);
            else
                out += base;
            out += " = ", out += base, out += " + ";
            addend();
        };
        // The accumulator's middle part as a pop, load or list names it.
        auto special = [&](int index, bool twelve) {
            if (twelve && bank == 2 && index == 1)
                out += "rMAC12";
            else if (twelve && bank == 2 && index == 8)
                out += "rMACB12";
            else
                stackEntry(out, w, bank, index);
        };
        if (f.type != isa::TypeB) {
            // There are only 12 special registers, so indices 12 to 15 print raw.
            if (bank == 2 && f.regC >= 12)
                return unknown(out, w);
            if (bank == 3) {
                if (kind > 1 || f.type != isa::TypeA)
                    return unknown(out, w);
                condition(out, w, f.cond);
                pointerSum([&] { reg1(out, w, f.regB); });
                access(out, w, 1);
                return true;
            }
            if (f.type == isa::TypeA)
                condition(out, w, f.cond);
            switch (kind) {
            case 0: out += "push ", special(f.regC, false); break;
            case 1: out += "pop ", special(f.regC, true); break;
            case 2: special(f.regC, true), out += " = M[FP + ", reg1(out, w, f.regB), out += ']'; break;
            default: out += "M[FP + ", reg1(out, w, f.regB), out += "] = ", special(f.regC, false); break;
            }
            access(out, w, 1);
            // Only type A words carry a condition and only one move. Other types get the second
            // generator's move as well.
            if (f.type != isa::TypeA)
                access(out, w, 2);
            return true;
        }
        if (bank == 3) {
            if (kind > 1)
                return unknown(out, w);
            pointerSum([&] { constant(out, w, ConstantUse::Signed); });
            return true;
        }
        if (kind <= 1) {
            // In a list of special registers, bits 12 to 15 name no register, so a word with any
            // of them set prints raw.
            if (bank == 2 && (f.k16 & 0xF000))
                return unknown(out, w);
            const bool push = kind == 0;
            // A pop lowers SP before the list and a push raises it after. For example, a push of
            // bank 0 with k16 0x0005 and RegC 2 prints "pushm <FP(=SP), R0>, SP = SP + 0x2".
            if (!push && f.regC != 0)
                appendf(out, "SP = SP - 0x%x, ", unsigned(f.regC));
            out += push ? "pushm <" : "popm <";
            bool first = true;
            for (int bit = 0; bit < 16; ++bit) {
                if (!(f.k16 & (1u << bit)))
                    continue;
                if (!first)
                    out += ", ";
                first = false;
                if (bank == 0 && bit == 0)
                    out += push ? "FP(=SP)" : "FP";
                else
                    special(bit, !push);
            }
            out += '>';
            if (push && f.regC != 0)
                appendf(out, ", SP = SP + 0x%x", unsigned(f.regC));
            return true;
        }
        if (bank == 2 && f.regC >= 12)
            return unknown(out, w);
        // Bit 15 chooses SP over FP, and the low 15 bits are a signed offset. For example, 0x8004
        // gives "M[SP + 0x4]" and 0x7FFF gives "M[FP + -0x1]".
        const char* pointer = (f.k16 & 0x8000) ? "SP" : "FP";
        std::string at = std::string("M[") + pointer + " + ";
        appendSigned(at, signExtended(f.k16, 15));
        at += ']';
        if (kind == 2)
            special(f.regC, true), out += " = ", out += at;
        else
            out += at, out += " = ", special(f.regC, false);
        return true;
    }

    // Type A of opcode 55 in the extended set: rts and rti are jumps through
    // RLINK and RFLAGS.
    bool printJumpExtended(std::string& out, const Word& w) const {
        const isa::Fields& f = w.f;
        // RegC and RegB must both be 0. RegA 13 and 14 are RLINK and RFLAGS.
        if (f.regC != 0 || f.regB != 0)
            return unknown(out, w);
        condition(out, w, f.cond);
        if (f.regA == 13)
            out += "rts";
        else if (f.regA == 14)
            out += "rti";
        else
            out += "jump ", reg1(out, w, f.regA);
        access(out, w, 1);
        return true;
    }

    // Type A of opcode 57 in the extended set: sleep, or break with RegB 1.
    bool printSleepExtended(std::string& out, const Word& w) const {
        const isa::Fields& f = w.f;
        // Any RegB above 1 prints raw.
        if (f.regC != 0 || f.regB > 1)
            return unknown(out, w);
        condition(out, w, f.cond);
        out += f.regB == 0 ? "sleep" : "break";
        access(out, w, 1);
        return true;
    }

    int variant_;
    DisassemblySymbolCallback callback_;
    void* context_;
};

}  // namespace

int disassemble(unsigned address, unsigned previousWord, unsigned word, int variant, char* buffer, int bufferSize,
                DisassemblySymbolCallback callback, void* context) {
    // Without room for even the terminator, nothing is written and 1 is returned.
    if (!buffer || bufferSize <= 0)
        return 1;
    buffer[0] = '\0';
    isa::PrintContext printContext;
    printContext.address = address;
    // Only a PREFIX word contributes its low byte. Any other previous word leaves the constant to
    // k16 alone.
    if (isa::isPrefixWord(previousWord))
        printContext.prefix = uint8_t(previousWord & 0xFF);
    std::string text;
    DspPrinter(variant, callback, context).print(word, printContext, text);
    const size_t room = size_t(bufferSize) - 1;
    const size_t length = std::min(text.size(), room);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    // The buffer always ends in '\0'. A return of 1 means the text was cut short. For example,
    // "sleep;" fits a buffer of 8 and returns 0.
    return text.size() > room ? 1 : 0;
}

}  // namespace dorvak
