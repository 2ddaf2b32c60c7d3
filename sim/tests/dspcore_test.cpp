// The simulated DSP core running what dorasm2 assembles: loops, calls, data
// memory, sleep, break words, program and data breakpoints, ROM and shifts.
#include "sim/dspcore.h"

#include "dorvak/isa/isa.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using sim::DspCore;

// Assembles and links `source` with dorasm2 into t.dlo in the folder.
// `chip` picks the instruction set (-k1 VX3, -k2 VX5).
void linkProgram(const testsupport::TempDir& dir, const std::string& source, const std::string& chip = "-k2") {
    testsupport::writeFile(dir / "t.asm", source);
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    const auto run = testsupport::runProcess(testsupport::stagedProgram("dorasm2"), {chip, "-Fe", "t.dlo", "t.asm"},
                                             options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The same, and its program and data words loaded into the core.
void assemble(DspCore& core, const std::string& source, const std::string& chip = "-k2") {
    testsupport::TempDir dir;
    linkProgram(dir, source, chip);
    std::istringstream lines(testsupport::readFile(dir / "t.dlo"));
    std::string kind;
    while (lines >> kind) {
        if (kind == "PM" || kind == "DM1") {
            unsigned address = 0, value = 0;
            lines >> std::hex >> address >> value >> std::dec;
            if (kind == "PM")
                core.writeProgram(uint16_t(address), value);
            else
                core.writeData(uint16_t(address), value);
        }
        std::string rest;
        std::getline(lines, rest);
    }
}

uint32_t reg(const DspCore& core, unsigned index) {
    uint32_t value = 0;
    EXPECT_TRUE(core.readRegister(index, value)) << index;
    return value;
}

// Nested loops (the outer one saved on the stack), a call and its return,
// a load and a store, then a break word, a sleep and the words after it.
constexpr const char* kLoops = R"(.module $t;
.segment DATA1;
.var counter = 5;
.var out;
.codesegment CODE;
$main:
  r1 = 3;
  r10 = 2;
  do outer;
    push DoLoopStart;
    push DoLoopEnd;
    push r10;
    r10 = 3;
    do inner;
      r1 = r1 + 1;
inner:
    pop r10;
    pop DoLoopEnd;
    pop DoLoopStart;
outer:
  call sub;
  r0 = M[&counter];
  M[&out] = r0;
brk:
  break;
  sleep;
after:
  r3 = 1;
  nop;
sub:
  r2 = 7;
  rts;
.endmodule;
)";

uint16_t pcOf(const DspCore& core) { return uint16_t(reg(core, DspCore::PC)); }

TEST(DspCore, RunsLoopsCallsAndMemoryUntilItsBreakWordThenSleepsUntilWoken) {
    DspCore core(100);
    const std::string source = kLoops;
    assemble(core, source);
    core.run();
    core.execute(1000);
    EXPECT_FALSE(core.running());
    EXPECT_EQ(core.status() & DspCore::kStatusBreakpoint, DspCore::kStatusBreakpoint);
    EXPECT_EQ(core.readProgram(pcOf(core)), 0xE7F00000u) << "stops on the break word itself";
    EXPECT_EQ(reg(core, DspCore::R0 + 1), 3u + 2 * 3);
    EXPECT_EQ(reg(core, DspCore::R0 + 2), 7u);
    EXPECT_EQ(reg(core, DspCore::R0 + 0), 5u);
    EXPECT_EQ(reg(core, DspCore::StackPointer), DspCore::kStackReset);
    EXPECT_EQ(core.readData(1), 5u);

    // Run again from the break word, it stops there again; from the next
    // word it goes to sleep: it runs but executes nothing until woken.
    const uint16_t breakAt = pcOf(core);
    core.run();
    core.execute(50);
    EXPECT_EQ(pcOf(core), breakAt);
    EXPECT_FALSE(core.running());
    const uint16_t sleepAt = uint16_t(breakAt + 1);
    ASSERT_TRUE(core.writeRegister(DspCore::PC, sleepAt));
    core.run();
    EXPECT_EQ(core.status() & DspCore::kStatusBreakpoint, 0);
    core.execute(50);
    EXPECT_TRUE(core.running());
    EXPECT_TRUE(core.asleep());
    EXPECT_EQ(pcOf(core), sleepAt + 1);
    EXPECT_EQ(reg(core, DspCore::R0 + 3), 0u);
    core.wake();
    core.execute(1);
    EXPECT_EQ(reg(core, DspCore::R0 + 3), 1u);
}

TEST(DspCore, ProgramBreakpointsStopBeforeTheWordAndDataBreakpointsAfterTheAccess) {
    struct Case {
        uint16_t version;
        unsigned slots;
    };
    for (const Case c : {Case{99, 1}, Case{100, 4}, Case{101, 4}}) {
        SCOPED_TRACE(c.version);
        DspCore core(c.version);
        EXPECT_EQ(core.breakpointSlots(), c.slots);
        assemble(core,
                 ".module $t;\n.segment DATA1;\n.var given = 9;\n.var taken;\n.codesegment CODE;\n$main:\n"
                 "  r1 = 1;\n  r2 = 2;\n  r0 = M[&given];\n  M[&taken] = r0;\n  r3 = 3;\n  break;\n.endmodule;\n",
                 c.version == 99 ? "-k1" : "-k2");
        core.setBreakpoint(c.slots - 1, 1);
        core.enableBreakpoint(c.slots - 1, true);
        core.run();
        core.execute(100);
        EXPECT_FALSE(core.running());
        EXPECT_EQ(pcOf(core), 1);
        EXPECT_EQ(reg(core, DspCore::R0 + 2), 0u) << "the word at the breakpoint is not executed";
        EXPECT_EQ(core.status() & DspCore::kStatusBreakpoint, DspCore::kStatusBreakpoint);

        // A run that starts on the breakpoint stops at once (stepping off it
        // is the debugger's job); the data breakpoint on the store stops
        // just after it.
        core.run();
        core.execute(100);
        EXPECT_EQ(pcOf(core), 1);
        core.enableBreakpoint(c.slots - 1, false);
        core.setDataBreakpoint(1);
        core.enableDataBreakpoint(false, true);
        core.run();
        core.execute(100);
        EXPECT_FALSE(core.running());
        EXPECT_EQ(pcOf(core), 4);
        EXPECT_EQ(core.readData(1), 9u);
        EXPECT_EQ(reg(core, DspCore::R0 + 3), 0u);
        EXPECT_EQ(core.status() & DspCore::kStatusDataBreakpoint, DspCore::kStatusDataBreakpoint);

        // A read breakpoint on the loaded word; reset keeps memories and
        // breakpoints and stops the core with its registers cleared.
        core.setDataBreakpoint(0);
        core.enableDataBreakpoint(true, false);
        core.reset();
        EXPECT_EQ(pcOf(core), 0);
        core.run();
        core.execute(100);
        EXPECT_EQ(pcOf(core), 3);
        EXPECT_EQ(reg(core, DspCore::R0 + 0), 9u);
    }
}

TEST(DspCore, SingleStepsExecuteOneWordAndSleepStopsStepping) {
    DspCore core(101);
    assemble(core, ".module $t;\n.codesegment CODE;\n$main:\n  r1 = 1;\n  sleep;\n  r2 = 2;\n.endmodule;\n");
    core.step();
    EXPECT_EQ(pcOf(core), 1);
    EXPECT_EQ(reg(core, DspCore::R0 + 1), 1u);
    EXPECT_FALSE(core.running());
    core.step();
    EXPECT_TRUE(core.asleep());
    core.step();
    EXPECT_EQ(pcOf(core), 2) << "an asleep core executes nothing";
    core.wake();
    core.step();
    EXPECT_EQ(reg(core, DspCore::R0 + 2), 2u);
}

TEST(DspCore, RomKeepsItsWordsAndRegistersStopAtTheVersionsCount) {
    struct Case {
        uint16_t version;
        DspCore::Generation generation;
        unsigned registers;
    };
    for (const Case c : {Case{99, DspCore::Generation::Vx3, 37}, Case{100, DspCore::Generation::Vx5, 39},
                         Case{199, DspCore::Generation::Vx7, 39}, Case{42, DspCore::Generation::Unsupported, 39}}) {
        SCOPED_TRACE(c.version);
        DspCore core(c.version);
        EXPECT_EQ(core.generation(), c.generation);
        EXPECT_EQ(core.registerCount(), c.registers);
        uint32_t value = 0;
        EXPECT_EQ(core.readRegister(DspCore::StallCycles, value), c.registers > DspCore::StallCycles);
        EXPECT_FALSE(core.readRegister(DspCore::kMaxRegisters, value));
        EXPECT_EQ(core.writeRegister(DspCore::StackPointer, 0x100), c.registers > DspCore::StackPointer);

        const uint32_t programRom = core.readProgram(0xE000);
        EXPECT_FALSE(core.writeProgram(0xE000, programRom + 1));
        EXPECT_EQ(core.readProgram(0xE000), programRom);
        const uint32_t dataRom = core.readData(0xEFFF);
        EXPECT_FALSE(core.writeData(0xEFFF, dataRom + 1));
        EXPECT_EQ(core.readData(0xEFFF), dataRom);
        EXPECT_TRUE(core.writeData(0xDFFF, 0x1234567));
        EXPECT_EQ(core.readData(0xDFFF), 0x234567u) << "data words keep 24 bits";
        EXPECT_TRUE(core.writeProgram(0xDFFF, 0x89ABCDEF));
        EXPECT_EQ(core.readProgram(0xDFFF), 0x89ABCDEFu);
    }
}

// A shift by a constant, for every amount its 7-bit field encodes (-64 to
// 63; dorasm2 emits -63 at most, a mutated program any): a 24-bit register
// value shifted 24 places or more either way is 0, or its sign for an
// arithmetic right shift.
TEST(DspCore, ShiftsByEveryEncodableConstantFollowTheCoresRules) {
    DspCore core(100);
    assemble(core,
             ".module $t;\n.codesegment CODE;\n$main:\n  r1 = r2 LSHIFT 1;\n  r3 = r2 ASHIFT 1;\n"
             "  break;\n.endmodule;\n");
    uint16_t logical = 0, arithmetic = 0;
    for (uint16_t at = 0; at < 4; ++at) {
        const int opcode = dorvak::isa::opcodeOf(core.readProgram(at));
        if (opcode == dorvak::isa::op::LShift)
            logical = at;
        else if (opcode == dorvak::isa::op::AShift)
            arithmetic = at;
    }
    ASSERT_NE(logical, arithmetic) << "the two shift words are where the program puts them";
    auto expected = [](uint32_t value, int amount, bool arith) -> uint32_t {
        const int32_t signedValue = int32_t(value << 8) >> 8;
        if (amount >= 24)
            return 0;
        if (amount >= 0)
            return (value << amount) & 0xFFFFFF;
        if (amount <= -24)
            return arith && signedValue < 0 ? 0xFFFFFF : 0;
        return arith ? uint32_t(signedValue >> -amount) & 0xFFFFFF : value >> -amount;
    };
    for (const uint32_t value : {0x000005u, 0xFFFFFBu, 0x800001u, 0x7FFFFFu}) {
        for (int amount = -64; amount <= 63; ++amount) {
            for (const uint16_t at : {logical, arithmetic}) {
                const uint32_t word = core.readProgram(at);
                const int select = dorvak::isa::shiftSelect(uint16_t(word));
                ASSERT_TRUE(core.writeProgram(at, (word & 0xFFFF0000u) | dorvak::isa::shiftConstant(select, amount)));
            }
            core.reset();
            ASSERT_TRUE(core.writeRegister(DspCore::R0 + 2, value));
            core.run();
            core.execute(10);
            ASSERT_FALSE(core.running());
            EXPECT_EQ(reg(core, DspCore::R0 + 1), expected(value, amount, false))
                << std::hex << value << " LSHIFT " << std::dec << amount;
            EXPECT_EQ(reg(core, DspCore::R0 + 3), expected(value, amount, true))
                << std::hex << value << " ASHIFT " << std::dec << amount;
        }
    }
}

// The same program through tovelink's reads and writes of the debug port,
// on the chip that veltrixsim serves: the test client loads it, calls its
// main routine and prints the registers when the return stops the core.
TEST(DspCore, RunsThroughTheDebugPortOfTheChipThatVeltrixsimServes) {
    testsupport::TempDir dir, runtime;
    std::string source = kLoops;
    // main keeps its return address on the stack over its call and returns
    // into the client's break word instead of breaking itself.
    const std::string breakWord = "brk:\n  break;", entry = "$main:\n";
    source.replace(source.find(breakWord), breakWord.size(), "  pop rLink;\n  rts;");
    source.insert(source.find(entry) + entry.size(), "  push rLink;\n");
    linkProgram(dir, source);
    testsupport::ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    const auto run = testsupport::runProcess(DSPRUN, {(dir / "t.dlo").string(), "0"}, options);
    testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("stopped at PC dfff (status 0010"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("r0  = 000005   r1  = 000009   r2  = 000007"), std::string::npos) << run.out;
}

}  // namespace
