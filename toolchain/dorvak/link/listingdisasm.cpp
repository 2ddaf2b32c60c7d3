// The map's disassembly of one instruction word, in the listing spellings
// of the instruction-set tables.  A field combination no instruction has is
// shown as a diagnostic text in place of the instruction.
#include <string>

#include "dorasm/asm/diagnostics.h"
#include "dorasm/asm/isa.h"
#include "dorasm/link/linker.h"

namespace dorasm::link {
namespace {

using assembler::format;
using isa::Fields;

// Indexed by an access's increment field when the increments are constants (type C3 words);
// otherwise that field picks a bank 2 register from 8 on, so these four texts cover every value
// the field can take.
const char* const kConstantIncrement[] = {"0", "1", "2", "-1"};
// Indexed by the low two bits of the opcode for opcodes 40 to 51; for example opcode 42 gives 42 &
// 3 = 2, so the word is shown with " (su)".
const char* const kSignMode[] = {"uu", "us", "su", "ss"};

// Bank 3 has seven registers; a raw word may name one past them.
std::string reg(int bank, int index) {
    // When the listing tables give null, the placeholder text is shown in place of a register
    // name, for example "<bank3 register 7>", so a stray register field still yields a line.
    const char* text = isa::registerListing(bank, index);
    if (!text)
        return format("<bank%d register %d>", bank, index);
    return text;
}
std::string r1(int index) { return reg(1, index); }

// Upper-case hexadecimal with no padding: a K16 of 31 is shown as 0x1F.
std::string k16(const Fields& f) { return format("0x%X", f.k16); }

std::string condition(int code) {
    // An unconditional word gets no prefix. Any other condition gets "if <condition> " with its
    // trailing space, so callers can put the operation right after it.
    return code == isa::kConditionAlways ? std::string() : format("if %s ", isa::conditionListing(code));
}

// "   R0 = M[I0,M1]" or "   M[I4,-1] = R0"; nothing for register field 0.
std::string access(uint8_t byte, int generator, bool constantIncrement) {
    // Generator 2's index registers are bank 2 registers 4 up and generator 1's start at 0; a
    // register increment is bank 2 register 8 plus the field.
    isa::MemoryAccess a = isa::unpackAccess(byte);
    // Empty rather than an error, so that callers can append the result whether or not the word
    // has an access.
    if (a.reg == 0)
        return {};
    std::string index = reg(2, a.index + (generator == 2 ? 4 : 0));
    std::string increment = constantIncrement ? kConstantIncrement[a.increment] : reg(2, 8 + a.increment);
    std::string memory = "M[" + index + "," + increment + "]";
    // The write bit decides the direction: a write stores the bank 1 register into memory, a read
    // loads it from memory.
    return a.write ? "   " + memory + " = " + r1(a.reg) : "   " + r1(a.reg) + " = " + memory;
}

std::string suffix(int opcode) {
    // Odd opcodes 1 to 7 and 9 to 15 are the carry and borrow forms: opcode 3 gives " + carry",
    // and opcode 11 gives " - borrow".
    if (opcode >= 1 && opcode <= 7 && (opcode & 1))
        return " + carry";
    if (opcode >= 9 && opcode <= 15 && (opcode & 1))
        return " - borrow";
    if (opcode == 37)
        return " (frac)";
    if (opcode == 38)
        return " (int)";
    if (opcode == 39)
        return " (int) (sat)";
    if (opcode >= 40 && opcode <= 51)
        return format(" (%s)", kSignMode[opcode & 3]);
    return {};
}

// Meaningful only for opcodes 40 to 51, which are taken in fours: 40 to 43 add to rMAC, 44 to 47
// subtract from it, and 48 to 51 replace it.
std::string macPrefix(int opcode) {
    if (opcode <= 43)
        return "rMAC = rMAC + ";
    if (opcode <= 47)
        return "rMAC = rMAC - ";
    return "rMAC = ";
}

// In opcodes 0 to 15, bit 8 chooses minus, so 3 gives "+" and 9 gives "-". Opcodes 16 to 23 add
// and 24 to 31 subtract; any other opcode takes its operator text from the instruction table's
// row.
const char* binaryOperator(int opcode) {
    if (opcode <= 15)
        return (opcode & 8) ? "-" : "+";
    if (opcode <= 23)
        return "+";
    if (opcode <= 31)
        return "-";
    return isa::opcodeRow(opcode)->op;
}

// Type A: RegC = RegA op RegB and the other three-register forms.
std::string typeA(const Fields& f, uint32_t word) {
    const int op = f.opcode;
    std::string text;
    if (op <= 15) {
        const std::string o = std::string(" ") + binaryOperator(op) + " ";
        // Bits 2 and 4 give the operand mode: 0 is three registers, 2 reads RegB's address, 4
        // reads RegA's, and 6 stores to RegC's. For example opcode 5 has 5 & 6 = 4, giving "C =
        // M[A] + B + carry".
        switch (op & 6) {
        case 0: text = r1(f.regC) + " = " + r1(f.regA) + o + r1(f.regB); break;
        case 2: text = r1(f.regC) + " = " + r1(f.regA) + o + "M[" + r1(f.regB) + "]"; break;
        case 4: text = r1(f.regC) + " = M[" + r1(f.regA) + "]" + o + r1(f.regB); break;
        default: text = "M[" + r1(f.regC) + "] = " + r1(f.regA) + o + r1(f.regB); break;
        }
    } else if (op <= 31) {
        // Bits 4, 2 and 1 each move RegC, RegA and RegB from bank 1 to bank 2. Opcode 21 has bits
        // 5, so RegC and RegB come from bank 2.
        const int bits = op & 7;
        text = reg(bits & 4 ? 2 : 1, f.regC) + " = " + reg(bits & 2 ? 2 : 1, f.regA) + " " + binaryOperator(op) + " " +
               reg(bits & 1 ? 2 : 1, f.regB);
    } else if (op <= 36) {
        text = r1(f.regC) + " = " + r1(f.regA) + " " + binaryOperator(op) + " " + r1(f.regB);
    } else if (op <= 39) {
        text = r1(f.regC) + " = " + r1(f.regA) + " * " + r1(f.regB);
    } else if (op <= 51) {
        text = macPrefix(op) + r1(f.regA) + " * " + r1(f.regB);
    } else if (op == 52) {
        text = r1(f.regC) + " = M[" + r1(f.regA) + " + " + r1(f.regB) + "]";
    } else if (op == 53) {
        text = "M[" + r1(f.regA) + " + " + r1(f.regB) + "] = " + r1(f.regC);
    } else if (op == 54) {
        if (f.regB != 0)
            return format("Invalid RegB value (0x%X) in %s", f.regB, "SignDet");
        text = r1(f.regC) + " = SignDet " + r1(f.regA);
    } else if (op == 55 || op == 56) {
        const char* name = op == 55 ? "JUMP" : "CALL";
        if (f.regC != 0)
            return format("Illegal RegC value (0x%X) in %s", f.regC, name);
        text = std::string(name) + " " + r1(f.regA);
    } else if (op == 57) {
        if (f.regC != 0)
            return format("Illegal RegC (0x%X) in SLEEP", f.regC);
        text = "SLEEP";
    } else {
        return format("Unknown type A opcode %02X", op);
    }
    (void)word;
    // Assembled as condition, operation, opcode suffix, the one memory access type A has, then the
    // semicolon.
    return condition(f.cond) + text + suffix(op) + access(f.access1, 1, false) + ";";
}

std::string typeB(const Fields& f) {
    const int op = f.opcode;
    const std::string k = k16(f);
    std::string text;
    if (op <= 15) {
        const std::string o = std::string(" ") + binaryOperator(op) + " ";
        switch (op & 6) {
        case 0: text = r1(f.regC) + " = " + r1(f.regA) + o + k; break;
        case 2: text = r1(f.regC) + " = " + r1(f.regA) + o + "M[" + k + "]"; break;
        case 4: text = r1(f.regC) + " = M[" + r1(f.regA) + "]" + o + k; break;
        default: text = "M[" + k + "] = " + r1(f.regC) + o + r1(f.regA); break;
        }
    } else if (op <= 31) {
        const int bits = op & 7;
        // The bank 2 RegB bit has no meaning once K16 replaces RegB. For opcodes 16 to 23 it is
        // rejected; for 24 to 31 it marks the reverse form "C = K - A".
        if (op <= 23 && (bits & 1))
            return format("Illegal Type B B2RS field %X", bits);
        const std::string c = reg(bits & 4 ? 2 : 1, f.regC), a = reg(bits & 2 ? 2 : 1, f.regA);
        text = (op >= 24 && (bits & 1)) ? c + " = " + k + " - " + a
                                        : c + " = " + a + " " + binaryOperator(op) + " " + k;
    } else if (op <= 34) {
        text = r1(f.regC) + " = " + r1(f.regA) + " " + binaryOperator(op) + " " + k;
    } else if (op <= 36) {
        const char* name = binaryOperator(op);
        // Opcodes 35 and 36 use only the low ten bits of K16: bits 7 to 9 are a destination and
        // the low seven a signed count. For K16 0x85 that gives dest 1 and count 5, and a count of
        // 0x7F becomes -1.
        if (f.k16 & 0xFC00)
            return format("Invalid K16 value (0x%X) in %s", f.k16, name);
        const int dest = (f.k16 >> 7) & 7;
        int count = f.k16 & 0x7F;
        if (count & 0x40)
            count -= 0x80;
        // RegC 1 with a destination other than 3 or 7 names a part of rMAC. Every other case must
        // have destination 0, so RegC 1 with destination 3 or 7 is shown as a diagnostic.
        if (f.regC == 1 && dest != 3 && dest != 7) {
            const char* part = dest == 4 ? "12" : dest == 5 ? "0" : dest == 6 ? "2" : "";
            const char* tail = dest == 0 ? " (mi)" : dest == 1 ? " (lo)" : dest == 2 ? " (hi)" : "";
            text = format("rMAC%s = %s %s %d%s", part, r1(f.regA).c_str(), name, count, tail);
        } else {
            if (dest != 0)
                return format("Invalid dest value (0x%X) in %s", dest, name);
            text = format("%s = %s %s %d", r1(f.regC).c_str(), r1(f.regA).c_str(), name, count);
        }
    } else if (op <= 39) {
        text = r1(f.regC) + " = " + r1(f.regA) + " * " + k;
    } else if (op <= 51) {
        if (f.regC != 0)
            return format("Invalid regC value (0x%X) in type B opcode 0x%X", f.regC, op);
        text = macPrefix(op) + r1(f.regA) + " * " + k;
    } else if (op == 52) {
        text = r1(f.regC) + " = M[" + r1(f.regA) + " + " + k + "]";
    } else if (op == 53) {
        text = "M[" + r1(f.regA) + " + " + k + "] = " + r1(f.regC);
    } else if (op == 54) {
        switch (f.k16) {
        case isa::DivideStart:
            if (f.regC != 0)
                return format("Invalid RegC value (0x%X) in Div", f.regC);
            text = "Div = rMac / " + r1(f.regA);
            break;
        case isa::DivideResult:
            if (f.regA != 0)
                return format("Invalid RegA value (0x%X) in DivResult", f.regA);
            text = r1(f.regC) + " = DivResult";
            break;
        case isa::DivideRemainder:
            if (f.regA != 0)
                return format("Invalid RegA value (0x%X) in DivRemainder", f.regA);
            text = r1(f.regC) + " = DivRemainder";
            break;
        default: return format("Invalid K16 value (0x%X) in divide", f.k16);
        }
    } else if (op == 55 || op == 56) {
        const char* name = op == 55 ? "JUMP" : "CALL";
        if (f.regA != 0)
            return format("Illegal RegA value (0x%X) in %s", f.regA, name);
        // Returned directly because a type B jump or call takes its condition from RegC. Putting
        // the condition first matches the type A form.
        return condition(f.regC) + name + " " + k + ";";
    } else if (op == 57) {
        if (f.regC != 15)
            return format("Illegal RegC (0x%X) in DO", f.regC);
        text = "DO " + k;
    } else if (op == 58 || op == 59) {
        text = r1(f.regC) + " = " + k + " " + isa::opcodeRow(op)->op + " " + r1(f.regA);
    } else if (op == 63) {
        // The prefix word carries only the low byte of K16; any other bit set is shown as a
        // diagnostic in place of an instruction.
        if (f.k16 & 0xFF00 || f.regC || f.regA)
            return "Non-zero bits in prefix";
        text = format("PREFIX(0x%X)", f.k16 & 0xFF);
    } else {
        return format("Unknown type B opcode %02X", op);
    }
    return text + suffix(op) + ";";
}

std::string typeC(const Fields& f) {
    const int op = f.opcode;
    // Only type C3 words have constant increments; type C2 words take their increments from
    // registers.
    const bool constant = f.type == isa::TypeC3;
    std::string text;
    if (op <= 15) {
        // Type C has two operands, with RegC as both destination and source, so mode bit 4 (a
        // memory destination) is rejected. Bit 2 reads RegA's address.
        if (op & 4)
            return format("Illegal AM value %X", op & 6);
        const std::string o = std::string(" ") + binaryOperator(op) + " ";
        text = (op & 2) ? r1(f.regC) + " = " + r1(f.regC) + o + "M[" + r1(f.regA) + "]"
                        : r1(f.regC) + " = " + r1(f.regC) + o + r1(f.regA);
    } else if (op <= 31) {
        const int bits = op & 7;
        // RegC is both the destination and a source, so its two bank bits (4 and 2) must agree.
        // Bits 6 is accepted, while bits 4 or 2 alone are rejected.
        if (((bits >> 2) & 1) != ((bits >> 1) & 1))
            return format("Illegal Type C B2RS field %X", bits);
        const std::string c = reg(bits & 4 ? 2 : 1, f.regC);
        text = c + " = " + c + " " + binaryOperator(op) + " " + reg(bits & 1 ? 2 : 1, f.regA);
    } else if (op <= 36) {
        text = r1(f.regC) + " = " + r1(f.regC) + " " + binaryOperator(op) + " " + r1(f.regA);
    } else if (op <= 39) {
        text = r1(f.regC) + " = " + r1(f.regC) + " * " + r1(f.regA);
    } else if (op <= 51) {
        text = macPrefix(op) + r1(f.regC) + " * " + r1(f.regA);
    } else if (op == 52) {
        text = r1(f.regC) + " = M[" + r1(f.regC) + " + " + r1(f.regA) + "]";
    } else if (op == 53) {
        return format("Unknown type C opcode %02X", op);
    } else if (op == 54) {
        text = r1(f.regC) + " = BlkSignDet " + r1(f.regA);
    } else if (op == 55 || op == 56) {
        const char* name = op == 55 ? "RTS" : "RTI";
        if (f.regA != 0)
            return format("Illegal RegA value (0x%X) in %s", f.regA, name);
        text = condition(f.regC) + name;
    } else if (op == 57) {
        if (f.regC != 15)
            return format("Illegal RegC (0x%X) in BREAK", f.regC);
        text = "BREAK";
    } else {
        return format("Unknown type C opcode %02X", op);
    }
    // Type C words can hold two memory accesses, which are shown in the order generator 1, then
    // generator 2.
    return text + suffix(op) + access(f.access1, 1, constant) + access(f.access2, 2, constant) + ";";
}

// Push, pop and plook: RegA selects the bank of RegC.
std::string stack(const Fields& f) {
    std::string r;
    // RegA bit 8 is invalid here. Bit 4 picks bank 3 and bit 2 picks bank 2, else bank 1, with bit
    // 4 tested first; bit 1 chooses push over pop.
    if (f.regA & 8)
        r = format("Stack Register Bank Select value (RegA) invalid (0x%X)", f.regA);
    else
        r = reg((f.regA & 4) ? 3 : (f.regA & 2) ? 2 : 1, f.regC);
    const bool push = f.regA & 1;
    switch (f.type) {
    case isa::TypeA: return condition(f.cond) + (push ? "PUSH " : "POP ") + r + access(f.access1, 1, false) + ";";
    case isa::TypeB:
        if (push)
            return "PUSH " + r + " + " + k16(f) + ";";
        if (f.regA & 8)
            return "PLOOK " + r + ";";
        return r + " = PLOOK " + k16(f) + ";";
    default: {
        const bool constant = f.type == isa::TypeC3;
        return (push ? "PUSH " : "POP ") + r + access(f.access1, 1, constant) + access(f.access2, 2, constant) + ";";
    }
    }
}

}  // namespace

std::string ListingDisassembly(uint32_t word) {
    // Tested before decoding, so the NOP word is listed as NOP rather than as whatever its fields
    // would spell.
    if (word == isa::kNopWord)
        return "NOP;";
    const Fields f = isa::decode(word);
    // The stack opcode is tested before the type, because in every type it reads RegA as a bank
    // selector rather than as a register.
    if (f.opcode == isa::op::Stack)
        return stack(f);
    switch (f.type) {
    case isa::TypeB: return typeB(f);
    case isa::TypeC2:
    case isa::TypeC3: return typeC(f);
    // Every type other than B, C2 and C3 is listed in the type A forms.
    default: return typeA(f, word);
    }
}

}  // namespace dorasm::link
