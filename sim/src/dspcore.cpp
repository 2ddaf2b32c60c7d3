#include "sim/dspcore.h"

#include "dorvak/isa/isa.h"

#include <algorithm>

namespace sim {

namespace isa = dorvak::isa;
using isa::OpForm;

namespace {

constexpr uint32_t kMask24 = 0xFFFFFF;
constexpr uint32_t kMask16 = 0xFFFF;
constexpr int64_t kAccumulatorRange = int64_t(1) << 56;

int32_t signExtend24(uint32_t value) { return int32_t(value << 8) >> 8; }
int32_t signExtend16(uint32_t value) { return int16_t(uint16_t(value)); }
int64_t wrap56(int64_t value) {
    const uint64_t bits = uint64_t(value) & uint64_t(kAccumulatorRange - 1);
    return (bits & (uint64_t(1) << 55)) ? int64_t(bits) - kAccumulatorRange : int64_t(bits);
}
uint32_t saturate24(int64_t value) {
    if (value > 0x7FFFFF)
        return 0x7FFFFF;
    if (value < -0x800000)
        return 0x800000;
    return uint32_t(value) & kMask24;
}

// Redundant sign bits of a 24-bit value (23 for 0 and -1).
uint32_t signBits(uint32_t value) {
    const uint32_t sign = (value >> 23) & 1;
    uint32_t count = 0;
    for (int bit = 22; bit >= 0 && ((value >> bit) & 1) == sign; --bit)
        ++count;
    return count;
}

// Bank1 indices of the registers the instructions name.
constexpr int kNull = 0, kRmac = 1, kRLink = 13, kRFlags = 14, kRIntLink = 15;

}  // namespace

// A parallel memory access: the register and index it uses, and the value
// it moves (read at the start of the instruction, written back at its end).
struct DspCore::Access {
    bool write;
    int reg;  // bank1 index 1..7
    int indexRegister;  // 0..7: I0..I7
    int32_t step;
    uint32_t value = 0;
};

DspCore::Generation DspCore::generationOf(uint16_t version) {
    switch (version) {
    case 99: return Generation::Vx3;
    case 100:
    case 101: return Generation::Vx5;
    case 199: return Generation::Vx7;
    }
    return Generation::Unsupported;
}

DspCore::DspCore(uint16_t version)
    : version_(version), generation_(generationOf(version)), program_(kMemoryWords, 0), data_(kMemoryWords, 0) {
    reset();
}

unsigned DspCore::registerCount() const { return generation_ == Generation::Vx3 ? 37 : kMaxRegisters; }

int DspCore::registerBits(unsigned index) {
    if (index == RMAC2)
        return 8;
    if (index == PC || (index >= RLink && index <= L0 + 3) || index == StackPointer)
        return 16;
    if (index >= RMAC1 && index <= LoopCounter)
        return 24;
    if (index >= ClockCycles && index <= StallCycles)
        return 32;
    return 0;
}

bool DspCore::readRegister(unsigned index, uint32_t& value) const {
    if (index >= registerCount())
        return false;
    value = registers_[index];
    return true;
}

bool DspCore::writeRegister(unsigned index, uint32_t value) {
    if (index >= registerCount())
        return false;
    const int bits = registerBits(index);
    registers_[index] = bits == 32 ? value : value & ((uint32_t(1) << bits) - 1);
    if (index == PC)
        prefix_.reset();
    return true;
}

bool DspCore::writeProgram(uint16_t address, uint32_t value) {
    if (isProgramRom(address))
        return false;
    program_[address] = value;
    return true;
}

uint16_t DspCore::loopRegisterAddress() const {
    switch (generation_) {
    case Generation::Vx3: return 0xFF20;
    case Generation::Vx7: return 0x000F;
    default: return 0xFF21;
    }
}

uint32_t DspCore::readData(uint16_t address) const {
    const uint16_t loop = loopRegisterAddress();
    if (address == loop)
        return loopStart_;
    if (address == uint16_t(loop + 1))
        return loopEnd_;
    if (generation_ == Generation::Vx3 && address == kVersionWord)
        return version_;
    return data_[address];
}

bool DspCore::writeData(uint16_t address, uint32_t value) {
    const uint16_t loop = loopRegisterAddress();
    if (address == loop) {
        loopStart_ = uint16_t(value);
        return true;
    }
    if (address == uint16_t(loop + 1)) {
        setLoopEnd(uint16_t(value));
        return true;
    }
    if (isDataRom(address) || (generation_ == Generation::Vx3 && address == kVersionWord))
        return false;
    data_[address] = value & kMask24;
    return true;
}

// ---- run control ------------------------------------------------------------

void DspCore::run() {
    breakpointHit_ = false;
    dataBreakpointHit_ = false;
    running_ = true;
}

void DspCore::step() {
    if (running_ || asleep_)
        return;
    breakpointHit_ = false;
    dataBreakpointHit_ = false;
    executeOne();
}

void DspCore::reset() {
    registers_.fill(0);
    registers_[StackPointer] = kStackReset;
    loopStart_ = loopEnd_ = 0;
    loopActive_ = false;
    divResult_ = divRemainder_ = 0;
    prefix_.reset();
    running_ = asleep_ = false;
    breakpointHit_ = dataBreakpointHit_ = false;
}

void DspCore::interrupt() {
    asleep_ = false;
    if ((data_[kInterruptEnable] & 1) == 0)
        return;
    registers_[RIntLink] = registers_[PC];
    const uint32_t flags = registers_[Flags];
    registers_[Flags] = (flags & 0xFF) | (flags & 0xFF) << 8;
    registers_[PC] = kInterruptVector;
    prefix_.reset();
}

uint16_t DspCore::status() const {
    uint16_t status = 0;
    if (running_)
        status |= kStatusRunning;
    if (asleep_)
        status |= kStatusAsleep;
    if (dataBreakpointHit_)
        status |= kStatusDataBreakpoint;
    if (breakpointHit_)
        status |= kStatusBreakpoint;
    return status;
}

void DspCore::setBreakpoint(unsigned slot, uint16_t address) {
    if (slot < breakpointSlots())
        breakpoints_[slot] = address;
}

void DspCore::enableBreakpoint(unsigned slot, bool enabled) {
    if (slot < breakpointSlots())
        breakpointEnabled_[slot] = enabled;
}

void DspCore::execute(uint64_t count) {
    for (; count > 0 && running_ && !asleep_; --count) {
        const uint16_t pc = uint16_t(registers_[PC]);
        for (unsigned slot = 0; slot < breakpointSlots(); ++slot) {
            if (breakpointEnabled_[slot] && breakpoints_[slot] == pc) {
                running_ = false;
                breakpointHit_ = true;
                return;
            }
        }
        executeOne();
    }
}

void DspCore::executeOne() {
    const uint16_t address = uint16_t(registers_[PC]);
    registers_[PC] = uint16_t(address + 1);
    dataTouched_ = false;
    executeWord(program_[address], address);
    ++registers_[Instructions];
    ++registers_[ClockCycles];
    if (registers_[PC] != uint16_t(address + 1) && !breakpointHit_) {
        // A jump refills the pipeline.
        ++registers_[ClockCycles];
        ++registers_[StallCycles];
    } else if (!breakpointHit_) {
        endOfLoopBody(address);
    }
    if (dataTouched_) {
        dataBreakpointHit_ = true;
        running_ = false;
    }
}

void DspCore::endOfLoopBody(uint16_t address) {
    if (!loopActive_ || uint16_t(address + 1) != loopEnd_)
        return;
    uint32_t& counter = registers_[LoopCounter];
    if (counter != 0)
        counter = (counter - 1) & kMask24;
    if (counter != 0)
        registers_[PC] = loopStart_;
    else
        loopActive_ = false;
}

void DspCore::setLoopEnd(uint16_t end) {
    loopEnd_ = end;
    loopActive_ = true;
}

// ---- registers by bank ----------------------------------------------------

uint32_t DspCore::bank1(int index) const {
    switch (index) {
    case kNull: return 0;
    case kRmac: return registers_[RMAC24];
    case kRLink: return registers_[RLink];
    case kRFlags: return registers_[Flags];
    case kRIntLink: return registers_[RIntLink];
    }
    return registers_[R0 + unsigned(index - 2)];
}

void DspCore::setBank1(int index, uint32_t value) {
    value &= kMask24;
    switch (index) {
    case kNull: return;
    case kRmac: setAccumulator(int64_t(signExtend24(value)) << 24); return;
    case kRLink: registers_[RLink] = value & kMask16; return;
    case kRFlags: registers_[Flags] = value & kMask16; return;
    case kRIntLink: registers_[RIntLink] = value & kMask16; return;
    }
    registers_[R0 + unsigned(index - 2)] = value;
}

// Bank2 registers are 16 bits wide; as operands they are sign-extended.
uint32_t DspCore::bank2(int index) const {
    return uint32_t(signExtend16(registers_[I0 + unsigned(index & 15)])) & kMask24;
}

void DspCore::setBank2(int index, uint32_t value) { registers_[I0 + unsigned(index & 15)] = value & kMask16; }

uint32_t DspCore::bank3(int index) const {
    switch (index) {
    case 0: return registers_[RMAC0];
    case 1: return registers_[RMAC1];
    case 2: return registers_[RMAC2];
    case 3: return loopStart_;
    case 4: return loopEnd_;
    case 5: return divResult_;
    case 6: return divRemainder_;
    }
    return 0;
}

void DspCore::setBank3(int index, uint32_t value) {
    value &= kMask24;
    switch (index) {
    case 0: setAccumulatorParts(registers_[RMAC2], registers_[RMAC1], value); break;
    case 1: setAccumulatorParts(registers_[RMAC2], value, registers_[RMAC0]); break;
    case 2: setAccumulatorParts(value, registers_[RMAC1], registers_[RMAC0]); break;
    case 3: loopStart_ = uint16_t(value); break;
    case 4: setLoopEnd(uint16_t(value)); break;
    case 5: divResult_ = value; break;
    case 6: divRemainder_ = value; break;
    }
}

uint32_t DspCore::bankRegister(int bank, int index) const {
    return bank == 3 ? bank3(index) : bank == 2 ? bank2(index) : bank1(index);
}

void DspCore::setBankRegister(int bank, int index, uint32_t value) {
    if (bank == 3)
        setBank3(index, value);
    else if (bank == 2)
        setBank2(index, value);
    else
        setBank1(index, value);
}

// ---- data memory as the program reaches it ------------------------------------

uint32_t DspCore::load(uint16_t address) {
    if (breakOnRead_ && address == dataBreakpoint_)
        dataTouched_ = true;
    return readData(address);
}

void DspCore::store(uint16_t address, uint32_t value) {
    if (breakOnWrite_ && address == dataBreakpoint_)
        dataTouched_ = true;
    writeData(address, value);
}

// ---- the accumulator --------------------------------------------------------------

int64_t DspCore::accumulator() const {
    const uint64_t bits = uint64_t(registers_[RMAC2] & 0xFF) << 48 | uint64_t(registers_[RMAC1] & kMask24) << 24 |
                          (registers_[RMAC0] & kMask24);
    return wrap56(int64_t(bits));
}

void DspCore::setAccumulator(int64_t value) {
    const uint64_t bits = uint64_t(wrap56(value));
    setAccumulatorParts(uint32_t(bits >> 48) & 0xFF, uint32_t(bits >> 24) & kMask24, uint32_t(bits) & kMask24);
}

void DspCore::setAccumulatorParts(uint32_t m2, uint32_t m1, uint32_t m0) {
    registers_[RMAC2] = m2 & 0xFF;
    registers_[RMAC1] = m1 & kMask24;
    registers_[RMAC0] = m0 & kMask24;
    registers_[RMAC24] = roundedAccumulator();
}

// The 24-bit view: rMAC1 rounded by the top bit of rMAC0 (a tie to the even
// value), saturated unless the guard byte is rMAC1's sign.
uint32_t DspCore::roundedAccumulator() const {
    const uint32_t m0 = registers_[RMAC0], m1 = registers_[RMAC1], m2 = registers_[RMAC2];
    uint32_t d = m1 == 0x7FFFFF ? 0x7FFFFF : (m0 & 0x800000) ? m1 + 1 : m1;
    if (m0 == 0x800000)
        d &= ~1u;
    const bool negative = (m1 & 0x800000) != 0;
    if (!((m2 == 0 && !negative) || (m2 == 0xFF && negative)))
        d = (m2 & 0x80) ? 0x800000 : 0x7FFFFF;
    return d & kMask24;
}

// ---- flags and arithmetic ------------------------------------------------------

void DspCore::setFlags(uint32_t mask, uint32_t values) {
    uint32_t flags = (registers_[Flags] & ~mask) | (values & mask);
    if (values & mask & kFlagV)
        flags |= kFlagStickyOverflow;
    registers_[Flags] = flags & kMask16;
}

void DspCore::setNZ(uint32_t result) {
    result &= kMask24;
    setFlags(kFlagN | kFlagZ, ((result & 0x800000) ? kFlagN : 0) | (result == 0 ? kFlagZ : 0));
}

uint32_t DspCore::addSub(uint32_t a, uint32_t b, bool subtract, bool withCarry, bool changesCarry) {
    a &= kMask24;
    b &= kMask24;
    const uint32_t carryIn = (registers_[Flags] & kFlagC) ? 1 : 0;
    const uint32_t operand = subtract ? (~b & kMask24) : b;
    const uint32_t in = withCarry ? carryIn : (subtract ? 1 : 0);
    const uint32_t sum = a + operand + in;
    const uint32_t result = sum & kMask24;
    setNZ(result);
    if (changesCarry) {
        const bool carry = (sum >> 24) & 1;
        const bool overflow = ((a ^ result) & (operand ^ result) & 0x800000) != 0;
        setFlags(kFlagC | kFlagV, (carry ? kFlagC : 0) | (overflow ? kFlagV : 0));
    }
    return result;
}

uint32_t DspCore::shift(uint32_t value, int amount, bool arithmetic) {
    const int32_t signedValue = signExtend24(value);
    uint32_t result;
    if (amount >= 24)
        result = 0;
    else if (amount >= 0)
        result = (value << amount) & kMask24;
    else if (amount <= -24)
        result = arithmetic && signedValue < 0 ? kMask24 : 0;
    else
        result = arithmetic ? uint32_t(signedValue >> -amount) & kMask24 : (value & kMask24) >> -amount;
    setNZ(result);
    if (arithmetic && amount > 0) {
        const bool overflow = amount >= 24 ? signedValue != 0 : signExtend24(result) >> amount != signedValue;
        setFlags(kFlagV, overflow ? kFlagV : 0);
    }
    return result;
}

// Shift by constant (type B opcodes 35 and 36).  A shift from rMAC works on
// the whole accumulator and gives its bits 47-24; a shift into rMAC places a
// register value at its low, middle or high word first; the part selects
// replace one part of the accumulator.
void DspCore::shiftByConstant(int opcode, int regC, int regA, uint16_t k16) {
    const bool arithmetic = opcode == isa::op::AShift;
    const int select = isa::shiftSelect(k16);
    const int amount = isa::shiftAmount(k16);
    const bool fromAccumulator = regA == kRmac;
    int64_t x;
    if (fromAccumulator) {
        x = accumulator();
        if (!arithmetic)
            x = int64_t(uint64_t(x) & uint64_t(kAccumulatorRange - 1));
    } else {
        const uint32_t v = bank1(regA);
        x = arithmetic ? int64_t(signExtend24(v)) : int64_t(v & kMask24);
    }
    // The field encodes -64 to 63.  A right shift by 64 moves every bit out
    // (leaving the sign of an arithmetic shift), as the shorter ones do for
    // a 24-bit value: it must not reach the host's shift, for which 64 is
    // not a shift at all.
    auto shifted = [&](int64_t value) -> int64_t {
        if (amount >= 0)
            return int64_t(uint64_t(value) << amount);
        if (amount <= -64)
            return arithmetic && value < 0 ? -1 : 0;
        return arithmetic ? value >> -amount : int64_t(uint64_t(value) >> -amount);
    };
    if (regC == kRmac && select <= isa::SelHi) {
        int64_t placed = x;
        if (!fromAccumulator)
            placed = select == isa::SelHi   ? int64_t(uint64_t(x) << 24)
                     : select == isa::SelMi ? int64_t(uint64_t(x) << 12)
                                            : x;
        setAccumulator(shifted(placed));
        setNZ(registers_[RMAC24]);
        return;
    }
    if (!fromAccumulator && regC != kRmac) {
        // Register to register: the same shift as by a register amount, V
        // included when ASHIFT loses significant bits.
        setBank1(regC, shift(bank1(regA), amount, arithmetic));
        return;
    }
    const int64_t y = shifted(x);
    const uint64_t view = fromAccumulator ? uint64_t(arithmetic ? y >> 24 : int64_t(uint64_t(y) >> 24)) : uint64_t(y);
    if (regC != kRmac) {
        const uint32_t result = uint32_t(view) & kMask24;
        setNZ(result);
        setBank1(regC, result);
        return;
    }
    switch (select) {
    case isa::SelRmac12:
        setAccumulatorParts(uint32_t(view >> 24) & 0xFF, uint32_t(view) & kMask24, registers_[RMAC0]);
        break;
    case isa::SelRmac0: setAccumulatorParts(registers_[RMAC2], registers_[RMAC1], uint32_t(view) & kMask24); break;
    case isa::SelRmac2: setAccumulatorParts(uint32_t(view) & 0xFF, registers_[RMAC1], registers_[RMAC0]); break;
    default: break;  // selects 3 and 7 name no destination
    }
}

uint32_t DspCore::multiply(int opcode, uint32_t a, uint32_t b) {
    const int64_t product = int64_t(signExtend24(a)) * signExtend24(b);
    uint32_t result;
    if (opcode == isa::op::MultiplyFrac) {
        // Q23 times Q23: the product's bits 46-23; -1 times -1 saturates.
        result = saturate24((product * 2) >> 24);
    } else {
        const bool overflow = product > 0x7FFFFF || product < -0x800000;
        result = opcode == isa::op::MultiplyIntSat ? saturate24(product) : uint32_t(product) & kMask24;
        setFlags(kFlagV, overflow ? kFlagV : 0);
    }
    setNZ(result);
    return result;
}

// rMAC = rMAC + a * b, rMAC - a * b or a * b.  Sign mode bit 1 makes the
// first operand signed, bit 0 the second; a product with a signed operand is
// fractional (shifted left once into the accumulator's Q47).
void DspCore::multiplyAccumulate(int opcode, uint32_t a, uint32_t b) {
    const int mode = opcode & 3;
    const int64_t x = (mode & 2) ? int64_t(signExtend24(a)) : int64_t(a & kMask24);
    const int64_t y = (mode & 1) ? int64_t(signExtend24(b)) : int64_t(b & kMask24);
    int64_t product = x * y;
    if (mode != isa::ModeUU)
        product *= 2;
    int64_t acc = accumulator();
    const OpForm form = isa::formOf(opcode, isa::TypeA);
    acc = form == OpForm::MacAdd ? acc + product : form == OpForm::MacSub ? acc - product : product;
    setAccumulator(acc);
    const int64_t value = accumulator();
    const bool overflow = value >= (int64_t(1) << 47) || value < -(int64_t(1) << 47);
    setFlags(kFlagN | kFlagZ | kFlagV, (value < 0 ? kFlagN : 0) | (value == 0 ? kFlagZ : 0) | (overflow ? kFlagV : 0));
}

// Div = rMAC / divisor: the accumulator as a signed integer, the quotient
// saturated to 24 bits; by zero the quotient saturates by the dividend's sign.
void DspCore::divide(uint32_t divisor) {
    const int64_t dividend = accumulator();
    const int64_t d = signExtend24(divisor);
    if (d == 0) {
        divResult_ = dividend < 0 ? 0x800000 : 0x7FFFFF;
        divRemainder_ = 0;
        return;
    }
    divResult_ = saturate24(dividend / d);
    divRemainder_ = uint32_t(dividend % d) & kMask24;
}

// I = I + step, kept inside a circular buffer of length L for I0, I1, I4 and
// I5 when L is not 0: the buffer starts at I with its low bits cleared (the
// smallest power of two not below L).
uint32_t DspCore::postModify(int indexRegister, int32_t step) {
    uint32_t& index = registers_[I0 + unsigned(indexRegister)];
    const uint32_t old = index;
    static constexpr int kLengthOf[8] = {0, 1, -1, -1, 2, 3, -1, -1};
    const int lengthIndex = kLengthOf[indexRegister];
    const uint32_t length = lengthIndex < 0 ? 0 : registers_[L0 + unsigned(lengthIndex)];
    if (length == 0) {
        index = (old + uint32_t(step)) & kMask16;
        return old;
    }
    uint32_t span = 1;
    while (span < length)
        span <<= 1;
    const uint32_t base = old & ~(span - 1) & kMask16;
    const int64_t offset = (int64_t(old) - base + step) % int64_t(length);
    index = (base + uint32_t(offset < 0 ? offset + length : offset)) & kMask16;
    return old;
}

void DspCore::performAccesses(const std::vector<Access>& accesses) {
    for (const Access& access : accesses) {
        const uint16_t address = uint16_t(postModify(access.indexRegister, access.step));
        if (access.write)
            store(address, access.value);
        else
            setBank1(access.reg, access.value);
    }
}

void DspCore::push(uint32_t value) {
    registers_[StackPointer] = (registers_[StackPointer] - 1) & kMask16;
    store(uint16_t(registers_[StackPointer]), value);
}

uint32_t DspCore::pop() {
    const uint32_t value = load(uint16_t(registers_[StackPointer]));
    registers_[StackPointer] = (registers_[StackPointer] + 1) & kMask16;
    return value;
}

bool DspCore::condition(int code) const {
    const uint32_t f = registers_[Flags];
    const bool n = f & kFlagN, z = f & kFlagZ, c = f & kFlagC, v = f & kFlagV;
    switch (code & 15) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    case 14: return f & kFlagUserDefined;
    }
    return true;
}

// ---- one instruction -----------------------------------------------------------------
//
// executeWord decodes a word, tests its condition, reads its parallel
// accesses and hands it to the executor of its form; each executor below
// holds the whole meaning of one instruction form in every word type that
// has it.

// What an executor works from: the word's fields, its type B constant
// widened (with the byte of a PREFIX word just before it), the address the
// word was fetched from, and whether the core is a VX3.
struct DspCore::Operands {
    isa::Fields f;
    uint32_t k;
    uint16_t address;
    bool vx3;

    bool typeA() const { return f.type == isa::TypeA; }
    bool typeB() const { return f.type == isa::TypeB; }
    bool typeC() const { return f.type == isa::TypeC2 || f.type == isa::TypeC3; }
};

void DspCore::executeWord(uint32_t word, uint16_t address) {
    const isa::Decoded d = isa::decodeWord(word);
    const Operands o{d.fields, isa::widenConstant(d.fields.opcode, d.fields.k16, prefix_) & kMask24, address,
                     generation_ == Generation::Vx3};
    prefix_.reset();

    // Type A words carry a condition in bits 3-0 (the control forms keep
    // theirs in RegC); a false one skips the word, accesses included.
    if (o.typeA() && !condition(o.f.cond))
        return;
    // An undefined word does nothing, whatever its access bytes say.
    if (d.form == OpForm::Undefined)
        return;
    const std::vector<Access> accesses = startAccesses(o);

    switch (d.form) {
    case OpForm::AddSub: executeAddSub(o); break;
    case OpForm::AddBanked: executeBanked(o, false); break;
    case OpForm::SubBanked: executeBanked(o, true); break;
    case OpForm::Logic: executeLogic(o); break;
    case OpForm::Shift: executeShift(o); break;
    case OpForm::ReverseShift: executeReverseShift(o); break;
    case OpForm::Multiply: executeMultiply(o); break;
    case OpForm::MacAdd:
    case OpForm::MacSub:
    case OpForm::MacSet: executeMultiplyAccumulate(o); break;
    case OpForm::Load: executeLoad(o); break;
    case OpForm::Store: executeStore(o); break;
    case OpForm::SignDet: executeSignDet(o); break;
    case OpForm::BlkSignDet: executeBlkSignDet(o); break;
    case OpForm::DivGroup: executeDivGroup(o); break;
    case OpForm::JumpReg: executeJumpReg(o); break;
    case OpForm::JumpK: executeJumpK(o); break;
    case OpForm::Rts: executeRts(o); break;
    case OpForm::CallReg: executeCallReg(o); break;
    case OpForm::CallK: executeCallK(o); break;
    case OpForm::Rti: executeRti(o); break;
    case OpForm::Sleep: executeSleep(o); break;
    case OpForm::DoK: executeDo(o); break;
    case OpForm::Break: executeBreak(o); return;  // the core stops on the word: its accesses wait
    case OpForm::Stack: executeStack(o); break;
    case OpForm::Prefix: executePrefix(o); break;
    case OpForm::Undefined: return;
    }
    performAccesses(accesses);
}

// The word's parallel accesses (one through AG1 in type A, one through
// each generator in type C), with the registers they write and the memory
// they read taken now, before the instruction changes either.
std::vector<DspCore::Access> DspCore::startAccesses(const Operands& o) {
    std::vector<Access> accesses;
    auto addAccess = [&](uint8_t byte, int generator, bool constantIncrement) {
        const isa::MemoryAccess a = isa::unpackAccess(byte);
        if (a.reg == 0)
            return;
        Access access{a.write, a.reg, generator * 4 + a.index,
                      constantIncrement ? isa::constantIncrement(a.increment)
                                        : signExtend16(registers_[M0 + unsigned(a.increment)])};
        const uint16_t at = uint16_t(registers_[I0 + unsigned(access.indexRegister)]);
        access.value = access.write ? bank1(a.reg) : load(at);
        accesses.push_back(access);
    };
    if (o.typeA()) {
        addAccess(o.f.access1, 0, false);
    } else if (o.typeC()) {
        addAccess(o.f.access1, 0, o.f.type == isa::TypeC3);
        addAccess(o.f.access2, 1, o.f.type == isa::TypeC3);
    }
    return accesses;
}

// The two sources of the forms that read RegA op RegB (type A), RegA op K
// (type B) or RegC op RegA (type C).
std::pair<uint32_t, uint32_t> DspCore::sources(const Operands& o) const {
    const uint32_t first = o.typeC() ? bank1(o.f.regC) : bank1(o.f.regA);
    const uint32_t second = o.typeA() ? bank1(o.f.regB) : o.typeB() ? o.k : bank1(o.f.regA);
    return {first, second};
}

// Opcodes 0-15: bit 3 subtracts, bit 0 adds the carry or subtracts the
// borrow, bits 2-1 put a memory operand second, first, or as the result.
void DspCore::executeAddSub(const Operands& o) {
    const isa::Fields& f = o.f;
    const bool subtract = (f.opcode & 8) != 0;
    const bool withCarry = (f.opcode & isa::op::kCarry) != 0;
    const int mode = f.opcode & isa::op::kAddressingModeBits;
    // An addition with a Null operand is a move and keeps C and V (VX3
    // treats a subtraction alike).
    auto keepsCarry = [&](bool nullOperand) { return nullOperand && (!subtract || o.vx3); };
    if (o.typeA()) {
        const bool changes = !keepsCarry(f.regA == kNull || f.regB == kNull);
        switch (mode) {
        case 0: setBank1(f.regC, addSub(bank1(f.regA), bank1(f.regB), subtract, withCarry, changes)); break;
        case isa::op::kMemorySecond:
            setBank1(f.regC, addSub(bank1(f.regA), load(uint16_t(bank1(f.regB))), subtract, withCarry,
                                    !keepsCarry(f.regA == kNull)));
            break;
        case isa::op::kMemoryFirst:
            setBank1(f.regC, addSub(load(uint16_t(bank1(f.regA))), bank1(f.regB), subtract, withCarry,
                                    !keepsCarry(f.regB == kNull)));
            break;
        default:
            store(uint16_t(bank1(f.regC)), addSub(bank1(f.regA), bank1(f.regB), subtract, withCarry, changes));
            break;
        }
    } else if (o.typeB()) {
        const bool changes = !keepsCarry(f.regA == kNull);
        switch (mode) {
        case 0: setBank1(f.regC, addSub(bank1(f.regA), o.k, subtract, withCarry, changes)); break;
        case isa::op::kMemorySecond:
            setBank1(f.regC, addSub(bank1(f.regA), load(f.k16), subtract, withCarry, changes));
            break;
        case isa::op::kMemoryFirst:
            setBank1(f.regC, addSub(load(uint16_t(bank1(f.regA))), o.k, subtract, withCarry, true));
            break;
        default:
            store(f.k16, addSub(bank1(f.regC), bank1(f.regA), subtract, withCarry,
                                !keepsCarry(f.regC == kNull || f.regA == kNull)));
            break;
        }
    } else {
        // Type C has no memory-first or memory-result form.
        const bool changes = f.regC != kNull && !keepsCarry(f.regA == kNull);
        if (mode == 0)
            setBank1(f.regC, addSub(bank1(f.regC), bank1(f.regA), subtract, withCarry, changes));
        else if (mode == isa::op::kMemorySecond)
            setBank1(f.regC, addSub(bank1(f.regC), load(uint16_t(bank1(f.regA))), subtract, withCarry, changes));
    }
}

// Opcodes 16-31.  Type C names the bank of RegC by bits 2 and 1 alike and
// that of RegA by bit 0; types A and B by bits 2, 1 and 0 for RegC, RegA
// and RegB.  Address arithmetic into bank2 leaves the flags alone.
void DspCore::executeBanked(const Operands& o, bool subtract) {
    const isa::Fields& f = o.f;
    const int op = f.opcode;
    const int bankC = (op & isa::op::kBank2C) ? 2 : 1;
    const int bankA = (op & (o.typeC() ? isa::op::kBank2B : isa::op::kBank2A)) ? 2 : 1;
    const int bankB = (op & isa::op::kBank2B) ? 2 : 1;
    const uint32_t flags = registers_[Flags];
    auto changes = [&](bool nullOperand) { return !nullOperand || (subtract && !o.vx3); };
    uint32_t result;
    if (o.typeA()) {
        result = addSub(bankRegister(bankA, f.regA), bankRegister(bankB, f.regB), subtract, false,
                        changes((bankA == 1 && f.regA == kNull) || (bankB == 1 && f.regB == kNull)));
    } else if (o.typeB()) {
        const uint32_t a = bankRegister(bankA, f.regA);
        result = subtract && (op & isa::op::kReverse)
                     ? addSub(o.k, a, true, false, true)
                     : addSub(a, o.k, subtract, false, changes(bankA == 1 && f.regA == kNull));
    } else {
        result = addSub(bankRegister(bankC, f.regC), bankRegister(bankA, f.regA), subtract, false,
                        changes(bankA == 1 && f.regA == kNull));
    }
    if (bankC == 2)
        registers_[Flags] = flags;
    setBankRegister(bankC, f.regC, result);
}

// Opcodes 32-34: AND, OR, XOR; N and Z only.
void DspCore::executeLogic(const Operands& o) {
    const auto [a, b] = sources(o);
    const int op = o.f.opcode;
    const uint32_t result = op == isa::op::And ? a & b : op == isa::op::Or ? a | b : a ^ b;
    setNZ(result);
    setBank1(o.f.regC, result);
}

// Opcodes 35-36: by a register amount (types A and C) or by a constant
// (type B, with the accumulator's destination selects).
void DspCore::executeShift(const Operands& o) {
    const isa::Fields& f = o.f;
    if (o.typeB()) {
        shiftByConstant(f.opcode, f.regC, f.regA, f.k16);
        return;
    }
    const uint32_t value = o.typeA() ? bank1(f.regA) : bank1(f.regC);
    const int amount = signExtend24(o.typeA() ? bank1(f.regB) : bank1(f.regA));
    setBank1(f.regC, shift(value, std::clamp(amount, -64, 64), f.opcode == isa::op::AShift));
}

// Opcodes 58-59, type B: K shifted by RegA.
void DspCore::executeReverseShift(const Operands& o) {
    setBank1(o.f.regC,
             shift(o.k, std::clamp(signExtend24(bank1(o.f.regA)), -64, 64), o.f.opcode == isa::op::AShiftReverse));
}

// Opcodes 37-39: (frac), (int), (int) (sat).
void DspCore::executeMultiply(const Operands& o) {
    const auto [a, b] = sources(o);
    setBank1(o.f.regC, multiply(o.f.opcode, a, b));
}

// Opcodes 40-51: rMAC = rMAC + a * b, rMAC - a * b or a * b.
void DspCore::executeMultiplyAccumulate(const Operands& o) {
    const auto [a, b] = sources(o);
    multiplyAccumulate(o.f.opcode, a, b);
}

// Opcode 52: RegC = M[RegA + RegB], M[RegA + K] or M[RegC + RegA].
void DspCore::executeLoad(const Operands& o) {
    const isa::Fields& f = o.f;
    const uint32_t at = o.typeA()   ? bank1(f.regA) + bank1(f.regB)
                        : o.typeB() ? bank1(f.regA) + f.k16
                                    : bank1(f.regC) + bank1(f.regA);
    setBank1(f.regC, load(uint16_t(at)));
}

// Opcode 53 (types A and B): M[RegA + RegB] or M[RegA + K] = RegC.
void DspCore::executeStore(const Operands& o) {
    const isa::Fields& f = o.f;
    const uint32_t at = o.typeA() ? bank1(f.regA) + bank1(f.regB) : bank1(f.regA) + f.k16;
    store(uint16_t(at), bank1(f.regC));
}

// Opcode 54: SIGNDET (type A), BLKSIGNDET (type C), the divide group (type B).
void DspCore::executeSignDet(const Operands& o) { setBank1(o.f.regC, signBits(bank1(o.f.regA))); }

void DspCore::executeBlkSignDet(const Operands& o) {
    setBank1(o.f.regC, std::min(bank1(o.f.regC), signBits(bank1(o.f.regA))));
}

void DspCore::executeDivGroup(const Operands& o) {
    const isa::Fields& f = o.f;
    if (f.k16 == isa::DivideStart)
        divide(bank1(f.regA));
    else if (f.k16 == isa::DivideResult)
        setBank1(f.regC, divResult_);
    else if (f.k16 == isa::DivideRemainder)
        setBank1(f.regC, divRemainder_);
}

// Opcodes 55-56: jumps and calls to a register (type A, its condition
// already tested) or to K, and the returns (their condition in RegC).
void DspCore::executeJumpReg(const Operands& o) { registers_[PC] = bank1(o.f.regA) & kMask16; }

void DspCore::executeJumpK(const Operands& o) {
    if (condition(o.f.regC))
        registers_[PC] = o.f.k16;
}

void DspCore::executeRts(const Operands& o) {
    if (condition(o.f.regC))
        registers_[PC] = registers_[RLink];
}

void DspCore::executeCallReg(const Operands& o) {
    registers_[RLink] = uint16_t(o.address + 1);
    registers_[PC] = bank1(o.f.regA) & kMask16;
}

void DspCore::executeCallK(const Operands& o) {
    if (condition(o.f.regC)) {
        registers_[RLink] = uint16_t(o.address + 1);
        registers_[PC] = o.f.k16;
    }
}

void DspCore::executeRti(const Operands& o) {
    if (condition(o.f.regC)) {
        registers_[PC] = registers_[RIntLink];
        const uint32_t flags = registers_[Flags];
        registers_[Flags] = (flags & 0xFF00) | (flags >> 8 & 0xFF);
    }
}

// Opcode 57: SLEEP (type A), DO K (type B), BREAK (type C).
void DspCore::executeSleep(const Operands&) { asleep_ = true; }

void DspCore::executeDo(const Operands& o) {
    loopStart_ = uint16_t(o.address + 1);
    setLoopEnd(o.f.k16);
}

// The core stops on the break instruction itself.
void DspCore::executeBreak(const Operands& o) {
    registers_[PC] = o.address;
    running_ = false;
    breakpointHit_ = true;
}

// Opcode 60: RegA selects push or pop (type B: push RegC + K or PLOOK K)
// and the bank of RegC.
void DspCore::executeStack(const Operands& o) {
    const isa::Fields& f = o.f;
    const int select = f.regA;
    const int bank = (select & isa::op::kStackBank3) ? 3 : (select & isa::op::kStackBank2) ? 2 : 1;
    const bool pushes = (select & isa::op::kStackPush) != 0;
    if (o.typeB()) {
        if (pushes)
            push((bankRegister(bank, f.regC) + o.k) & kMask24);
        else
            setBankRegister(bank, f.regC, load(uint16_t(registers_[StackPointer] + f.k16)));
    } else if (pushes) {
        push(bankRegister(bank, f.regC));
    } else {
        setBankRegister(bank, f.regC, pop());
    }
}

// Opcode 63, type B: bits 23-16 of the next word's constant.
void DspCore::executePrefix(const Operands& o) { prefix_ = uint8_t(o.f.k16); }

}  // namespace sim
