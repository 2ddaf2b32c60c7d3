// Core detection, chip descriptions, processor types, address mapping and
// the run-control choreography, on the fake plug-in's registers.
#include "fakespi.h"

using namespace faketest;

namespace {

class ChipTest : public ::testing::Test {
protected:
    void TearDown() override { tovel_close(); }

    // Resets and seeds the fake before opening, because the open is where detection reads the
    // words at 0xFF9A and 0xFE81. Closing first and calling reset clears any state left by a
    // previous open in the same test. With a null tangle, TANGLEVERSION gets no answer, so getvar
    // falls back to the variable table, which reset has emptied, and returns "".
    void openWithChip(unsigned short ff9a, unsigned short fe81, const char* tangle = nullptr) {
        tovel_close();
        fake.reset();
        // spifns_getvar leaves MUTEXNAME queries out of the log, so this lookup never shows up in
        // the logs that the tests compare.
        fake.setAnswer("MUTEXNAME", processLockName().c_str());
        if (tangle)
            fake.setAnswer("TANGLEVERSION", tangle);
        fake.memory()[0xFF9A] = ff9a;
        fake.memory()[0xFE81] = fe81;
        // ASSERT_EQ inside a void helper ends only the helper when it fails. The calling test then
        // carries on against whatever state is left.
        ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1));
        // The error and the log are cleared after the open, so later assertions see only what the
        // test itself sets off, not the traffic from detection.
        tovel_clear_last_error();
        fake.clearLog();
    }
    // Both Veltrix profiles in the tables below expect an empty model name.
    std::string model() { return tovel_chip_helper().description().modelName; }
    // Counts every place text appears in the fake's log, overlapping ones included, because each
    // search restarts one character after the last match. Several matching items in one "seq" line
    // each count.
    int count(const std::string& text) {
        std::string log = fake.log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    FakeSpi fake;
};

// One detection case: the two words placed before open, then the core type, model name and
// SPICMDREADBITS value expected afterwards.
struct Profile {
    unsigned short ff9a, fe81;
    int core;
    const char* model;
    const char* readBits;  // SPICMDREADBITS after detection
};

TEST_F(ChipTest, DetectsEachProfile) {
    const Profile profiles[] = {
        {0x2A00, 0x0000, 2, "", "0x0"},  // first-generation Veltrix
        {0x0005, 0x0042, 2, "", "0x0"},  // next-generation Veltrix, no row
        {0x0005, 0x1001, 3, "Aerion-1", "0x20"},
        {0x0005, 0x2001, 3, "Aerion-2", "0x20"},
        {0x0005, 0x3001, 3, "Aerion-3", "0x20"},
        {0x0005, 0x5522, 3, "Aerion-4", "0x20"},
        {0x0005, 0x0023, 3, "Panaerion (5)", "0x20"},
    };
    for (const auto& p : profiles) {
        openWithChip(p.ff9a, p.fe81);
        EXPECT_EQ(p.core, tovel_get_core_type()) << std::hex << p.fe81;
        EXPECT_EQ(p.model, model()) << std::hex << p.fe81;
        EXPECT_EQ(p.readBits, fake.variable("SPICMDREADBITS"));
        // "1000" is SPICLOCK's default in the plug-in's variable list.
        EXPECT_EQ("1000", fake.variable("SPICLOCK"));  // back from the slow detection clock
        EXPECT_EQ(0, tovel_get_last_error(nullptr, nullptr));
    }
}

TEST_F(ChipTest, DetectionUsesSpiMaxClockWhenLower) {
    // The variable is set before the open and removed right after it, so only this open sees the
    // 250 limit. That limit is below the default of 1000, so it is what SPICLOCK ends at.
    setenv("SPIMAXCLOCK", "250", 1);
    openWithChip(0x2A00, 0);
    unsetenv("SPIMAXCLOCK");
    EXPECT_EQ("250", fake.variable("SPICLOCK"));
}

TEST_F(ChipTest, FirstGenerationVeltrixHasNoProcessorTypes) {
    // 0x2001 at 0xFE81 gives Aerion-2 when the first word is 0x0005. With 0x2A00 the first word
    // wins: core 2, an empty chip helper, processor type 3, and a refused set.
    openWithChip(0x2A00, 0x2001);
    EXPECT_EQ(2, tovel_get_core_type());
    EXPECT_TRUE(tovel_chip_helper().isEmpty());
    EXPECT_EQ(3, tovel_get_proc_type());
    EXPECT_EQ(1, tovel_set_proc_type(0));
}

TEST_F(ChipTest, NextGenerationVeltrixIsMatchedAgainstTheRows) {
    openWithChip(0x0005, 0x2001);
    // Forcing core type 2 on a detected Aerion-2 is accepted, and the model found by matching
    // stays "Aerion-2".
    EXPECT_EQ(0, tovel_set_core_type(2));
    EXPECT_EQ(2, tovel_get_core_type());
    EXPECT_EQ("Aerion-2", model());
}

// Each case runs set, then the word left at 0xFE91, then get. Set 3 writes 2 and set 4 writes 3,
// so the written word is not always the set value. Set 2 and set 5 are refused with 1. A stored 2
// reads back as 3, and so does the unmapped 9.
TEST_F(ChipTest, AerionTwoProcessorTypes) {
    openWithChip(0x0005, 0x2001);
    fake.memory()[0xFE91] = 2;
    EXPECT_EQ(3, tovel_get_proc_type());
    EXPECT_EQ(1, tovel_set_proc_type(2));
    struct {
        int set;
        unsigned short written;
        int readBack;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 2, 3}, {4, 3, 4}};
    for (auto c : cases) {
        EXPECT_EQ(0, tovel_set_proc_type(c.set));
        EXPECT_EQ(c.written, fake.memory()[0xFE91]);
        EXPECT_EQ(c.readBack, tovel_get_proc_type());
    }
    EXPECT_EQ(1, tovel_set_proc_type(5));
    fake.memory()[0xFE91] = 9;
    EXPECT_EQ(3, tovel_get_proc_type());
}

TEST_F(ChipTest, PanaerionHasProcessorTypeTwo) {
    openWithChip(0x0005, 0x0023);
    // On Panaerion, type 2 is allowed and is written unchanged to 0xF830, not to 0xFE91.
    EXPECT_EQ(0, tovel_set_proc_type(2));
    EXPECT_EQ(2, fake.memory()[0xF830]);
    EXPECT_EQ(2, tovel_get_proc_type());
}

TEST_F(ChipTest, CoreTypeSelection) {
    openWithChip(0x0005, 0x2001);
    // Core type 7 is accepted but reads back as 0. With core 0, go fails and the run state is -1.
    // Setting 1 reads back as 3. After close the core is 0 and setting the processor type gives
    // error 4.
    EXPECT_EQ(0, tovel_set_core_type(7));
    EXPECT_EQ(0, tovel_get_core_type());
    EXPECT_EQ(3, tovel_get_proc_type());
    EXPECT_EQ(1, tovel_vek_go());
    EXPECT_EQ(-1, tovel_vek_stopped());
    tovel_set_core_type(1);
    EXPECT_EQ(3, tovel_get_core_type());
    tovel_close();
    EXPECT_EQ(0, tovel_get_core_type());
    EXPECT_EQ(3, tovel_get_proc_type());
    EXPECT_EQ(0, tovel_set_core_type(2));
    EXPECT_EQ(1, tovel_set_proc_type(0));
    EXPECT_EQ(4, tovel_get_last_error(nullptr, nullptr));
}

// Each case gives the version word at 0xFF9A, a RAM address and the expected program address. The
// reverse map returns only the low 16 bits: 0x19000 comes back as 0x9000.
TEST_F(ChipTest, RamAndProgramAddresses) {
    struct {
        unsigned short version;
        unsigned ram;
        unsigned long prog;
    } cases[] = {
        {0x1100, 0xA000, 0x540000}, {0x0900, 0xA000, 0x140000},  {0x1300, 0x9000, 0x540000},
        {0x0905, 0xA123, 0x140123}, {0x3300, 0x19000, 0x540000},
    };
    for (auto c : cases) {
        openWithChip(c.version, 0);
        EXPECT_EQ(c.prog, tovel_vxmap_ram_to_prog(c.ram)) << std::hex << c.version;
        EXPECT_EQ(c.ram & 0xFFFF, tovel_vxmap_prog_to_ram(static_cast<unsigned>(c.prog))) << std::hex << c.version;
    }
}

// With adapter version "0108", a three-word read goes out as one item. With "0109" or no answer,
// it is split: two words with SPICMDREADBITS at 0, then one word with it back at 0x20. The version
// is queried during the read itself, because the log was cleared after the open.
TEST_F(ChipTest, AerionSplitsReadsForNewOrUnknownAdapters) {
    struct {
        const char* tangle;
        const char* expected;
    } cases[] = {
        {"0108", "seq R0100:3\n"},
        {"0109", "seq SSPICMDREADBITS=0 R0100:2 SSPICMDREADBITS=0x20 R0102:1\n"},
        {"", "seq SSPICMDREADBITS=0 R0100:2 SSPICMDREADBITS=0x20 R0102:1\n"},
    };
    for (auto c : cases) {
        openWithChip(0x0005, 0x2001, c.tangle);
        // The third word is given a known value because it comes back through the separate,
        // split-off item.
        fake.memory()[0x102] = 0x99;
        unsigned short words[3] = {};
        EXPECT_EQ(0, tovel_read_block(0x100, 3, words));
        EXPECT_EQ(0x99, words[2]);
        EXPECT_EQ(std::string("getvar TANGLEVERSION\n") + c.expected, fake.log()) << c.tangle;
    }
}

TEST_F(ChipTest, AerionRetriesFailingReadOnlySequences) {
    openWithChip(0x0005, 0x2001, "0108");
    // The first two sequences fail and the third succeeds, so the read is sent three times and
    // returns 0. A write that meets a single failure still returns 1.
    fake.failSequences(2, 300);
    unsigned short word = 0;
    EXPECT_EQ(0, tovel_read(0x100, &word));
    EXPECT_EQ(3, count("seq R0100:1"));
    fake.failSequences(1, 300);
    EXPECT_EQ(1, tovel_write(0x100, 1));
}

TEST_F(ChipTest, RunStateMapping) {
    openWithChip(0x2A00, 0);
    struct {
        int plugin;
        int seen;
    } cases[] = {{0, 0}, {1, 1}, {-2, -2}, {5, -1}, {-1, -1}};
    for (auto c : cases) {
        fake.setRunState(c.plugin);
        EXPECT_EQ(c.seen, tovel_vek_stopped()) << c.plugin;
        EXPECT_EQ(c.seen, tovel_update_vek_state()) << c.plugin;
    }
}

TEST_F(ChipTest, VeltrixGoWritesAndReportsFailure) {
    openWithChip(0x2A00, 0);
    // Go writes 0x006A four times and go-with-irq writes it three times, ending at 0. Once failAt
    // covers 0x6A, every item touching it fails and both calls return 1.
    EXPECT_EQ(0, tovel_vek_go());
    EXPECT_EQ(4, count("seq W006a:1"));
    fake.clearLog();
    EXPECT_EQ(0, tovel_vek_go_irq_on_breakpoint());
    EXPECT_EQ(3, count("seq W006a:1"));
    EXPECT_EQ(0, fake.memory()[0x6A]);
    // A go whose writes fail reports it.
    fake.failAt(0x6A);
    EXPECT_EQ(1, tovel_vek_go());
    EXPECT_EQ(1, tovel_vek_go_irq_on_breakpoint());
}

TEST_F(ChipTest, NextGenerationAndAerionGoWrites) {
    // The next-generation Veltrix writes its go register at 0xF81D four times, ending at 0,
    // instead of 0x006A.
    openWithChip(0x0005, 0x0042);
    EXPECT_EQ(0, tovel_vek_go());
    EXPECT_EQ(4, count("seq Wf81d:1"));
    EXPECT_EQ(0, fake.memory()[0xF81D]);
}

TEST_F(ChipTest, ForcedFailure) {
    openWithChip(0x2A00, 0);
    // While SPITEST_STOP_FAIL is "ON", stop and reset-and-stop return 1 with this text, and the
    // run state reads -1 even though the fake holds 1. Setting "false" brings back the plug-in's
    // state.
    ASSERT_EQ(0, tovel_setvar("SPITEST_STOP_FAIL", "ON"));
    EXPECT_EQ(1, tovel_vek_stop());
    std::string text;
    EXPECT_EQ(1, lastError(&text));
    EXPECT_EQ("Function forced to fail", text);
    EXPECT_EQ(1, tovel_vek_reset_and_stop());
    EXPECT_EQ(-1, tovel_vek_stopped());
    ASSERT_EQ(0, tovel_setvar("SPITEST_STOP_FAIL", "false"));
    fake.setRunState(1);
    EXPECT_EQ(1, tovel_vek_stopped());
}

TEST_F(ChipTest, AerionStopAndRunState) {
    openWithChip(0x0005, 0x2001);
    // On Aerion, stop writes 2 to 0xFE9C and go writes 1 there. The run state is read from 0xFE8D,
    // so stop returns 1 when that word stays 0, and -1 is returned once reading it fails.
    fake.memory()[0xFE8D] = 1;
    EXPECT_EQ(0, tovel_vek_stop());
    EXPECT_EQ(2, fake.memory()[0xFE9C]);
    EXPECT_EQ(1, tovel_vek_stopped());
    fake.memory()[0xFE8D] = 0;
    EXPECT_EQ(1, tovel_vek_stop());
    EXPECT_EQ(0, tovel_vek_stopped());
    EXPECT_EQ(0, tovel_vek_go());
    EXPECT_EQ(1, fake.memory()[0xFE9C]);
    fake.failAt(0xFE8D);
    EXPECT_EQ(-1, tovel_vek_stopped());
}

TEST_F(ChipTest, AerionResetAndGoChoreography) {
    openWithChip(0x0005, 0x2001);
    fake.memory()[0xFE8D] = 1;
    fake.memory()[0xFE91] = 3;
    // 0xFE91 holds 3 beforehand, so the assertion below shows the reset-and-go wrote that value
    // back.
    EXPECT_EQ(0, tovel_vek_reset_and_go());
    EXPECT_EQ(0xFFFF, fake.memory()[0xFDE9]);  // pre-reset register
    EXPECT_EQ(0, fake.memory()[0xFE92]);  // reset value of Aerion-2
    EXPECT_EQ(3, fake.memory()[0xFE91]);  // processor select put back
    fake.failAt(0xFE92);
    EXPECT_EQ(1, tovel_vek_reset_and_go());
}

// A reset-done register that never clears ends reset-and-stop with a
// failure instead of holding the caller for ever.
TEST_F(ChipTest, ResetAndStopGivesUpWhenResetNeverEnds) {
    struct Case {
        unsigned short fe81;
        const char* chip;
    };
    // Both chips are checked: the next-generation Veltrix (0x0010) and Aerion-2.
    for (const Case& c : {Case{0x0010, "next-generation Veltrix"}, Case{0x2001, "Aerion-2"}}) {
        openWithChip(0x0005, c.fe81);
        fake.memory()[0xFE8D] = 1;  // the Aerion processor reads as stopped
        // The fake's registers keep what is written: 1 to 0xF82F, 0xFFFF to 0xFDE9.
        EXPECT_EQ(1, tovel_vek_reset_and_stop()) << c.chip;
    }
}

}  // namespace

namespace {

// The registers each Veltrix generation writes while stopping and resetting,
// in the order each is first written (repeats and timing left aside).
std::string firstWrites(const std::string& log) {
    // Takes the four hex digits after each "seq W". Only a write that begins a "seq" line is seen:
    // later items in that line, and lines that begin with a read, are skipped. So "seq W006a:1
    // Wa000:1" yields only "006a ".
    std::string seen;
    size_t at = 0;
    while ((at = log.find("seq W", at)) != std::string::npos) {
        const std::string address = log.substr(at + 5, 4);
        if (seen.find(address) == std::string::npos)
            seen += address + " ";
        // The search moves past the matched "seq W" so the same match is not found again.
        at += 5;
    }
    return seen;
}

// A first-generation chip leaves reset within 8 ms, seen as 0 read twice
// from 0xFF91: a host whose reads are slow still sees it, and a chip that
// stays in reset still fails.
TEST_F(ChipTest, ASlowHostStillSeesTheFirstGenerationResetEnd) {
    openWithChip(0x2A00, 0);
    fake.setRunState(1);
    // Each read of 0xFF91 takes 5 ms. With 2 reads of 1 after the write, the 0 does arrive and the
    // call succeeds. With 1000 reads of 1 it never arrives in time, and the call fails.
    fake.resetRegister(0xFF91, 2, 5000);
    EXPECT_EQ(0, tovel_vek_reset_and_stop());
    fake.resetRegister(0xFF91, 1000, 5000);
    EXPECT_EQ(1, tovel_vek_reset_and_stop());
}

TEST_F(ChipTest, VeltrixGenerationsWriteTheirOwnRegisters) {
    // The fake answers as stopped (run state 1) before the reset.
    openWithChip(0x2A00, 0);
    fake.setRunState(1);
    tovel_vek_reset_and_stop();
    EXPECT_EQ(firstWrites(fake.log()), "006a a000 a001 a002 ffe9 ffea ff7e ffde ffe8 0076 ff91 0077 0000 ffe0 ")
        << fake.log().substr(0, 2000);

    // openWithChip resets the fake, so the second generation's writes start from an empty log.
    openWithChip(0x0005, 0x0042);
    fake.setRunState(1);
    tovel_vek_reset_and_go();
    EXPECT_EQ(firstWrites(fake.log()), "f81d f82f f830 ") << fake.log().substr(0, 2000);
}

}  // namespace
