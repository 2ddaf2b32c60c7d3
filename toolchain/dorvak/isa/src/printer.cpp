/*
 * Turns a 32-bit instruction word into text: print decodes it, printWord sends it by the stack
 * opcode and word type to one form printer, and each form printer first checks the field
 * combinations no instruction has, then appends operands through the overridable reg, condition,
 * constant and access hooks and the spelling's Texts. A refused fault cuts the output back to
 * where the word began and appends faultText there, with no terminator. The spaced operators are
 * built once, in one function-local Tables shared by every printer. ListingPrinter and
 * SourcePrinter are the two spellings, each one static instance handed out by listingPrinter and
 * sourcePrinter.
 */
#include "dorvak/isa/printer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace dorvak::isa {

namespace {

[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
    char buffer[96];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it would have written, so a longer result is cut to the buffer
    // less its NUL (95 characters), and an error appends nothing.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out.append(buffer, size_t(n < 0 ? 0 : n < int(sizeof buffer) ? n : int(sizeof buffer) - 1));
}

// The digits of a number written straight into the text: the printer writes
// several per instruction, and a formatted print each costs far more.
void appendHex(std::string& out, uint32_t v, int minDigits = 1) {
    // Eight places hold any uint32_t in hexadecimal, so minDigits may be at most 8.
    char buffer[8];
    char* end = buffer + sizeof buffer;
    char* p = end;
    // Digits are written from the right; the do-while makes 0 print "0", and minDigits pads with
    // zeros: 0x1F with 8 gives "0000001F".
    do {
        *--p = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    } while (v != 0 || end - p < minDigits);
    out.append(p, size_t(end - p));
}

void appendHexConstant(std::string& out, uint32_t v) {
    out += "0x";
    appendHex(out, v);
}

// A spelling with its "%X" replaced by the hexadecimal digits of `v`.
void appendWithHex(std::string& out, std::string_view spelling, uint32_t v) {
    // Only the first "%X" is replaced: "PREFIX(0x%X)" with 0x12 gives "PREFIX(0x12)"; a spelling
    // without one is appended as it stands.
    const size_t mark = spelling.find("%X");
    if (mark == std::string_view::npos) {
        out += spelling;
        return;
    }
    out += spelling.substr(0, mark);
    appendHex(out, v);
    out += spelling.substr(mark + 2);
}

void appendDecimal(std::string& out, int v) {
    // Twelve places hold a sign and the ten digits of any int.
    char buffer[12];
    char* end = buffer + sizeof buffer;
    char* p = end;
    // The magnitude is taken unsigned so the most negative int negates without overflow: 0u -
    // uint32_t(-2147483648) is 2147483648.
    uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (v < 0)
        *--p = '-';
    out.append(p, size_t(end - p));
}

}  // namespace

// The operators the opcodes print between their operands (with a space
// either side), with their lengths: every word prints a few.  Made once, at
// the first printer's start.
struct InstructionPrinter::Tables {
    struct Text {
        char text[16];
        uint8_t size;
        std::string_view view() const { return std::string_view(text, size); }
    };
    Text operators[64];
    // Opcodes 0-15 take "-" or "+" by their subtract bit, 16-23 "+", 24-31 "-", the rest their
    // row's text: opcode 35 gives " LSHIFT ", and opcodes 48-51 with an empty text give two
    // spaces.
    Tables() : operators() {
        for (int opcode = 0; opcode < 64; ++opcode) {
            const char* name = opcode <= 15   ? ((opcode & op::Subtract) ? "-" : "+")
                               : opcode <= 23 ? "+"
                               : opcode <= 31 ? "-"
                                              : opcodeRow(opcode)->op;
            Text& t = operators[opcode];
            const int n = std::snprintf(t.text, sizeof t.text, " %s ", name);
            // snprintf cuts at 15 characters, and size is clipped to match, so a view never
            // reaches past the written text.
            t.size = uint8_t(n < 0 ? 0 : std::min<int>(n, sizeof t.text - 1));
        }
    }
    // A function-local static, so the tables are built once, on the first printer's construction,
    // and then shared.
    static const Tables& instance() {
        static const Tables tables;
        return tables;
    }
};

// terminator_ is read once here from the spelling's texts, so every spelling must give a non-null
// terminator.
InstructionPrinter::InstructionPrinter(const Texts& texts)
    : t_(texts), tables_(Tables::instance()), terminator_(texts.terminator) {}

// The mask keeps any opcode inside the 64 entries.
std::string_view InstructionPrinter::spacedOperator(int opcode) const { return tables_.operators[opcode & 63].view(); }

namespace {

// Relies on the opcode order of the rMAC rows (add, then subtract, then set); opcodes below
// op::MacSubtract are the additions.
const char* macPrefix(int opcode) {
    if (opcode < op::MacSubtract)
        return "rMAC = rMAC + ";
    if (opcode < op::MacSet)
        return "rMAC = rMAC - ";
    return "rMAC = ";
}

}  // namespace

std::string InstructionPrinter::print(uint32_t word, const PrintContext& context) const {
    std::string out;
    print(word, context, out);
    return out;
}

// start records where this word's text begins, so a refused fault discards only this word and
// leaves earlier text in out; the terminator follows only when printWord reports a whole
// instruction.
void InstructionPrinter::print(uint32_t word, const PrintContext& context, std::string& out) const {
    const Decoded d = decodeWord(word);
    const Word w{word, d.fields, d.row, d.form, context, out.size()};
    if (printWord(out, w))
        out += terminator_;
}

bool InstructionPrinter::printWord(std::string& out, const Word& w) const {
    // The no-operation word prints its own text only when the spelling gives one; both spellings
    // here give "NOP".
    if (w.value == kNopWord && t_.nop) {
        out += t_.nop;
        return true;
    }
    // The stack opcode is checked before the type, so push, pop and plook of every type go to
    // printStack.
    if (w.f.opcode == op::Stack)
        return printStack(out, w);
    // Type A and any other type value fall to printTypeA.
    switch (w.f.type) {
    case TypeB: return printTypeB(out, w);
    case TypeC2:
    case TypeC3: return printTypeC(out, w);
    default: return printTypeA(out, w);
    }
}

bool InstructionPrinter::refuseFound(std::string& out, const Word& w, const FaultReport& report) const {
    if (!refuses(w, report.fault))
        return false;
    // Drops whatever this word already appended before the fault text takes its place.
    out.resize(w.start);
    faultText(out, w, report);
    return true;
}

bool InstructionPrinter::refuses(const Word&, Fault) const { return true; }

// A register with no name prints as "<bank3 register 9>" and the like, so unnamed fields still
// show their values.
void InstructionPrinter::reg(std::string& out, const Word&, int bank, int index) const {
    const std::string_view name = registerName(bank, index);
    if (!name.empty())
        out += name;
    else
        appendf(out, "<bank%d register %d>", bank, index);
}

void InstructionPrinter::condition(std::string& out, const Word&, int code) const {
    if (code == kConditionAlways)
        return;
    out += "if ";
    out += conditionName(code);
    out += ' ';
}

// Outside shift amounts the field itself is printed: K16 0xFFFE gives "0xFFFE" whatever its use.
void InstructionPrinter::constant(std::string& out, const Word& w, ConstantUse use) const {
    if (use == ConstantUse::ShiftAmount)
        appendDecimal(out, shiftAmount(w.f.k16));
    else
        appendHexConstant(out, w.f.k16);
}

void InstructionPrinter::access(std::string& out, const Word& w, int generator) const {
    const MemoryAccess a = unpackAccess(generator == 1 ? w.f.access1 : w.f.access2);
    // Register 0 marks an empty access field, which prints nothing.
    if (a.reg == 0)
        return;
    static const char* const kConstantIncrement[] = {"0", "1", "2", "-1"};
    // These three spaces separate the access from the instruction; SourcePrinter's access replaces
    // exactly these three characters.
    out += "   ";
    auto memory = [&] {
        out += "M[";
        // Generator 1 uses index registers I0-I3 and generator 2 I4-I7 (bank 2 indices 4-7); the
        // modifier is M0-M3 (indices 8-11), except in type C3 words, whose increment is a
        // constant.
        reg(out, w, 2, a.index + (generator == 2 ? 4 : 0));
        out += ',';
        if (w.f.type == TypeC3)
            out += kConstantIncrement[a.increment];
        else
            reg(out, w, 2, 8 + a.increment);
        out += ']';
    };
    // Byte 0xA4 in a type A word (write, register 2, index 1, increment 0) prints "   M[I1,M0] =
    // R0".
    if (a.write) {
        memory();
        out += " = ";
        reg1(out, w, a.reg);
    } else {
        reg1(out, w, a.reg);
        out += " = ";
        memory();
    }
}

void InstructionPrinter::stackRegister(std::string& out, const Word& w, bool) const {
    const int select = w.f.regA;
    // An invalid select prints its diagnostic in place of a register; otherwise the bank 3 bit
    // takes precedence over the bank 2 bit.
    if (select & op::kStackInvalid)
        appendf(out, "Stack Register Bank Select value (RegA) invalid (0x%X)", unsigned(select));
    else
        reg(out, w, (select & op::kStackBank3) ? 3 : (select & op::kStackBank2) ? 2 : 1, w.f.regC);
}

// Values print in hexadecimal; stack faults are reported as an unknown type A opcode whatever the
// word's type.
void InstructionPrinter::faultText(std::string& out, const Word& w, const FaultReport& r) const {
    const unsigned value = unsigned(r.value);
    switch (r.fault) {
    case Fault::UnknownOpcode:
        appendf(out, "Unknown type %c opcode %02X",
                w.f.type == TypeA   ? 'A'
                : w.f.type == TypeB ? 'B'
                                    : 'C',
                unsigned(w.f.opcode));
        return;
    case Fault::SignDetRegB: appendf(out, "Invalid RegB value (0x%X) in %s", value, r.what); return;
    case Fault::JumpRegC:
    case Fault::JumpRegB: appendf(out, "Illegal RegC value (0x%X) in %s", value, r.what); return;
    case Fault::SleepRegC:
    case Fault::DoRegC:
    case Fault::BreakRegC: appendf(out, "Illegal RegC (0x%X) in %s", value, r.what); return;
    case Fault::MacRegCTypeA:
    case Fault::MacRegCTypeB:
        appendf(out, "Invalid regC value (0x%X) in type B opcode 0x%X", value, unsigned(w.f.opcode));
        return;
    case Fault::BankedAddReverse: appendf(out, "Illegal Type B B2RS field %X", value); return;
    case Fault::ShiftConstantBits:
    case Fault::DivideSelect:
    case Fault::DivideUnnamed: appendf(out, "Invalid K16 value (0x%X) in %s", value, r.what); return;
    case Fault::ShiftSelect: appendf(out, "Invalid dest value (0x%X) in %s", value, r.what); return;
    case Fault::DivideRegC: appendf(out, "Invalid RegC value (0x%X) in %s", value, r.what); return;
    case Fault::DivideResultRegA:
    case Fault::DivideRemainderRegA: appendf(out, "Invalid RegA value (0x%X) in %s", value, r.what); return;
    case Fault::JumpKRegA:
    case Fault::ReturnRegA: appendf(out, "Illegal RegA value (0x%X) in %s", value, r.what); return;
    case Fault::PrefixBits: out += "Non-zero bits in prefix"; return;
    case Fault::AddressingModeC: appendf(out, "Illegal AM value %X", value); return;
    case Fault::BankedTypeC: appendf(out, "Illegal Type C B2RS field %X", value); return;
    case Fault::StackSelect:
    case Fault::StackRegister: appendf(out, "Unknown type %c opcode %02X", 'A', unsigned(w.f.opcode)); return;
    }
}

// Opcodes 0-15 with the carry bit add the carry or borrow text; the three multiplies add their
// kind; the rMAC opcodes add their mode by the opcode's low two bits, so opcode 41 adds
// signModes[1], " (us)" in the listing.
void InstructionPrinter::suffix(std::string& out, int opcode) const {
    if (opcode <= 15) {
        if (opcode & op::kCarry)
            out += (opcode & op::Subtract) ? t_.borrow : t_.carry;
    } else if (opcode >= op::MultiplyFrac && opcode <= op::MultiplyIntSat) {
        out += t_.multiply[opcode - op::MultiplyFrac];
    } else if (opcode >= op::MacAdd && opcode < op::Load) {
        out += t_.signModes[opcode & 3];
    }
}

// Only type C words carry a second access field.
void InstructionPrinter::accesses(std::string& out, const Word& w) const {
    access(out, w, 1);
    if (w.f.type >= TypeC2)
        access(out, w, 2);
}

// Type A: RegC = RegA op RegB and the other three-register forms, with a
// condition and one access.
bool InstructionPrinter::printTypeA(std::string& out, const Word& w) const {
    const Fields& f = w.f;
    const int op = f.opcode;
    // When a spelling does not refuse an unknown opcode, no form matches below and only the
    // condition, suffix and access are printed.
    if (refuse(out, w, w.form == OpForm::Undefined, {Fault::UnknownOpcode, op, ""}))
        return false;
    switch (w.form) {
    case OpForm::SignDet:
        if (refuse(out, w, f.regB != 0, {Fault::SignDetRegB, f.regB, "SignDet"}))
            return false;
        break;
    case OpForm::JumpReg:
    case OpForm::CallReg: {
        const char* name = w.form == OpForm::JumpReg ? "JUMP" : "CALL";
        // RegC is checked before RegB, so a word with both set reports RegC; the listing does not
        // refuse JumpRegB and prints the jump with RegB unread.
        if (refuse(out, w, f.regC != 0, {Fault::JumpRegC, f.regC, name}) ||
            refuse(out, w, f.regB != 0, {Fault::JumpRegB, f.regB, name}))
            return false;
        break;
    }
    case OpForm::Sleep:
        if (refuse(out, w, f.regC != 0, {Fault::SleepRegC, f.regC, "SLEEP"}))
            return false;
        break;
    case OpForm::MacAdd:
    case OpForm::MacSub:
    case OpForm::MacSet:
        // The listing does not refuse this; the source spelling accepts it only when RegC equals
        // RegA.
        if (refuse(out, w, f.regC != 0, {Fault::MacRegCTypeA, f.regC, ""}))
            return false;
        break;
    default: break;
    }
    // The condition leads the whole instruction: "if NE R1 = R2 + R3;".
    condition(out, w, f.cond);
    const std::string_view o = spacedOperator(op);
    switch (w.form) {
    case OpForm::AddSub:
        // The addressing mode places the memory operand: none, "RegC = RegA op M[RegB]", "RegC =
        // M[RegA] op RegB", or for the remaining value the store "M[RegC] = RegA op RegB".
        switch (op & op::kAddressingModeBits) {
        case 0:
            reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += o;
            reg1(out, w, f.regB);
            break;
        case op::kMemorySecond:
            reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += o, out += "M[";
            reg1(out, w, f.regB), out += ']';
            break;
        case op::kMemoryFirst:
            reg1(out, w, f.regC), out += " = M[", reg1(out, w, f.regA), out += ']', out += o;
            reg1(out, w, f.regB);
            break;
        default:
            out += "M[", reg1(out, w, f.regC), out += "] = ", reg1(out, w, f.regA), out += o;
            reg1(out, w, f.regB);
            break;
        }
        break;
    case OpForm::AddBanked:
    case OpForm::SubBanked: {
        // The low three opcode bits hold the B2RS bank bits, each choosing bank 2 instead of bank
        // 1 for one register.
        const int bits = op & 7;
        reg(out, w, (bits & op::kBank2C) ? 2 : 1, f.regC), out += " = ";
        reg(out, w, (bits & op::kBank2A) ? 2 : 1, f.regA), out += o;
        reg(out, w, (bits & op::kBank2B) ? 2 : 1, f.regB);
        break;
    }
    case OpForm::Logic:
    case OpForm::Shift:
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += o;
        reg1(out, w, f.regB);
        break;
    case OpForm::Multiply:
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += " * ", reg1(out, w, f.regB);
        break;
    case OpForm::MacAdd:
    case OpForm::MacSub:
    // RegC is not printed: the checks above require it to be 0 unless the spelling accepts
    // otherwise.
    case OpForm::MacSet: out += macPrefix(op), reg1(out, w, f.regA), out += " * ", reg1(out, w, f.regB); break;
    case OpForm::Load:
        reg1(out, w, f.regC), out += " = M[", reg1(out, w, f.regA), out += " + ", reg1(out, w, f.regB);
        out += ']';
        break;
    case OpForm::Store:
        out += "M[", reg1(out, w, f.regA), out += " + ", reg1(out, w, f.regB), out += "] = ";
        reg1(out, w, f.regC);
        break;
    case OpForm::SignDet: reg1(out, w, f.regC), out += t_.signDet, reg1(out, w, f.regA); break;
    case OpForm::JumpReg: out += t_.jump, reg1(out, w, f.regA); break;
    case OpForm::CallReg: out += t_.call, reg1(out, w, f.regA); break;
    case OpForm::Sleep: out += t_.sleep; break;
    default: break;
    }
    // The suffix follows the operands and precedes the single access.
    suffix(out, op);
    access(out, w, 1);
    return true;
}

// Type B: one constant, no access.
bool InstructionPrinter::printTypeB(std::string& out, const Word& w) const {
    const Fields& f = w.f;
    const int op = f.opcode;
    if (refuse(out, w, w.form == OpForm::Undefined, {Fault::UnknownOpcode, op, ""}))
        return false;
    const std::string_view o = spacedOperator(op);
    switch (w.form) {
    // The same four modes with K16 in RegB's place; a memory operand's constant is an address, and
    // the store mode prints as "M[K] = RegC op RegA".
    case OpForm::AddSub:
        switch (op & op::kAddressingModeBits) {
        case 0:
            reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += o;
            constant(out, w, ConstantUse::Signed);
            break;
        case op::kMemorySecond:
            reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += o, out += "M[";
            constant(out, w, ConstantUse::Address), out += ']';
            break;
        case op::kMemoryFirst:
            reg1(out, w, f.regC), out += " = M[", reg1(out, w, f.regA), out += ']', out += o;
            constant(out, w, ConstantUse::Signed);
            break;
        default:
            out += "M[", constant(out, w, ConstantUse::Address), out += "] = ", reg1(out, w, f.regC);
            out += o, reg1(out, w, f.regA);
            break;
        }
        break;
    case OpForm::AddBanked:
    case OpForm::SubBanked: {
        const int bits = op & 7;
        // The reverse bit is a fault on addition; on subtraction it puts the constant first, "RegC
        // = K - RegA".
        if (refuse(out, w, w.form == OpForm::AddBanked && (bits & op::kReverse), {Fault::BankedAddReverse, bits, ""}))
            return false;
        reg(out, w, (bits & op::kBank2C) ? 2 : 1, f.regC), out += " = ";
        if (w.form == OpForm::SubBanked && (bits & op::kReverse)) {
            constant(out, w, ConstantUse::Signed), out += " - ", reg(out, w, (bits & op::kBank2A) ? 2 : 1, f.regA);
        } else {
            reg(out, w, (bits & op::kBank2A) ? 2 : 1, f.regA), out += o;
            constant(out, w, ConstantUse::Signed);
        }
        break;
    }
    case OpForm::Logic:
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += o;
        constant(out, w, ConstantUse::Unsigned);
        break;
    case OpForm::Shift: {
        const char* name = w.row->op;
        // K16 bits in kShiftConstantUnused must be clear; the rest hold the amount and the
        // destination select.
        if (refuse(out, w, (f.k16 & kShiftConstantUnused) != 0, {Fault::ShiftConstantBits, f.k16, name}))
            return false;
        const int select = shiftSelect(f.k16);
        const ShiftPart* part = nullptr;
        // A select reaches the spelling's shift parts only when RegC is 1 (rMAC) and the select is
        // neither 3 nor 7; any other non-zero select is a fault. Listing, RegC 1, select 0: "rMAC
        // = R2 LSHIFT 3 (mi);".
        if (f.regC == 1 && select != 3 && select != 7)
            part = &t_.shiftParts[select];
        else if (refuse(out, w, select != 0, {Fault::ShiftSelect, select, name}))
            return false;
        if (part && part->name)
            out += part->name;
        else
            reg1(out, w, f.regC);
        out += " = ", reg1(out, w, f.regA), out += o;
        constant(out, w, ConstantUse::ShiftAmount);
        if (part)
            out += part->tail;
        break;
    }
    case OpForm::Multiply:
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regA), out += " * ";
        // Only the fractional multiply reads its constant as a fraction.
        constant(out, w, op == op::MultiplyFrac ? ConstantUse::SignedFraction : ConstantUse::Signed);
        break;
    case OpForm::MacAdd:
    case OpForm::MacSub:
    case OpForm::MacSet:
        if (refuse(out, w, f.regC != 0, {Fault::MacRegCTypeB, f.regC, ""}))
            return false;
        out += macPrefix(op), reg1(out, w, f.regA), out += " * ";
        // Odd opcodes are the (us) and (ss) modes, whose fraction is signed.
        constant(out, w, (op & 1) ? ConstantUse::SignedFraction : ConstantUse::UnsignedFraction);
        break;
    case OpForm::Load:
        reg1(out, w, f.regC), out += " = M[", reg1(out, w, f.regA), out += " + ";
        constant(out, w, ConstantUse::Signed), out += ']';
        break;
    case OpForm::Store:
        out += "M[", reg1(out, w, f.regA), out += " + ", constant(out, w, ConstantUse::Signed), out += "] = ";
        reg1(out, w, f.regC);
        break;
    case OpForm::DivGroup:
        // K16 chooses the divide step, each with its own field that must be zero; any other K16
        // goes to the default.
        switch (f.k16) {
        case DivideStart:
            if (refuse(out, w, f.regC != 0, {Fault::DivideRegC, f.regC, "Div"}))
                return false;
            out += t_.divide, reg1(out, w, f.regA);
            break;
        case DivideResult:
            if (refuse(out, w, f.regA != 0, {Fault::DivideResultRegA, f.regA, "DivResult"}))
                return false;
            reg1(out, w, f.regC), out += t_.divResult;
            break;
        case DivideRemainder:
            if (refuse(out, w, f.regA != 0, {Fault::DivideRemainderRegA, f.regA, "DivRemainder"}))
                return false;
            reg1(out, w, f.regC), out += t_.divRemainder;
            break;
        default:
            // K16 above 3 reports DivideSelect; K16 3, or an unrefused DivideSelect, reports
            // DivideUnnamed. Only a spelling refusing neither prints divideUnnamed, with no
            // suffix.
            if (refuse(out, w, f.k16 > 3, {Fault::DivideSelect, f.k16, "divide"}) ||
                refuse(out, w, true, {Fault::DivideUnnamed, f.k16, "divide"}))
                return false;
            out += t_.divideUnnamed;
            return true;
        }
        break;
    case OpForm::JumpK:
    case OpForm::CallK: {
        const bool jump = w.form == OpForm::JumpK;
        if (refuse(out, w, f.regA != 0, {Fault::JumpKRegA, f.regA, jump ? "JUMP" : "CALL"}))
            return false;
        // A type B jump or call keeps its condition in RegC, not in a condition field.
        condition(out, w, f.regC);
        out += jump ? t_.jump : t_.call;
        constant(out, w, ConstantUse::Target);
        return true;
    }
    case OpForm::DoK:
        // Do has no condition, so RegC must hold 15, the always code.
        if (refuse(out, w, f.regC != kConditionAlways, {Fault::DoRegC, f.regC, "DO"}))
            return false;
        out += t_.doLoop, constant(out, w, ConstantUse::Target);
        break;
    case OpForm::ReverseShift:
        // The reversed shift puts the constant first: "RegC = K LSHIFT RegA".
        reg1(out, w, f.regC), out += " = ", constant(out, w, ConstantUse::Signed), out += ' ', out += w.row->op;
        out += ' ', reg1(out, w, f.regA);
        break;
    case OpForm::Prefix:
        // A PREFIX word carries only its byte: K16 bits 15-8, RegC and RegA must all be zero.
        if (refuse(out, w, (f.k16 & 0xFF00) || f.regC || f.regA, {Fault::PrefixBits, 0, ""}))
            return false;
        appendWithHex(out, t_.prefix, f.k16 & 0xFF);
        break;
    default: break;
    }
    suffix(out, op);
    return true;
}

// Type C: RegC = RegC op RegA and its kin, no condition, two accesses.
bool InstructionPrinter::printTypeC(std::string& out, const Word& w) const {
    const Fields& f = w.f;
    const int op = f.opcode;
    if (refuse(out, w, w.form == OpForm::Undefined, {Fault::UnknownOpcode, op, ""}))
        return false;
    const std::string_view o = spacedOperator(op);
    switch (w.form) {
    case OpForm::AddSub:
        // The memory-first bit is set in both the memory-first and the store modes, so type C
        // keeps only the register and memory-second forms.
        if (refuse(out, w, (op & op::kMemoryFirst) != 0, {Fault::AddressingModeC, op & op::kAddressingModeBits, ""}))
            return false;
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regC), out += o;
        if (op & op::kMemorySecond)
            out += "M[", reg1(out, w, f.regA), out += ']';
        else
            reg1(out, w, f.regA);
        break;
    case OpForm::AddBanked:
    case OpForm::SubBanked: {
        const int bits = op & 7;
        // RegC is both destination and first operand and is printed from one bank, so its two bank
        // bits (2 and 1) must agree.
        if (refuse(out, w, ((bits >> 2) & 1) != ((bits >> 1) & 1), {Fault::BankedTypeC, bits, ""}))
            return false;
        const int bank = (bits & op::kBank2C) ? 2 : 1;
        reg(out, w, bank, f.regC), out += " = ", reg(out, w, bank, f.regC), out += o;
        reg(out, w, (bits & op::kBank2B) ? 2 : 1, f.regA);
        break;
    }
    case OpForm::Logic:
    case OpForm::Shift:
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regC), out += o;
        reg1(out, w, f.regA);
        break;
    case OpForm::Multiply:
        reg1(out, w, f.regC), out += " = ", reg1(out, w, f.regC), out += " * ", reg1(out, w, f.regA);
        break;
    case OpForm::MacAdd:
    case OpForm::MacSub:
    case OpForm::MacSet: out += macPrefix(op), reg1(out, w, f.regC), out += " * ", reg1(out, w, f.regA); break;
    case OpForm::Load:
        reg1(out, w, f.regC), out += " = M[", reg1(out, w, f.regC), out += " + ", reg1(out, w, f.regA);
        out += ']';
        break;
    case OpForm::BlkSignDet: reg1(out, w, f.regC), out += t_.blkSignDet, reg1(out, w, f.regA); break;
    case OpForm::Rts:
    case OpForm::Rti: {
        // Returns, like type B jumps, take their condition from RegC.
        const bool rts = w.form == OpForm::Rts;
        if (refuse(out, w, f.regA != 0, {Fault::ReturnRegA, f.regA, rts ? "RTS" : "RTI"}))
            return false;
        condition(out, w, f.regC);
        out += rts ? t_.rts : t_.rti;
        break;
    }
    case OpForm::Break:
        if (refuse(out, w, f.regC != kConditionAlways, {Fault::BreakRegC, f.regC, "BREAK"}))
            return false;
        out += t_.breakText;
        break;
    default: break;
    }
    suffix(out, op);
    accesses(out, w);
    return true;
}

// Push, pop and plook: RegA selects the bank of RegC.
bool InstructionPrinter::printStack(std::string& out, const Word& w) const {
    const Fields& f = w.f;
    const int select = f.regA;
    const bool push = select & op::kStackPush;
    const int bank = (select & op::kStackBank3) ? 3 : (select & op::kStackBank2) ? 2 : 1;
    // A select with the invalid bit, or with both bits of mask 6, names no bank; a bank 3 index
    // past its 7 names is also a fault. The listing refuses neither and prints what stackRegister
    // gives.
    if (refuse(out, w, (select & op::kStackInvalid) || (select & 6) == 6, {Fault::StackSelect, select, ""}) ||
        refuse(out, w, bank == 3 && f.regC >= bankSize(3), {Fault::StackRegister, f.regC, ""}))
        return false;
    switch (f.type) {
    case TypeA:
        condition(out, w, f.cond);
        out += push ? t_.push : t_.pop;
        stackRegister(out, w, push);
        access(out, w, 1);
        return true;
    case TypeB:
        // Push adds its constant ("PUSH R0 + 0x10"); an invalid pop select reaches "PLOOK " only
        // when StackSelect is not refused; otherwise the form is "RegX = PLOOK K".
        if (push) {
            out += t_.push, stackRegister(out, w, push), out += " + ", constant(out, w, ConstantUse::Signed);
        } else if (select & op::kStackInvalid) {
            out += "PLOOK ", stackRegister(out, w, push);
        } else {
            stackRegister(out, w, push), out += t_.plook, constant(out, w, ConstantUse::StackOffset);
        }
        return true;
    // Type C: no condition, both accesses.
    default:
        out += push ? t_.push : t_.pop;
        stackRegister(out, w, push);
        accesses(out, w);
        return true;
    }
}

namespace {

// ---- the linker map's spelling ---------------------------------------------------
constexpr const char* kListingSignModes[4] = {" (uu)", " (us)", " (su)", " (ss)"};

class ListingPrinter : public InstructionPrinter {
public:
    ListingPrinter() : InstructionPrinter(kTexts) {}

    // shiftParts is indexed by the shift's destination select; entries 3 and 7 are never reached,
    // since printTypeB treats those selects as faults.
    static constexpr Texts kTexts = {
        .nop = "NOP",
        .carry = " + carry",
        .borrow = " - borrow",
        .multiply = {" (frac)", " (int)", " (int) (sat)"},
        .signModes = {kListingSignModes[0], kListingSignModes[1], kListingSignModes[2], kListingSignModes[3]},
        .signDet = " = SignDet ",
        .blkSignDet = " = BlkSignDet ",
        .divide = "Div = rMac / ",
        .divResult = " = DivResult",
        .divRemainder = " = DivRemainder",
        .divideUnnamed = "",
        .jump = "JUMP ",
        .call = "CALL ",
        .rts = "RTS",
        .rti = "RTI",
        .sleep = "SLEEP",
        .doLoop = "DO ",
        .breakText = "BREAK",
        .push = "PUSH ",
        .pop = "POP ",
        .plook = " = PLOOK ",
        .prefix = "PREFIX(0x%X)",
        .terminator = ";",
        .shiftParts = {{nullptr, " (mi)"},
                       {nullptr, " (lo)"},
                       {nullptr, " (hi)"},
                       {nullptr, ""},
                       {"rMAC12", ""},
                       {"rMAC0", ""},
                       {"rMAC2", ""},
                       {nullptr, ""}},
    };

protected:
    // The listing prints what it can of a push or pop with a bad select
    // (its text stands in for the register), and a jump's RegB unread.
    bool refuses(const Word&, Fault fault) const override {
        // Refuses every fault but these four, which print as if the field were right.
        return fault != Fault::JumpRegB && fault != Fault::MacRegCTypeA && fault != Fault::StackSelect &&
               fault != Fault::StackRegister;
    }
};

// ---- the assembler's spelling ------------------------------------------------------
// The listing's texts, which the assembler reads (its keywords know no
// case), with the accesses parted by commas, constants at the values they
// stand for, and a dorcode word for every field combination that no
// statement makes.
class SourcePrinter : public InstructionPrinter {
public:
    SourcePrinter() : InstructionPrinter(kTexts) {}

    // The listing's texts with an empty PREFIX text.
    static constexpr Texts kTexts = [] {
        Texts t = ListingPrinter::kTexts;
        t.prefix = "";
        return t;
    }();

    // The prefix byte reaches the next word only through PrintContext.prefix, which the caller
    // must set for that word so its constant widens with it.
    void print(uint32_t word, const PrintContext& context, std::string& out) const override {
        // A PREFIX word is part of the statement of the word after it.
        if (!isPrefixWord(word))
            InstructionPrinter::print(word, context, out);
    }

protected:
    // A type A rMAC multiply holds its first factor in RegC too.
    bool refuses(const Word& w, Fault fault) const override {
        // Only a type A rMAC multiply whose RegC equals RegA is accepted; every other fault prints
        // as a dorcode word.
        return fault != Fault::MacRegCTypeA || w.f.regC != w.f.regA;
    }
    void faultText(std::string& out, const Word& w, const FaultReport&) const override {
        // All eight digits of the word, e.g. "dorcode 0x00ABCDEF;"; it carries its own ";" since
        // refused words get no terminator.
        out += "dorcode 0x", appendHex(out, uint32_t(w.value), 8), out += ';';
    }
    // The value the word's constant stands for, as the assembler reads it:
    // the opcode widens K16 (with the PREFIX byte before it).
    void constant(std::string& out, const Word& w, ConstantUse use) const override {
        switch (use) {
        case ConstantUse::Address:
        case ConstantUse::StackOffset:
        case ConstantUse::Target:
        case ConstantUse::ShiftAmount: InstructionPrinter::constant(out, w, use); return;
        // Other constants print the widened value: an add with K16 0xFFFE prints "0xFFFFFE", or
        // "0x01FFFE" after prefix 0x01; a fractional K16 0x4000 prints "0x400000".
        default: appendHexConstant(out, widenConstant(w.f.opcode, w.f.k16, w.context.prefix));
        }
    }
    // Accesses follow a jump or call through a register and a sleep
    // directly, and the others after a comma.
    void access(std::string& out, const Word& w, int generator) const override {
        const MemoryAccess a = unpackAccess(generator == 1 ? w.f.access1 : w.f.access2);
        // Checked here too, since an empty field appends no spaces to replace.
        if (a.reg == 0)
            return;
        const size_t at = out.size();
        InstructionPrinter::access(out, w, generator);
        const bool direct = generator == 1 && w.f.opcode != op::Stack &&
                            (w.form == OpForm::JumpReg || w.form == OpForm::CallReg || w.form == OpForm::Sleep);
        // Swaps the base's three leading spaces for one space or a comma and space.
        out.replace(at, 3, direct ? " " : ", ");
    }
    // A pop from the accumulator's middle part names rMAC12.
    void stackRegister(std::string& out, const Word& w, bool push) const override {
        // Prints rMAC12 for bank 3 index 1 only on pops; pushes keep the table's name.
        if (!push && (w.f.regA & op::kStackBank3) && w.f.regC == 1)
            out += "rMAC12";
        else
            InstructionPrinter::stackRegister(out, w, push);
    }
};

}  // namespace

// A function-local static, constructed once on the first call and shared thereafter.
const InstructionPrinter& listingPrinter() {
    static const ListingPrinter printer;
    return printer;
}

const InstructionPrinter& sourcePrinter() {
    static const SourcePrinter printer;
    return printer;
}

}  // namespace dorvak::isa
