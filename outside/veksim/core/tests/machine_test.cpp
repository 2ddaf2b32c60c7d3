// The core running programs assembled by the staged vekasmzyk: results in
// data memory, PRINT output, how programs end and fail, and loading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veksim/vekmachine.h"
#include "veksimtest.h"

namespace {

using testsupport::TempDir;
using veksim::PrintMode;
using veksim::Register;
using veksim::RunState;
using veksim::VekMachine;

// A step limit for run() far above what the fixtures here need; a program still going when it runs
// out comes back as RunState::Running, as MaxStepsBoundsAnEndlessLoop shows.
constexpr uint64_t kPlenty = 100000;

// A fixture that ends in a branch to itself, and the words it leaves in
// data memory from an address on.
struct ResultCase {
    const char* fixture;
    // Data-space word address of the first result; expected[i] is compared with the word at
    // resultsAt + i.
    uint32_t resultsAt;
    std::vector<uint16_t> expected;
};

// Googletest calls this to show a parameter in failure messages and test listings, so a case shows
// as its fixture name rather than as a dump of its bytes.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.fixture; }

class FixtureResults : public testing::TestWithParam<ResultCase> {};

// Each fixture has to reach Finished, which its closing branch to itself gives, before its results
// are read; the fault text is shown when it panics instead.
TEST_P(FixtureResults, LeaveTheirResultsInDataMemory) {
    const ResultCase& c = GetParam();
    TempDir dir;
    auto machine = veksimtest::load(veksimtest::assembleFixture(dir, c.fixture));
    ASSERT_EQ(machine->run(kPlenty), RunState::Finished) << machine->faultText();
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, c.resultsAt + i), c.expected[i])
            << c.fixture << " result " << i;
}

// The name generator gives each instance its fixture's name, such as
// Programs/FixtureResults.LeaveTheirResultsInDataMemory/arith, so fixture names must stay distinct
// and usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Programs, FixtureResults,
    testing::Values(
        ResultCase{"arith", 0x200, {0x1345, 0x0003, 0x0007, 0xfffe, 0x0005, 0xfffc, 0xfff9, 0x000f, 0x0f0f, 0x00ff,
                                    0x000c, 0xffff, 0xf7cc, 0x0001, 0xfffe, 0xfff2, 0xfffe, 0x000e, 0x0002, 0x0002,
                                    0x0001, 0xf801, 0x0801, 0x0003, 0xc000, 0x2340, 0x0002, 0x0002, 0x0005, 0x00a0}},
        ResultCase{
            "memory", 0x200, {0x000b, 0x0021, 0x4321, 0x4321, 0xffff, 0x00ab, 0x00ab, 0x4321, 0xffff, 0x000b, 0x0016}},
        ResultCase{"branch", 0x200, {0xeb59, 0x0feb, 0x0037}},
        ResultCase{"calls", 0x200, {0x0004, 0x0010, 0x0004, 0x0300}}),
    [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.fixture); });

// Loading leaves the machine Stopped at the code's start, and puts the constant table in data
// space from its ROM start, here 0x4000; the word just below it still reads 0.
TEST(VekMachine, LoadsTheConstantTableAtItsRomStart) {
    TempDir dir;
    auto machine = veksimtest::load(veksimtest::assembleFixture(dir, "memory"));
    EXPECT_EQ(machine->startAddress(), 0x100u);
    EXPECT_EQ(machine->pc(), 0x100u);
    EXPECT_EQ(machine->state(), RunState::Stopped);
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x4000), 11);
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x4002), 33);
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x3fff), 0);
}

// The print fixture loaded in a print mode, with what it prints collected.
struct PrintRun {
    // dir is declared before machine, so it already exists when the initializer assembles the
    // fixture into it. The print callback captures this, so a PrintRun has to stay where it was
    // built.
    explicit PrintRun(PrintMode mode) : machine(veksimtest::load(veksimtest::assembleFixture(dir, "print"))) {
        machine->setPrintMode(mode);
        machine->onPrint = [this](const std::string& text) { printed += text; };
    }
    TempDir dir;
    std::unique_ptr<VekMachine> machine;
    std::string printed;
};

// In Ascii mode the text reaches onPrint as it is printed; SLEEP ends the first run, and a second
// run prints the rest.
TEST(VekMachine, PrintWritesItsFormatsAndSleepPausesTheProgram) {
    PrintRun p(PrintMode::Ascii);
    EXPECT_EQ(p.machine->run(kPlenty), RunState::Sleeping);
    EXPECT_EQ(p.printed, "Hello, Vek\n-42 beef");
    EXPECT_EQ(p.machine->run(kPlenty), RunState::Finished);  // woken, it goes on
    EXPECT_EQ(p.printed, "Hello, Vek\n-42 beef!");
}

// Hex mode turns every printed value into four hex digits and a newline, whatever format the PRINT
// asks for; the run still stops at the SLEEP.
TEST(VekMachine, PrintInHexShowsEveryValuePrinted) {
    PrintRun p(PrintMode::Hex);
    EXPECT_EQ(p.machine->run(kPlenty), RunState::Sleeping);
    EXPECT_EQ(p.printed, "4000\n000a\nffd6\n0020\nbeef\n");
}

// In Exception mode a PRINT stops the run instead of printing, with pc already past it, and
// nothing ever reaches onPrint.
TEST(VekMachine, PrintAsExceptionStopsAfterEachPrint) {
    PrintRun p(PrintMode::Exception);
    EXPECT_EQ(p.machine->run(kPlenty), RunState::Stopped);
    const uint32_t stoppedAt = p.machine->pc();
    EXPECT_EQ(p.machine->decode(stoppedAt).mnemonic(), "LD");  // the instruction after the PRINT
    EXPECT_EQ(p.machine->run(kPlenty), RunState::Stopped);
    EXPECT_GT(p.machine->pc(), stoppedAt);
    EXPECT_EQ(p.printed, "");
}

TEST(VekMachine, MaxStepsBoundsAnEndlessLoop) {
    TempDir dir;
    auto machine = veksimtest::load(veksimtest::assembleFixture(dir, "loop"));
    EXPECT_EQ(machine->run(1001), RunState::Running);  // LD, then 500 rounds of ADD and BRA
    EXPECT_EQ(machine->stepsExecuted(), 1001u);
    EXPECT_EQ(machine->registerValue(Register::AL), 500);
    // The ten further steps are five more rounds of ADD and BRA, so AL goes from 500 to 505.
    EXPECT_EQ(machine->run(10), RunState::Running);  // and it goes on from there
    EXPECT_EQ(machine->registerValue(Register::AL), 505);

    // stop() leaves a Running machine Stopped; reset() then clears the registers and puts pc back
    // at the start address.
    machine->stop();
    EXPECT_EQ(machine->state(), RunState::Stopped);
    machine->reset();
    EXPECT_EQ(machine->registerValue(Register::AL), 0);
    EXPECT_EQ(machine->pc(), machine->startAddress());
}

// The fault leaves pc on the word that failed and keeps the machine Panicked, so running again
// changes nothing until reset clears the state and the fault text.
TEST(VekMachine, AWordThatIsNoInstructionPanics) {
    TempDir dir;
    auto machine = veksimtest::load(veksimtest::assembleFixture(dir, "fault"));
    EXPECT_EQ(machine->run(kPlenty), RunState::Panicked);
    EXPECT_EQ(machine->faultText(), "undefined instruction 0x000d at 0x0101");
    EXPECT_EQ(machine->pc(), 0x101u);
    EXPECT_EQ(machine->registerValue(Register::AL), 7);  // the instruction before it ran
    EXPECT_EQ(machine->run(kPlenty), RunState::Panicked);  // until reset
    machine->reset();
    EXPECT_EQ(machine->faultText(), "");
    EXPECT_EQ(machine->state(), RunState::Stopped);
}

// Small programs that end one way or another.
TEST(VekMachine, HowProgramsEndAndFail) {
    // Each case is a whole program: body goes between a fixed module header and ENDMOD. fault is
    // empty for the cases that do not panic.
    struct Case {
        const char* name;
        const char* body;  // statements of the code segment at H'0100
        RunState state;
        const char* fault;
    };
    // In "outside", X holds -1, that is 0xffff, so BRA 2,X aims at 0x10001, past the 16-bit code
    // space; "offend" runs its NOP at 0x0100 and then finds nothing at 0x0101.
    const Case cases[] = {
        {"selfbranch", "        LD AL,#1\n        BRA $\n", RunState::Finished, ""},
        {"selfbranch2", "        BRA2 $\n", RunState::Finished, ""},
        {"condself", "        LD AL,#0\n        BEQ $\n", RunState::Finished, ""},
        {"brk", "        BRK\n        BRA $\n", RunState::Stopped, ""},
        {"sleep", "        SLEEP\n", RunState::Sleeping, ""},
        {"offend", "        NOP\n", RunState::Panicked, "no code at 0x0101"},
        {"divzero", "        LD AL,#1\n        SDIV #0\n", RunState::Panicked, "division by zero at 0x0101"},
        {"vx", "        VX\n", RunState::Panicked, "VX at 0x0100 is not simulated"},
        {"gorse", "        GORSE\n", RunState::Panicked, "GORSE at 0x0100 is not simulated"},
        {"printfmt", "        PRINT AL,#7\n", RunState::Panicked, "PRINT format 7 is not defined, at 0x0100"},
        {"outside", "        LD X,#-1\n        BRA 2,X\n", RunState::Panicked,
         "branch target 0x10001 outside code space at 0x0101"},
        {"brxl", "        LD XH,@(0,Y)\n        BRXL\n", RunState::Panicked,
         "branch target 0x10000 outside code space at 0x0101"},
    };
    // Every case gets its own directory and machine, and its files are named after the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = std::string("        MODULE m\n        .CODE\n        ORG H'0100\n") + c.body +
                                   "        ENDMOD\n";
        auto machine = veksimtest::load(veksimtest::assembleSource(dir, c.name, source));
        // The word written here is what LD XH,@(0,Y) reads in the brxl body, which gives the
        // target 0x10000 in that case's expected fault.
        if (std::string(c.name) == "brxl")
            machine->writeWord(VekMachine::kDataSpace, 0, 1);
        // A branch to itself counts as Finished well within 1000 steps; the other cases end after
        // a handful of steps.
        EXPECT_EQ(machine->run(1000), c.state);
        EXPECT_EQ(machine->faultText(), c.fault);
    }
}

TEST(VekMachine, HostWritesReachTheProgram) {
    TempDir dir;
    const std::string source =
        "        MODULE host\n        .CODE\n        ORG H'0100\n"
        "        LD AL,@H'0300\n        ADD AL,#1\n        ST AL,@H'0301\n        BRA $\n        ENDMOD\n";
    auto machine = veksimtest::load(veksimtest::assembleSource(dir, "host", source));
    // Written after loading and before the run, so the program's LD reads 41 and stores 41 + 1 at
    // 0x301.
    machine->writeWord(VekMachine::kDataSpace, 0x300, 41);
    EXPECT_EQ(machine->run(100), RunState::Finished);
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x301), 42);
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x10000), 0);  // outside a space reads 0
    // A space number other than the code and data spaces also reads 0.
    EXPECT_EQ(machine->readWord(7, 0), 0);
}

// Every failing load here leaves the loop program that was loaded first in place. The cases are a
// missing file, a code table whose third line goes back from 0x100 to 0xff, a header with no
// words, and a constant table whose second word would land at 0xffff + 1 = 0x10000.
TEST(VekMachine, LoadFailuresLeaveTheMachineAsItWas) {
    TempDir dir;
    auto machine = veksimtest::load(veksimtest::assembleFixture(dir, "loop"));
    testsupport::writeFile(dir / "backwards.vpv", "// header\n@000100    0114\n@0000ff    0114\n");
    testsupport::writeFile(dir / "empty.vpv", "// nothing but a header\n");
    testsupport::writeFile(dir / "huge.vdv", "// ROM START ADDRESS ffff\n@0000 0001\n@0001 0002\n");

    struct Case {
        std::string code, constants, error;
    };
    // loop.vpv is the table assembleFixture wrote into dir above.
    const std::string good = (dir / "loop.vpv").string();
    const Case cases[] = {
        {(dir / "missing.vpv").string(), "", "cannot read " + (dir / "missing.vpv").string()},
        {(dir / "backwards.vpv").string(), "",
         (dir / "backwards.vpv").string() + ", line 3: data address 000000FF repeats or goes backwards"},
        {(dir / "empty.vpv").string(), "", (dir / "empty.vpv").string() + " holds no words"},
        {good, (dir / "huge.vdv").string(),
         (dir / "huge.vdv").string() + " reaches beyond the 64K words of its memory space"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(machine->load(c.code, c.constants, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(machine->run(3), RunState::Running);  // the loaded program is still there
    // The three steps are the LD, one ADD and one BRA, so AL holds 1.
    EXPECT_EQ(machine->registerValue(Register::AL), 1);

    // An unknown variant name is accepted by the constructor and only reported when a load is
    // tried.
    VekMachine unknown("vek9");
    std::string error;
    EXPECT_FALSE(unknown.load(good, "", error));
    EXPECT_EQ(error, "unknown Vek variant \"vek9\"");
}

// The example from the source tree runs until its SLEEP, and checks the LED word, the flash count
// at 0x0200 and Y, which the example's stack use must leave at 0.
TEST(VekMachine, RunsTheExampleProgram) {
    TempDir dir;
    const std::string source = testsupport::readFile(testsupport::sourceDir() / "examples/vek/blink.asm");
    auto machine = veksimtest::load(veksimtest::assembleSource(dir, "blink", source));
    std::string printed;
    machine->onPrint = [&](const std::string& text) { printed += text; };
    EXPECT_EQ(machine->run(kPlenty), RunState::Sleeping) << machine->faultText();
    EXPECT_EQ(printed, "Blinked!");
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x0f20), 0);  // the LED is off again
    EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x0200), 0);  // every flash done
    EXPECT_EQ(machine->registerValue(Register::Y), 0);  // the stack is balanced
}

// One assembled program is loaded under each variant name, and each must finish and leave the same
// word at 0x201 as the calls case above.
TEST(VekMachine, EveryVariantRunsTheSameProgram) {
    TempDir dir;
    const veksimtest::Assembled program = veksimtest::assembleFixture(dir, "calls");
    for (const char* variant : {"vek1", "vek2", "vek2b", "vek3", "vek4", "vek5", "vek6"}) {
        auto machine = veksimtest::load(program, variant);
        EXPECT_EQ(machine->run(kPlenty), RunState::Finished) << variant;
        EXPECT_EQ(machine->readWord(VekMachine::kDataSpace, 0x201), 0x0010) << variant;
    }
}

}  // namespace
