// The Dorvak DSP core of the simulated chip: program memory (32-bit words)
// and data memory (24-bit words), each with a ROM region whose writes do not
// stick, the register file in the debug port's numbering, run control (run,
// stop, single step, sleep, wake-up, reset, the debug interrupt), program and
// data breakpoints, and the execution of instruction words.  Every word is
// decoded through the instruction-set description the assembler encodes
// with, so the two can never read a word two ways; what the core does where
// the instruction set leaves the arithmetic open is listed in dspcore.md
// beside its source.
//
// Two doors reach it: each generation's debug port, a set of 16-bit
// registers at SPI addresses (dspdebugport.h), and the firmware's DSP debug
// commands; both drive it only through the operations below.  Not
// thread-safe: the chip serialises its calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

class DspCore {
public:
    // The DSP generations and the version numbers that name them.  Any other
    // version is a DSP the debugger does not support: it executes as VX5 but
    // has no debug port.
    enum class Generation { Unsupported, Vx3, Vx5, Vx7 };
    static Generation generationOf(uint16_t version);

    // Registers in the debug port's numbering.
    enum Register : unsigned {
        PC = 0,
        RMAC2 = 1,  // 8 bits, bits 55-48 of the accumulator
        RMAC1 = 2,  // bits 47-24
        RMAC0 = 3,  // bits 23-0
        RMAC24 = 4,  // the accumulator rounded and saturated to 24 bits
        R0 = 5,  // r0 to r10 are 5 to 15; r10 counts the hardware loop
        LoopCounter = 15,
        RLink = 16,
        Flags = 17,  // the flags in bits 7-0, the interrupt's saved flags in bits 15-8
        RIntLink = 18,
        I0 = 19,  // I0 to I7: 19 to 26
        M0 = 27,  // M0 to M3: 27 to 30
        L0 = 31,  // L0, L1, L4, L5: 31 to 34
        ClockCycles = 35,
        Instructions = 36,
        StallCycles = 37,  // not on VX3
        StackPointer = 38,  // not on VX3
    };
    static constexpr unsigned kMaxRegisters = 39;

    // Flag bits (register 17, bits 7-0).
    static constexpr uint32_t kFlagN = 0x01, kFlagZ = 0x02, kFlagC = 0x04, kFlagV = 0x08, kFlagUserDefined = 0x10,
                              kFlagStickyOverflow = 0x20, kFlagBitReverse = 0x40, kFlagUserMode = 0x80;

    // Status bits, as the debug port shows them.
    static constexpr uint16_t kStatusRunning = 0x01, kStatusAsleep = 0x02, kStatusDataBreakpoint = 0x08,
                              kStatusBreakpoint = 0x10;

    // Memory layout, the same for every generation.
    static constexpr uint32_t kMemoryWords = 0x10000;
    static constexpr uint16_t kProgramRomStart = 0xE000;  // to 0xFFFF
    static constexpr uint16_t kDataRomStart = 0xE000, kDataRomEnd = 0xEFFF;
    // Where the stack starts after reset: pushes go downwards from the top
    // of data bank 1.
    static constexpr uint16_t kStackReset = 0x8000;
    // Where the debug interrupt calls when the program has enabled it
    // (bit 0 of the data word kInterruptEnable).
    static constexpr uint16_t kInterruptVector = 0x0002;
    static constexpr uint16_t kInterruptEnable = 0xFF00;
    // VX3 shows its version at this data word.
    static constexpr uint16_t kVersionWord = 0xFF19;

    explicit DspCore(uint16_t version);

    uint16_t version() const { return version_; }
    Generation generation() const { return generation_; }
    // 37 on VX3, 39 on the others.
    unsigned registerCount() const;
    // The width of a register of the debug port (8, 16, 24 or 32), 0 for an
    // index the port does not have.
    static int registerBits(unsigned index);
    // False for an index beyond this DSP's registers.
    bool readRegister(unsigned index, uint32_t& value) const;
    bool writeRegister(unsigned index, uint32_t value);

    // Memories.  Reading an address in ROM gives its word; writing there is
    // dropped (false).  Data words carry their low 24 bits.  These are the
    // debugger's accesses: they never trip a data breakpoint.
    uint32_t readProgram(uint16_t address) const { return program_[address]; }
    bool writeProgram(uint16_t address, uint32_t value);
    uint32_t readData(uint16_t address) const;
    bool writeData(uint16_t address, uint32_t value);
    static bool isProgramRom(uint16_t address) { return address >= kProgramRomStart; }
    static bool isDataRom(uint16_t address) { return address >= kDataRomStart && address <= kDataRomEnd; }
    // The data words that show the hardware loop's start and end (end at the
    // next address).
    uint16_t loopRegisterAddress() const;
    uint16_t loopStart() const { return loopStart_; }
    uint16_t loopEnd() const { return loopEnd_; }

    // Run control.  run clears the breakpoint flags and lets the core go;
    // step executes one instruction (none while asleep); wake ends a sleep;
    // reset puts every register back, leaves the memories and the
    // breakpoints as they are and stops the core; interrupt wakes a sleeping
    // core and, when the program has enabled it, calls the interrupt vector.
    void run();
    void stop() { running_ = false; }
    void step();
    void wake() { asleep_ = false; }
    void reset();
    void interrupt();
    bool running() const { return running_; }
    bool asleep() const { return asleep_; }
    uint16_t status() const;

    // Hardware program breakpoints: one slot on VX3, four on the others.  A
    // running core stops before executing an instruction at an enabled
    // slot's address.
    unsigned breakpointSlots() const { return generation_ == Generation::Vx3 ? 1 : 4; }
    void setBreakpoint(unsigned slot, uint16_t address);
    void enableBreakpoint(unsigned slot, bool enabled);
    // The data breakpoint stops the core after an instruction that read or
    // wrote the data word, as enabled.
    void setDataBreakpoint(uint16_t address) { dataBreakpoint_ = address; }
    void enableDataBreakpoint(bool onRead, bool onWrite) {
        breakOnRead_ = onRead;
        breakOnWrite_ = onWrite;
    }

    // Executes up to `count` instructions while the core runs and is awake.
    void execute(uint64_t count);

private:
    struct Access;  // a parallel memory access being performed
    struct Operands;  // a decoded word as its executor takes it

    void executeOne();
    // Decodes a word and dispatches it to the executor of its form.
    void executeWord(uint32_t word, uint16_t address);
    bool condition(int code) const;
    std::vector<Access> startAccesses(const Operands& o);
    std::pair<uint32_t, uint32_t> sources(const Operands& o) const;

    // One executor per instruction form.
    void executeAddSub(const Operands& o);
    void executeBanked(const Operands& o, bool subtract);
    void executeLogic(const Operands& o);
    void executeShift(const Operands& o);
    void executeReverseShift(const Operands& o);
    void executeMultiply(const Operands& o);
    void executeMultiplyAccumulate(const Operands& o);
    void executeLoad(const Operands& o);
    void executeStore(const Operands& o);
    void executeSignDet(const Operands& o);
    void executeBlkSignDet(const Operands& o);
    void executeDivGroup(const Operands& o);
    void executeJumpReg(const Operands& o);
    void executeJumpK(const Operands& o);
    void executeRts(const Operands& o);
    void executeCallReg(const Operands& o);
    void executeCallK(const Operands& o);
    void executeRti(const Operands& o);
    void executeSleep(const Operands& o);
    void executeDo(const Operands& o);
    void executeBreak(const Operands& o);
    void executeStack(const Operands& o);
    void executePrefix(const Operands& o);

    // Registers by bank and index as the instruction word names them.
    uint32_t bank1(int index) const;
    void setBank1(int index, uint32_t value);
    uint32_t bank2(int index) const;
    void setBank2(int index, uint32_t value);
    uint32_t bank3(int index) const;
    void setBank3(int index, uint32_t value);
    uint32_t bankRegister(int bank, int index) const;
    void setBankRegister(int bank, int index, uint32_t value);

    // Data memory as the program reaches it (data breakpoints, loop registers).
    uint32_t load(uint16_t address);
    void store(uint16_t address, uint32_t value);

    // The accumulator and its 24-bit view.
    int64_t accumulator() const;
    void setAccumulator(int64_t value);
    void setAccumulatorParts(uint32_t m2, uint32_t m1, uint32_t m0);
    uint32_t roundedAccumulator() const;

    void setFlags(uint32_t mask, uint32_t values);
    void setNZ(uint32_t result);
    uint32_t addSub(uint32_t a, uint32_t b, bool subtract, bool withCarry, bool changesCarry);
    uint32_t shift(uint32_t value, int amount, bool arithmetic);
    void shiftByConstant(int opcode, int regC, int regA, uint16_t k16);
    uint32_t multiply(int opcode, uint32_t a, uint32_t b);
    void multiplyAccumulate(int opcode, uint32_t a, uint32_t b);
    void divide(uint32_t divisor);
    uint32_t postModify(int indexRegister, int32_t step);
    void performAccesses(const std::vector<Access>& accesses);
    void push(uint32_t value);
    uint32_t pop();
    void setLoopEnd(uint16_t end);
    void endOfLoopBody(uint16_t address);

    uint16_t version_;
    Generation generation_;
    std::vector<uint32_t> program_;
    std::vector<uint32_t> data_;
    std::array<uint32_t, kMaxRegisters> registers_{};
    uint16_t loopStart_ = 0, loopEnd_ = 0;
    bool loopActive_ = false;
    uint32_t divResult_ = 0, divRemainder_ = 0;
    std::optional<uint8_t> prefix_;  // the byte of a PREFIX word just executed
    bool running_ = false;
    bool asleep_ = false;
    bool breakpointHit_ = false;
    bool dataBreakpointHit_ = false;
    bool dataTouched_ = false;  // by the instruction being executed
    std::array<uint16_t, 4> breakpoints_{};
    std::array<bool, 4> breakpointEnabled_{};
    uint16_t dataBreakpoint_ = 0;
    bool breakOnRead_ = false, breakOnWrite_ = false;
};

}  // namespace sim
