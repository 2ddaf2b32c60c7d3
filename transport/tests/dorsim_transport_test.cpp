// tovelink on the simulated chip (transport DORSIM, a chip of the test's own
// process): what only a chip shows.
#include "tovelink/tovelink.h"
#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <regex>
#include <string>
#include <vector>

namespace {

using Words = std::vector<unsigned short>;

class SimChip : public ::testing::Test {
protected:
    // Each open in this fixture runs with the simulated chip inside the test's process. TearDown
    // removes the variable only after the close.
    void SetUp() override { setenv("SIMCHIP", "INPROCESS", 1); }
    void TearDown() override {
        tovel_close();
        unsetenv("SIMCHIP");
    }
    // The profile picks the simulated chip. The extra options are appended to the open string, for
    // example "TANGLEVERSION=0108". The error and the simulator log are cleared so later
    // assertions see only the test's own traffic.
    void open(const std::string& profile, const std::string& more = "") {
        tovel_close();
        ASSERT_EQ(1, tovel_open(("SPITRANS=DORSIM SIMPROFILE=" + profile + " " + more).c_str(), -1, -1));
        tovel_clear_last_error();
        clearLog();
    }
    void clearLog() { tovel_command("SIMLOGCLEAR"); }
    // Splits the simulator log into newline-separated lines and keeps those where the pattern
    // matches anywhere (regex_search). An empty pattern keeps every line.
    std::vector<std::string> log(const std::string& pattern = "") {
        std::vector<std::string> lines;
        const std::string text = tovel_command("SIMLOG");
        size_t start = 0;
        const std::regex keep(pattern);
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (pattern.empty() || std::regex_search(line, keep))
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
};

TEST_F(SimChip, DetectsEveryProfile) {
    struct {
        const char* profile;
        int core;
        const char* model;
    } cases[] = {
        {"veltrix", 2, ""},
        {"veltrix-nextgen", 2, ""},
        {"aerion-1", 3, "Aerion-1"},
        {"aerion-2", 3, "Aerion-2"},
        {"aerion-3", 3, "Aerion-3"},
        {"aerion-4", 3, "Aerion-4"},
        {"panaerion", 3, "Panaerion (5)"},
    };
    for (auto c : cases) {
        open(c.profile);
        EXPECT_EQ(c.core, tovel_get_core_type()) << c.profile;
        EXPECT_STREQ(c.model, tovel_chip_helper().description().modelName) << c.profile;
        EXPECT_NE(0u, tovel_chip_descript());
        // Detection ran slow and put the clock back to the lower of SPICLOCK
        // and SPIMAXCLOCK.
        EXPECT_STREQ("1000", tovel_getvar("SPICLOCK")) << c.profile;
        // SPICMDREADBITS is read back in decimal here: "32" for the core 3 profiles and "0" for
        // both Veltrix profiles.
        EXPECT_STREQ(c.core == 3 ? "32" : "0", tovel_getvar("SPICMDREADBITS")) << c.profile;
    }
}

TEST_F(SimChip, NeighbouringItemsReachTheChipAsOneTransfer) {
    open("veltrix");
    const Words first = {1, 2, 3, 4}, second = {5, 6};
    TovelSequenceItem items[2];
    // The two writes cover 0x0900 to 0x0903 and 0x0904 to 0x0905. The simulator log below shows
    // them as one six-word write, and the two reads as one six-word read, yet each buffer still
    // gets only its own words.
    tovel_makewrite(&items[0], 0x0900, 4, first.data());
    tovel_makewrite(&items[1], 0x0904, 2, second.data());
    ASSERT_EQ(0, tovel_sequence(items, 2));
    Words a(4), b(2);
    tovel_makeread(&items[0], 0x0900, 4, a.data());
    tovel_makeread(&items[1], 0x0904, 2, b.data());
    ASSERT_EQ(0, tovel_sequence(items, 2));
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
    EXPECT_EQ((std::vector<std::string>{"write 0900 6: 0001 0002 0003 0004 0005 0006",
                                        "read 0900 6: 0001 0002 0003 0004 0005 0006"}),
              log("^(read|write) 09"));
}

TEST_F(SimChip, ThreeTransientFailuresSlowTheClockOnce) {
    open("veltrix");
    // As this test uses it, SIMFAIL gives a count of failing transfers and an error code. Three
    // failed writes leave error 259 and exactly one SPISLOWER command, and the fourth write goes
    // through.
    ASSERT_EQ(0, tovel_setvar("SIMFAIL", "3,259"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, tovel_write(0x0900, 1));
    EXPECT_EQ(259, tovel_get_last_error(nullptr, nullptr));
    EXPECT_EQ(1u, log("^command SPISLOWER$").size());
    EXPECT_EQ(0, tovel_write(0x0900, 1));
    // A verified read rides over transient failures of code 517 as well.
    ASSERT_EQ(0, tovel_setvar("SIMFAIL", "3,517"));
    clearLog();
    unsigned short value = 0;
    // Three failures with code 517 are ridden over inside one verified read. The log was cleared
    // beforehand, so the single SPISLOWER comes from this read.
    EXPECT_EQ(0, tovel_read_verify(0x0900, &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(1u, log("^command SPISLOWER$").size());
}

TEST_F(SimChip, VerifiedReadRetriesAWordReadWrongOnce) {
    open("veltrix");
    ASSERT_EQ(0, tovel_write(0x0A00, 0x1234));
    // Only the next read of 0x0A00 is corrupted. The verified read still returns 0 and the right
    // value, but the last error's address is set to 0x0A00.
    ASSERT_EQ(0, tovel_setvar("SIMCORRUPT", "0x0A00,1"));
    unsigned short value = 0;
    EXPECT_EQ(0, tovel_read_verify(0x0A00, &value));
    EXPECT_EQ(0x1234, value);
    unsigned short address = 0;
    tovel_get_last_error(&address, nullptr);
    EXPECT_EQ(0x0A00, address);
}

TEST_F(SimChip, VerifyClocksDownAtFastClockAndGivesUpWhenSlow) {
    open("veltrix");
    ASSERT_EQ(0, tovel_write(0x0A00, 0x1234));
    // Eight bad reads back at 1000 kHz: the eighth slows the clock.
    ASSERT_EQ(0, tovel_setvar("SIMCORRUPT", "0x0A00,8"));
    // Eight corrupted read-backs at the default 1000 kHz lead to exactly one SPISLOWER, and the
    // verified write still succeeds. At 20 kHz, one bad read-back fails it with error 9.
    EXPECT_EQ(0, tovel_write_verify(0x0A00, 0x1234));
    EXPECT_EQ(1u, log("^command SPISLOWER$").size());
    // At 20 kHz the first mismatch of a verified write is final.
    ASSERT_EQ(0, tovel_setvar("SPICLOCK", "20"));
    ASSERT_EQ(0, tovel_setvar("SIMCORRUPT", "0x0A00,1"));
    EXPECT_EQ(1, tovel_write_verify(0x0A00, 0x1234));
    const char* text = nullptr;
    EXPECT_EQ(9, tovel_get_last_error(nullptr, &text));
    EXPECT_STREQ("Verified write failed", text);
}

TEST_F(SimChip, PagedBlockIsSplitOverTwoPages) {
    open("aerion-2", "TANGLEVERSION=0108");
    Words block(0x2000);
    // XOR with 0x5A5A gives every word its own value, so words written to the wrong page show up
    // when the block is compared.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned short>(i ^ 0x5A5A);
    ASSERT_EQ(0, tovel_writegp_block(GenericPointer(1, 0x7F0 * 2), 0x2000, block.data()));
    // The data went out in two writes: 0x1810 words at 0x47F0, 0x7F0 at 0x4000.
    EXPECT_EQ((std::vector<std::string>{"write 47f0 6160", "write 4000 2032"}), [&] {
        std::vector<std::string> heads;
        for (const auto& line : log("^write 4"))
            heads.push_back(line.substr(0, line.find(':')));
        return heads;
    }());
    Words back(0x2000);
    ASSERT_EQ(0, tovel_readgp_block(GenericPointer(1, 0x7F0 * 2), 0x2000, back.data()));
    EXPECT_EQ(block, back);
}

TEST_F(SimChip, ResetAndGoOnEveryProfile) {
    // Every profile goes through stop, reset-and-go, reset-and-stop and go in that order, checking
    // the run state after each step.
    for (const char* profile : {"veltrix", "veltrix-nextgen", "aerion-1", "aerion-2", "aerion-4", "panaerion"}) {
        open(profile);
        EXPECT_EQ(0, tovel_vek_stop()) << profile;
        EXPECT_EQ(1, tovel_vek_stopped()) << profile;
        EXPECT_EQ(0, tovel_vek_reset_and_go()) << profile;
        EXPECT_EQ(0, tovel_vek_stopped()) << profile;
        EXPECT_EQ(0, tovel_vek_reset_and_stop()) << profile;
        EXPECT_EQ(1, tovel_vek_stopped()) << profile;
        EXPECT_EQ(0, tovel_vek_go()) << profile;
        EXPECT_EQ(0, tovel_vek_stopped()) << profile;
    }
}

TEST_F(SimChip, FirstGenerationResetLoadsTheStartUpRoutine) {
    open("veltrix");
    ASSERT_EQ(0, tovel_vek_reset_and_go());
    // The RAM address that program address 0x540000 maps to is where the three words are read
    // after the reset.
    const unsigned short r = tovel_vxmap_prog_to_ram(0x540000);
    Words routine(3);
    ASSERT_EQ(0, tovel_read_block(r, 3, routine.data()));
    EXPECT_EQ((Words{0x0000, 0x0000, 0x00E0}), routine);
    unsigned short pc = 0;
    ASSERT_EQ(0, tovel_read(0xFFE9, &pc));
    EXPECT_EQ(0x0054, pc);
}

TEST_F(SimChip, RunControlReportsFailedWrites) {
    open("aerion-2");
    // Failing reads of an Aerion chip are repeated for 10 ms: plenty.
    ASSERT_EQ(0, tovel_setvar("SIMFAIL", "1000000,300"));
    EXPECT_EQ(1, tovel_vek_go());
    EXPECT_EQ(1, tovel_vek_go_irq_on_breakpoint());
    EXPECT_EQ(1, tovel_vek_stop());
    EXPECT_EQ(-1, tovel_vek_stopped());
    ASSERT_EQ(0, tovel_setvar("SIMFAIL", "0"));
}

TEST_F(SimChip, VxcmdThroughThePlugin) {
    open("veltrix");
    ASSERT_EQ(0, tovel_vxcmd_init(0x6B, 0x2000));
    ASSERT_EQ(0, tovel_setvar("SIMBUILDID", "4321"));
    // Six-word unit. The test expects the build id set in SIMBUILDID to come back in word 5.
    unsigned short unit[6] = {0, 6, 0, 0x2819, 0, 0};
    ASSERT_EQ(0, tovel_vxcmd_cmd(unit, 6, 1));
    EXPECT_EQ(4321, unit[5]);
}

TEST_F(SimChip, PluginWithoutLastErrorGivesError6) {
    tovel_close();
    // This plug-in does not export a last-error call, so a failed write is reported as error 6,
    // with text that names the library file.
    ASSERT_EQ(1, tovel_open("SPITRANS=simlace_nolasterror", -1, -1));
    ASSERT_EQ(0, tovel_setvar("SIMFAIL", "1,300"));
    EXPECT_EQ(1, tovel_write(0x900, 1));
    const char* text = nullptr;
    EXPECT_EQ(6, tovel_get_last_error(nullptr, &text));
    EXPECT_STREQ("Unspecified error in simlace_nolasterror.so", text);
}

// Another thread lists the ports over and over, binding and unloading
// simlace each time, while this one uses the open chip: the open binding's
// chip and memory stay as they were.
TEST_F(SimChip, ListingOnAnotherThreadLeavesTheOpenChipAlone) {
    open("veltrix");
    const Words pattern = {0x1111, 0x2222, 0x3333, 0x4444};
    ASSERT_EQ(0, tovel_write_block(0x1200, 4, pattern.data()));
    std::atomic<bool> done{false};
    std::atomic<int> listed{0};
    // The lister thread adds up the ports it finds on each round. The main thread reads the block
    // 300 times, then waits at most 5 s for 20 listed ports. It signals done and joins before the
    // EXPECTs, so the thread never outlives the locals it captures.
    std::thread lister([&] {
        while (!done) {
            int count = 0;
            tovel_enumerate("DORSIM", nullptr, &count);
            listed += count;
        }
    });
    bool same = true;
    for (int i = 0; i < 300 && same; ++i) {
        Words words(4);
        same = tovel_read_block(0x1200, 4, words.data()) == 0 && words == pattern;
    }
    // Let the lister finish a few rounds (bounded, should listing fail).
    testsupport::waitUntil([&] { return listed >= 20; }, std::chrono::seconds(5));
    done = true;
    lister.join();
    EXPECT_TRUE(same);
    EXPECT_GE(listed, 20);
    EXPECT_EQ(2, tovel_get_core_type());
}

// A caller's item without a buffer is not merged with its neighbour: the
// plug-in refuses it and nothing is copied from or into a null buffer.
TEST_F(SimChip, ItemWithoutABufferIsRefusedNotMerged) {
    open("veltrix");
    // Both a read pair and a write pair are tried; in each, the second item has a null buffer. The
    // whole sequence returns 1 with this text.
    for (int kind : {TOVEL_SEQ_READ, TOVEL_SEQ_WRITE}) {
        Words first(4, 0x5A5A);
        TovelSequenceItem items[2];
        if (kind == TOVEL_SEQ_READ) {
            tovel_makeread(&items[0], 0x1300, 4, first.data());
            tovel_makeread(&items[1], 0x1304, 4, nullptr);
        } else {
            tovel_makewrite(&items[0], 0x1300, 4, first.data());
            tovel_makewrite(&items[1], 0x1304, 4, nullptr);
        }
        EXPECT_EQ(1, tovel_sequence(items, 2)) << kind;
        const char* text = nullptr;
        tovel_get_last_error(nullptr, &text);
        EXPECT_STREQ("Sequence item without a buffer", text) << kind;
    }
}

}  // namespace
