/*
 * Executes Vek programs. load reads word-image tables into two 64K-word spaces that take their
 * memory only when first needed, reset puts pc at the lowest code address, and run calls
 * Impl::step until the state stops being Running or the step budget is used up. step decodes at pc
 * through decodeInstruction, using a fetch that reports undefined code words as absent. It moves
 * pc past the whole instruction before acting, then dispatches on the row's action to the
 * register, flag, memory and branch helpers. Registers, pc, state and fault text live in Impl and
 * are shared with the public accessors; Finished or Panicked holds until reset, which a successful
 * load also performs.
 */
#include "veksim/vekmachine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "imagetools/wordimagefile.h"

namespace veksim {

namespace {

// FLAGS bits.
constexpr uint16_t kCarry = 1, kZero = 2, kNegative = 4, kOverflow = 8;
// Masks FLAGS wherever it is written from outside an instruction's flag logic (LD FLAGS,
// setRegister), so writing 0xFFFF leaves 0x000F.
constexpr uint16_t kFlagBits = kCarry | kZero | kNegative | kOverflow;

// A PRINT of text reads at most the whole data space.
constexpr uint32_t kMaxPrintWords = VekMachine::kSpaceWords;

// A function-local static, so the set is built on first use and shared by every machine.
const std::set<std::string>& knownVariants() {
    static const std::set<std::string> variants = {"vek1", "vek2", "vek2b", "vek3", "vek4", "vek5", "vek6"};
    return variants;
}

std::string hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

// The words of one space and which of them a file or a host defined.  A
// space takes its memory when a program is loaded or a host first writes
// to it: the IDE makes an environment of every variant at start only to ask
// what it offers, and a space never written reads as zeros.
struct Space {
    // Stays empty until claim, so an unused space costs no memory.
    std::vector<uint16_t> words;
    // Marks words that a table or a host wrote; decoding treats every other code word as absent.
    std::vector<bool> defined;

    // Only the first call allocates; later calls keep the contents, so claiming again before a run
    // loses nothing.
    void claim() {
        if (words.empty()) {
            words.assign(VekMachine::kSpaceWords, 0);
            defined.assign(VekMachine::kSpaceWords, false);
        }
    }
    // The size checks let an unclaimed space answer false and zero without allocating.
    bool isDefined(uint32_t address) const { return address < defined.size() && defined[address]; }
    uint16_t word(uint32_t address) const { return address < words.size() ? words[address] : 0; }
};

// Reads a word-image table into a space, each word at its address; the
// constant table's addresses count from its ROM start address.  Reading
// stops at 24-bit addresses, the most a table can name, so that a damaged
// file cannot ask for a huge image.
bool readTable(const std::string& path, bool relativeToRomStart, Space& space, uint32_t& lowest, std::string& error) {
    // Passed to the reader as the address bound, so table entries at 0x1000000 or above are not
    // read.
    constexpr int32_t kAddressLimit = 0x1000000;
    imagetools::WordImageFile image;
    // A negative result means failure; the reader's own message wins, otherwise a generic one
    // naming the path.
    if (image.read(path, 0, kAddressLimit) < 0) {
        error = image.readError().empty() ? "cannot read " + path : image.readError();
        return false;
    }
    // Finds the first defined index; an image with none is rejected, so a loaded program always
    // has a start address.
    uint32_t first = 0;
    while (first < image.size() && !image.isDefined(first))
        ++first;
    if (first == image.size()) {
        error = path + " holds no words";
        return false;
    }
    // Stays 0 for the code table, and for a constant table whose header lacks the marker; the text
    // after the marker is parsed as hex, and unparsable text also yields 0.
    uint32_t romStart = 0;
    if (relativeToRomStart) {
        static const std::string kRomStart = "// ROM START ADDRESS ";
        const std::size_t at = image.header().find(kRomStart);
        if (at != std::string::npos)
            romStart = static_cast<uint32_t>(std::strtoul(image.header().c_str() + at + kRomStart.size(), nullptr, 16));
    }
    // Widened to 64 bits so the sum cannot wrap; romStart 0xF000 with an image of 0x1001 words
    // gives 0x10001 and is rejected. The check runs before any word is copied, so a rejected table
    // writes nothing.
    if (uint64_t(romStart) + image.size() > VekMachine::kSpaceWords) {
        error = path + " reaches beyond the 64K words of its memory space";
        return false;
    }
    // Undefined entries are skipped, so their words stay zero and undefined.
    for (uint32_t i = first; i < image.size(); ++i) {
        if (!image.isDefined(i))
            continue;
        space.words[romStart + i] = image.word(i);
        space.defined[romStart + i] = true;
    }
    // For the code table romStart is 0, so this is the lowest loaded code address, which load
    // keeps as the start.
    lowest = romStart + first;
    return true;
}

}  // namespace

// Holds all machine state behind VekMachine; owner gives step access to the host's onPrint
// callback.
struct VekMachine::Impl {
    explicit Impl(VekMachine& machine) : owner(machine) {}

    VekMachine& owner;  // whose onPrint receives the text
    std::string variant;
    Space code, data;
    uint32_t start = 0;
    // Index 0..3 are the selector registers, then XH, UX, UY and FLAGS, matching the Register
    // codes.
    std::array<uint16_t, 8> regs{};  // indexed by Register
    uint32_t pc = 0;
    RunState state = RunState::Stopped;
    std::string fault;
    PrintMode printMode = PrintMode::Ascii;
    uint64_t steps = 0;

    uint16_t& r(Register which) { return regs[static_cast<int>(which)]; }
    // Called with d.reg, the selector code from the word, or with row.detail, the special register
    // number from the table row.
    uint16_t& r(int code) { return regs[code]; }
    uint16_t& flags() { return r(Register::FLAGS); }
    bool flag(uint16_t bit) const { return regs[static_cast<int>(Register::FLAGS)] & bit; }
    void setFlag(uint16_t bit, bool on) { flags() = on ? (flags() | bit) : (flags() & ~bit); }
    void setNZ(uint16_t value) {
        setFlag(kZero, value == 0);
        // Negative copies bit 15 of the value.
        setFlag(kNegative, value & 0x8000);
    }

    // Wraps the address to 16 bits, so 0x10005 reaches 0x0005; the data space must already be
    // claimed, which run ensures before stepping.
    uint16_t& mem(uint32_t address) { return data.words[address & 0xFFFF]; }

    void panic(const std::string& why) {
        state = RunState::Panicked;
        fault = why;
    }

    // Undefined code words fetch as nullopt, so decoding past the end of loaded code fails with a
    // "no code" error instead of reading zeros.
    DecodedInstruction decodeAt(uint32_t address) const {
        return decodeInstruction(
            [this](uint32_t a) -> std::optional<uint16_t> {
                if (!code.isDefined(a))
                    return std::nullopt;
                return code.words[a];
            },
            address);
    }

    // The data address of a memory operand.
    uint32_t operandAddress(const DecodedInstruction& d) {
        // Indexed addresses add the signed operand to X or Y and wrap: operand -1 with X = 0 gives
        // 0xFFFF.
        switch (d.mode) {
        case kIndexX: return static_cast<uint32_t>(d.operand + r(Register::X)) & 0xFFFF;
        case kIndexY: return static_cast<uint32_t>(d.operand + r(Register::Y)) & 0xFFFF;
        default: return static_cast<uint32_t>(d.operand) & 0xFFFF;
        }
    }
    uint16_t operandValue(const DecodedInstruction& d) {
        // An immediate operand is truncated to 16 bits, so -3 becomes 0xFFFD.
        return d.mode == kImmediate ? static_cast<uint16_t>(d.operand) : mem(operandAddress(d));
    }

    // Signed conditions compare N with V. After CMP of 0x8000 (-32768) with 1, the result 0x7FFF
    // gives N = 0 and V = 1, so Less holds.
    bool conditionHolds(Condition c) const {
        const bool C = flag(kCarry), Z = flag(kZero), N = flag(kNegative), V = flag(kOverflow);
        switch (c) {
        case Condition::Always: return true;
        case Condition::CarryClear: return !C;
        case Condition::CarrySet: return C;
        case Condition::Equal: return Z;
        case Condition::NotEqual: return !Z;
        case Condition::Minus: return N;
        case Condition::Plus: return !N;
        case Condition::Less: return N != V;
        case Condition::Greater: return !Z && N == V;
        case Condition::GreaterEqual: return N == V;
        case Condition::LessEqual: return Z || N != V;
        case Condition::CarryOrZero: return C || Z;
        }
        return false;
    }

    // a + b + carryIn, or a - b - borrowIn, with the flags of the result.
    uint16_t add(uint16_t a, uint16_t b, bool carryIn) {
        // Carry is bit 16 of the wide sum: 0xFFFF + 1 gives 0x10000, so carry is set, the result
        // is 0 with Z set, and V stays clear because the operands' signs differ.
        const uint32_t sum = uint32_t(a) + b + (carryIn ? 1 : 0);
        const uint16_t result = static_cast<uint16_t>(sum);
        setFlag(kCarry, sum > 0xFFFF);
        setFlag(kOverflow, (~(a ^ b) & (a ^ result)) & 0x8000);
        setNZ(result);
        return result;
    }
    uint16_t subtract(uint16_t a, uint16_t b, bool borrowIn) {
        const uint32_t taken = uint32_t(b) + (borrowIn ? 1 : 0);
        const uint16_t result = static_cast<uint16_t>(uint32_t(a) - taken);
        // Here carry means borrow: 3 - 5 sets it because 5 > 3, and the result is 0xFFFE.
        setFlag(kCarry, a < taken);
        setFlag(kOverflow, ((a ^ b) & (a ^ result)) & 0x8000);
        setNZ(result);
        return result;
    }

    void alu(AluOp op, uint16_t& target, uint16_t value) {
        switch (op) {
        case AluOp::Add: target = add(target, value, false); break;
        case AluOp::AddCarry: target = add(target, value, flag(kCarry)); break;
        case AluOp::Sub: target = subtract(target, value, false); break;
        case AluOp::SubCarry: target = subtract(target, value, flag(kCarry)); break;
        // NADD stores value minus target in target.
        case AluOp::NegAdd: target = subtract(value, target, false); break;
        // CMP keeps only the flags; target is unchanged.
        case AluOp::Compare: subtract(target, value, false); break;
        case AluOp::And:
            target &= value;
            logicFlags(target);
            break;
        case AluOp::Or:
            target |= value;
            logicFlags(target);
            break;
        case AluOp::Xor:
            target ^= value;
            logicFlags(target);
            break;
        }
    }
    // Carry is left as it was; callers that need it cleared do so themselves.
    void logicFlags(uint16_t value) {
        setNZ(value);
        setFlag(kOverflow, false);
    }

    void shift(ShiftOp op, uint16_t count) {
        uint16_t& a = r(Register::AL);
        // Only the low five bits count, so 33 shifts once. A count of 0 changes neither AL nor
        // carry, yet N, Z and V are still set from AL. After the loop, carry holds the last bit
        // moved out.
        for (unsigned i = 0; i < (count & 0x1Fu); ++i) {
            const bool top = a & 0x8000, bottom = a & 1;
            switch (op) {
            case ShiftOp::Left: a = static_cast<uint16_t>(a << 1); break;
            case ShiftOp::RightArithmetic: a = static_cast<uint16_t>((a >> 1) | (a & 0x8000)); break;
            case ShiftOp::RightLogical: a = static_cast<uint16_t>(a >> 1); break;
            case ShiftOp::RotateLeft: a = static_cast<uint16_t>((a << 1) | (top ? 1 : 0)); break;
            case ShiftOp::RotateRight: a = static_cast<uint16_t>((a >> 1) | (bottom ? 0x8000 : 0)); break;
            }
            setFlag(kCarry, op == ShiftOp::Left || op == ShiftOp::RotateLeft ? top : bottom);
        }
        logicFlags(a);
    }

    void multiply(bool isSigned, uint16_t value) {
        const uint16_t al = r(Register::AL);
        // The signed product sign-extends both factors: AL = 0xFFFF (-1) times 2 gives 0xFFFFFFFE,
        // so AH = 0xFFFF, AL = 0xFFFE and N is set.
        const uint32_t product = isSigned ? static_cast<uint32_t>(int32_t(int16_t(al)) * int16_t(value))
                                          : uint32_t(al) * value;
        r(Register::AH) = static_cast<uint16_t>(product >> 16);
        r(Register::AL) = static_cast<uint16_t>(product);
        setFlag(kZero, product == 0);
        setFlag(kNegative, product & 0x80000000u);
        setFlag(kCarry, false);
        setFlag(kOverflow, false);
    }

    // The instruction address is used only in the fault message; step ignores the result and
    // checks the state instead.
    bool divide(bool isSigned, uint16_t value, uint32_t at) {
        if (value == 0) {
            panic("division by zero at " + hex4(at));
            return false;
        }
        const uint16_t al = r(Register::AL);
        uint16_t quotient, remainder;
        bool overflow = false;
        if (isSigned) {
            const int32_t n = int16_t(al), m = int16_t(value);
            const int32_t q = n / m;
            // Any other quotient fits, since its size cannot exceed the dividend's; this one is
            // stored as 0x8000.
            overflow = q > 32767;  // only -32768 / -1
            quotient = static_cast<uint16_t>(q);
            // C++ division truncates, so the remainder takes the dividend's sign: -7 / 2 leaves AL
            // = 0xFFFD (-3) and AH = 0xFFFF (-1).
            remainder = static_cast<uint16_t>(n % m);
        } else {
            quotient = al / value;
            remainder = al % value;
        }
        r(Register::AL) = quotient;
        r(Register::AH) = remainder;
        setNZ(quotient);
        setFlag(kOverflow, overflow);
        setFlag(kCarry, false);
        return true;
    }

    // d.reg is the register code and d.operand the format, both taken from the PRINT word. Hex
    // mode ignores the format and writes four digits and a newline. Format 3 treats the register's
    // value as the data address of a string.
    std::string printText(const DecodedInstruction& d) {
        const uint16_t value = r(d.reg);
        char text[16];
        if (printMode == PrintMode::Hex) {
            std::snprintf(text, sizeof text, "%04x\n", value);
            return text;
        }
        switch (d.operand) {
        case 0: return std::string(1, static_cast<char>(value & 0xFF));
        case 1: std::snprintf(text, sizeof text, "%d", int16_t(value)); return text;
        case 2: std::snprintf(text, sizeof text, "%04x", value); return text;
        case 3: {
            // Two characters a word, the first in the high byte, up to a zero byte.
            std::string out;
            // The bound stops a string with no zero byte after one pass over the data space; mem
            // wraps addresses past 0xFFFF.
            for (uint32_t i = 0; i < kMaxPrintWords; ++i) {
                const uint16_t w = mem(value + i);
                if ((w >> 8) == 0)
                    break;
                out += static_cast<char>(w >> 8);
                if ((w & 0xFF) == 0)
                    break;
                out += static_cast<char>(w & 0xFF);
            }
            return out;
        }
        default: return {};
        }
    }

    // Moves to a branch target; a branch that lands on itself (or on the
    // NOPs right before it) can never leave again: the program has finished.
    void jump(int64_t target, const DecodedInstruction& d) {
        // Range-checks the whole target: a relative branch of -5 from word address 2 gives -3 and
        // panics.
        if (target < 0 || target >= kSpaceWords) {
            panic("branch target " + hex4(static_cast<uint32_t>(target)) + " outside code space at " + hex4(d.address));
            return;
        }
        const uint32_t t = static_cast<uint32_t>(target);
        // A target at or before the instruction finishes the program only if every word from the
        // target up to the instruction is a loaded zero. A NOP at 0x10 and a BRA at 0x11 back to
        // 0x10 reach 0x11, so the program is Finished with pc on the branch.
        if (t <= d.address) {
            uint32_t a = t;
            while (a < d.address && code.isDefined(a) && code.words[a] == 0)
                ++a;
            if (a == d.address) {
                pc = d.address;
                state = RunState::Finished;
                return;
            }
        }
        pc = t;
    }

    // Relative targets count from the instruction word, not its prefix words. Direct and Y-indexed
    // targets wrap to 16 bits, while X-indexed ones do not, so X + operand past 0xFFFF panics in
    // jump. RTS, which addresses as 0,X, returns to X.
    int64_t branchTarget(const DecodedInstruction& d) {
        switch (d.mode) {
        case kImmediate: return int64_t(d.wordAddress) + d.operand;
        case kDirect: return static_cast<uint16_t>(d.operand);
        case kIndexX: return int64_t(d.operand) + r(Register::X);
        default: return static_cast<uint16_t>(d.operand + r(Register::Y));
        }
    }

    void step() {
        const DecodedInstruction d = decodeAt(pc);
        if (!d.valid()) {
            panic(d.error);
            return;
        }
        // Only decoded instructions are counted; an undecodable word panics without counting.
        ++steps;
        const uint32_t next = d.address + d.length;
        // pc moves first, so a branch or call overwrites it and the link BSR saves is the address
        // after the whole instruction, prefix words included.
        pc = next;
        const InstructionRow& row = *d.row;
        switch (row.action) {
        case Action::Nop: break;
        case Action::Load:
            r(d.reg) = operandValue(d);
            setNZ(r(d.reg));
            break;
        case Action::Store: mem(operandAddress(d)) = r(d.reg); break;
        case Action::LoadSpecial:
            // The register comes from the row's detail; the decoder fixes these rows to Y-indexed
            // addressing.
            r(row.detail) = operandValue(d);
            if (row.detail == static_cast<int>(Register::FLAGS))
                flags() &= kFlagBits;
            break;
        case Action::StoreSpecial: mem(operandAddress(d)) = r(row.detail); break;
        case Action::Alu: alu(static_cast<AluOp>(row.detail), r(d.reg), operandValue(d)); break;
        case Action::Shift: shift(static_cast<ShiftOp>(row.detail), operandValue(d)); break;
        // A nonzero detail selects the signed form.
        case Action::Multiply: multiply(row.detail != 0, operandValue(d)); break;
        case Action::Divide: divide(row.detail != 0, operandValue(d), d.address); break;
        case Action::Test: {
            const uint16_t value = operandValue(d);
            logicFlags(value);
            setFlag(kCarry, false);
            break;
        }
        case Action::Enter:
            // Saves the link in X on the stack (Y), then reserves the frame.
            r(Register::Y) = static_cast<uint16_t>(r(Register::Y) - 1);
            mem(r(Register::Y)) = r(Register::X);
            r(Register::Y) = static_cast<uint16_t>(r(Register::Y) - d.operand);
            break;
        case Action::Leave:
            r(Register::Y) = static_cast<uint16_t>(r(Register::Y) + d.operand);
            r(Register::X) = mem(r(Register::Y));
            r(Register::Y) = static_cast<uint16_t>(r(Register::Y) + 1);
            break;
        case Action::Branch:
            if (conditionHolds(static_cast<Condition>(row.detail)))
                jump(branchTarget(d), d);
            break;
        case Action::Call: {
            const int64_t target = branchTarget(d);
            r(Register::X) = static_cast<uint16_t>(next);
            jump(target, d);
            break;
        }
        // XH supplies the upper sixteen bits, so any nonzero XH puts the target beyond code space
        // and jump panics.
        case Action::BranchLong: jump((int64_t(r(Register::XH)) << 16) | r(Register::X), d); break;
        case Action::Print:
            // In exception mode PRINT only stops the machine; pc is already past it, so the next
            // run resumes after it.
            if (printMode == PrintMode::Exception) {
                state = RunState::Stopped;
                break;
            }
            if (printMode == PrintMode::Ascii && d.operand > 3) {
                panic("PRINT format " + std::to_string(d.operand) + " is not defined, at " + hex4(d.address));
                break;
            }
            if (owner.onPrint)
                owner.onPrint(printText(d));
            break;
        // BRK and SLEEP also leave pc past themselves, so resuming continues with the next
        // instruction.
        case Action::Break: state = RunState::Stopped; break;
        case Action::Sleep: state = RunState::Sleeping; break;
        case Action::Unsimulated:
            panic(std::string(row.mnemonic) + " at " + hex4(d.address) + " is not simulated");
            break;
        }
        // Rewinds pc so pc() names the faulting instruction, including after a failed branch or
        // division.
        if (state == RunState::Panicked)
            pc = d.address;
    }
};

// The variant is not checked here; load rejects unknown ones.
VekMachine::VekMachine(std::string variant) : d_(std::make_unique<Impl>(*this)) { d_->variant = std::move(variant); }
VekMachine::~VekMachine() = default;

bool VekMachine::isKnownVariant(const std::string& variant) { return knownVariants().count(variant) != 0; }
const std::string& VekMachine::variant() const { return d_->variant; }

bool VekMachine::load(const std::string& codePath, const std::string& constPath, std::string& error) {
    if (!isKnownVariant(d_->variant)) {
        error = "unknown Vek variant \"" + d_->variant + "\"";
        return false;
    }
    // Tables are read into fresh spaces and moved in only after both succeed, so a failed load
    // leaves the machine as it was.
    Space code, data;
    code.claim();
    data.claim();
    uint32_t start = 0, romStart = 0;
    if (!readTable(codePath, false, code, start, error))
        return false;
    if (!constPath.empty() && !readTable(constPath, true, data, romStart, error))
        return false;
    d_->code = std::move(code);
    d_->data = std::move(data);
    d_->start = start;
    // Clears registers, state, fault and step count, and puts pc at the new start address.
    reset();
    return true;
}

void VekMachine::reset() {
    d_->regs.fill(0);
    d_->pc = d_->start;
    d_->state = RunState::Stopped;
    d_->fault.clear();
    d_->steps = 0;
}

RunState VekMachine::run(uint64_t maxSteps) {
    Impl& m = *d_;
    // A zero budget returns the state untouched, even Sleeping or Stopped.
    if (maxSteps == 0 || m.state == RunState::Finished || m.state == RunState::Panicked)
        return m.state;
    // A machine run without a program executes from an empty code space.
    m.code.claim();
    // mem indexes the data vector directly, so it must be allocated before any step.
    m.data.claim();
    m.state = RunState::Running;
    // The loop ends once a step leaves Running (BRK, SLEEP, an exception-mode PRINT, a finishing
    // branch, a panic) or the budget runs out.
    for (uint64_t i = 0; i < maxSteps && m.state == RunState::Running; ++i)
        m.step();
    return m.state;
}

void VekMachine::stop() {
    // A Finished or Panicked state is left alone.
    if (d_->state == RunState::Running || d_->state == RunState::Sleeping)
        d_->state = RunState::Stopped;
}

RunState VekMachine::state() const { return d_->state; }
uint32_t VekMachine::pc() const { return d_->pc; }
uint32_t VekMachine::startAddress() const { return d_->start; }

// Addresses beyond 64K, unknown space numbers and unclaimed spaces all read as zero.
uint16_t VekMachine::readWord(int space, uint32_t address) const {
    if (address >= kSpaceWords)
        return 0;
    if (space == kCodeSpace)
        return d_->code.word(address);
    if (space == kDataSpace)
        return d_->data.word(address);
    return 0;
}

void VekMachine::writeWord(int space, uint32_t address, uint16_t value) {
    if (address >= kSpaceWords)
        return;
    // An unknown space number makes the write do nothing.
    Space* target = space == kCodeSpace ? &d_->code : space == kDataSpace ? &d_->data : nullptr;
    if (!target)
        return;
    // The first host write allocates the space; marking the word defined makes a code write
    // executable and visible to decode.
    target->claim();
    target->words[address] = value;
    target->defined[address] = true;
}

std::string VekMachine::faultText() const { return d_->fault; }
void VekMachine::setPrintMode(PrintMode mode) { d_->printMode = mode; }

uint16_t VekMachine::registerValue(Register r) const { return d_->regs[static_cast<int>(r)]; }
void VekMachine::setRegister(Register r, uint16_t value) {
    // FLAGS keeps only the four flag bits; other registers take the whole value.
    d_->regs[static_cast<int>(r)] = r == Register::FLAGS ? (value & kFlagBits) : value;
}

// True only for words a table or a host wrote.
bool VekMachine::isCodeLoaded(uint32_t address) const { return d_->code.isDefined(address); }

DecodedInstruction VekMachine::decode(uint32_t address) const { return d_->decodeAt(address); }
uint64_t VekMachine::stepsExecuted() const { return d_->steps; }

}  // namespace veksim
