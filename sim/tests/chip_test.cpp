/*
 * Tests the simulated chip only by handing runSequence the item lists a host would send, through
 * the Host helper, which keeps the last Failure the chip reported. The cases cover the identity
 * registers per profile, address wrap, the run-control and reset registers of each profile, the
 * paged windows of the aerion profiles, the controls that inject failures, late answers and
 * corrupted reads, the traffic log, agreement between the README's control table and
 * Chip::controls(), and the DSP core's debug ports. Many checks depend on the order of the writes,
 * as a host's stop, reset and poll routine does, because registers such as the select register
 * change what later addresses reach. Each test builds a fresh Chip, so settings never carry over
 * between tests.
 */
#include "sim/chip.h"
#include "sim/dspcore.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Small helpers that talk to the chip the way a host does, through items.
struct Host {
    sim::Chip& chip;
    // Filled by runSequence when it fails; the tests read its code, address and text afterwards.
    sim::Failure failure{};

    bool write(uint16_t address, std::vector<uint16_t> words) {
        sim::SequenceItem item{sim::ItemKind::Write, address, static_cast<uint16_t>(words.size()), words.data()};
        return chip.runSequence(&item, 1, failure);
    }
    bool write(uint16_t address, uint16_t word) { return write(address, std::vector<uint16_t>{word}); }
    std::vector<uint16_t> read(uint16_t address, uint16_t count, bool* ok = nullptr) {
        // The words start as 0xEEEE so that a word the chip never filled stands out from a real
        // zero; ok reports success separately, because the words alone cannot.
        std::vector<uint16_t> words(count, 0xEEEE);
        sim::SequenceItem item{sim::ItemKind::Read, address, count, words.data()};
        const bool done = chip.runSequence(&item, 1, failure);
        if (ok)
            *ok = done;
        return words;
    }
    uint16_t read(uint16_t address) { return read(address, 1)[0]; }
    bool set(const char* name, const char* value) {
        // A SetVariable item carries only the name and the value; address and count are 0, and a
        // null value is allowed (see SPIMUL below).
        sim::SequenceItem item{sim::ItemKind::SetVariable, 0, 0, nullptr, name, value};
        return chip.runSequence(&item, 1, failure);
    }
};

struct IdentityCase {
    const char* profile;
    uint16_t version;
    uint16_t identity;
};

// Names each parameterized case by its profile in the test output.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.profile; }

class ChipIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(ChipIdentity, AnswersItsIdentityRegistersAndIgnoresWritesToThem) {
    sim::Chip chip;
    Host host{chip};
    // The profile name is matched regardless of case, since "AERION-2" is accepted among the
    // cases.
    ASSERT_TRUE(host.set("SIMPROFILE", GetParam().profile));
    EXPECT_EQ(host.read(0xFF9A), GetParam().version);
    EXPECT_EQ(host.read(0xFE81), GetParam().identity);
    // The write itself succeeds, but the version register keeps its value.
    ASSERT_TRUE(host.write(0xFF9A, 0x1234));
    EXPECT_EQ(host.read(0xFF9A), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ChipIdentity,
    testing::Values(IdentityCase{"veltrix", 0x1100, 0x0000}, IdentityCase{"veltrix-nextgen", 0x0012, 0x0030},
                    IdentityCase{"aerion-1", 0x0005, 0x1001}, IdentityCase{"AERION-2", 0x0005, 0x2001},
                    IdentityCase{"aerion-3", 0x0005, 0x3001}, IdentityCase{"aerion-4", 0x0005, 0x0022},
                    IdentityCase{"panaerion", 0x0005, 0x0023}));

TEST(Chip, MemoryIsWordsByAddressAndWrapsAtTheTop) {
    sim::Chip chip;
    Host host{chip};
    // Three words at 0xFFFE fill 0xFFFE and 0xFFFF, and the third wraps to 0x0000.
    ASSERT_TRUE(host.write(0xFFFE, std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(host.read(0xFFFE, 2), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(host.read(0x0000), 3);
    ASSERT_TRUE(host.write(0x0100, std::vector<uint16_t>{0xBEEF, 0xCAFE}));
    EXPECT_EQ(host.read(0x0100, 2), (std::vector<uint16_t>{0xBEEF, 0xCAFE}));
}

TEST(Chip, ProfileChangeRepowersButSameProfileKeepsMemory) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.write(0x0200, 7));
    ASSERT_TRUE(host.set("SIMPROFILE", "veltrix"));
    // Setting the profile already in force keeps memory; a different one powers the chip on again
    // and clears it.
    EXPECT_EQ(host.read(0x0200), 7);
    ASSERT_TRUE(host.set("SIMPROFILE", "aerion-1"));
    EXPECT_EQ(host.read(0x0200), 0);
    EXPECT_FALSE(host.set("SIMPROFILE", "nosuchchip"));
    EXPECT_EQ(host.failure.code, sim::errors::kBadValue);
    // An unknown profile fails with kBadValue and leaves the previous profile in place.
    EXPECT_EQ(chip.variable("SIMPROFILE"), "aerion-1");
}

TEST(FirstGenerationVek, ControlRegisterStopsStepsAndRuns) {
    sim::Chip chip;
    Host host{chip};
    // vekRunState reads 0 while running and 1 while stopped.
    EXPECT_EQ(chip.vekRunState(), 0);  // running from power-on
    struct Step {
        std::vector<uint16_t> writes;
        int state;
    };
    // Stop; go (2, 3, 2, 1); go with break interrupts (2, 3, 0); a step alone.
    for (const Step& step : {Step{{2}, 1}, Step{{2, 3, 2, 1}, 0}, Step{{2}, 1}, Step{{2, 3, 0}, 0}, Step{{3}, 1}}) {
        for (uint16_t value : step.writes)
            ASSERT_TRUE(host.write(0x6A, value));
        EXPECT_EQ(chip.vekRunState(), step.state);
        EXPECT_EQ(host.read(0x6A), step.writes.back());  // verified writes read back
    }
    // The stopping block write at address 0 with 2 at 0x6A stops it too.
    ASSERT_TRUE(host.write(0x6A, 0));
    // 107 words from address 0 end exactly at 0x6A (106), so the block's last word lands on the
    // control register.
    std::vector<uint16_t> block(107, 0);
    block[0x6A] = 2;
    ASSERT_TRUE(host.write(0, block));
    EXPECT_EQ(chip.vekRunState(), 1);
}

TEST(FirstGenerationVek, ResetStatusReadsOneTwiceThenZero) {
    sim::Chip chip;
    Host host{chip};
    EXPECT_EQ(host.read(0xFF91), 0);
    ASSERT_TRUE(host.write(0xFF91, 5));
    std::vector<uint16_t> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(host.read(0xFF91));
    // After any write the register reads 1 twice and then 0, as a host polling it would see.
    EXPECT_EQ(seen, (std::vector<uint16_t>{1, 1, 0, 0}));
}

struct ResetCase {
    const char* profile;
    uint16_t control;
    uint16_t select;
    uint16_t reset;
    uint16_t resetValue;
    // For aerion-2 and aerion-3, preReset doubles as the done register; it reads 0xFFFF while the
    // reset is busy.
    uint16_t preReset;  // 0: none
    uint16_t preResetValue;
    uint16_t resetDone;
    uint16_t doneWhileBusy;  // what the done register reads during the reset
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.profile; }

class ProcessorReset : public testing::TestWithParam<ResetCase> {};

TEST_P(ProcessorReset, StopsReportsAndResetsLikeTheChip) {
    const ResetCase& c = GetParam();
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.set("SIMPROFILE", c.profile));
    // Stop: a verified write of 2 to the control register.
    ASSERT_TRUE(host.write(c.control, 2));
    EXPECT_EQ(host.read(c.control), 2);
    EXPECT_EQ(chip.vekRunState(), 1);
    // Go: 1, 1, 1, 0 (next generation) or 2, 3, 2, 1 both end running.
    for (uint16_t value : {2, 3, 2, 1})
        ASSERT_TRUE(host.write(c.control, value));
    EXPECT_EQ(chip.vekRunState(), 0);

    // Reset and stop: stop, pre-reset, remember select, reset, restore
    // select, poll the done register until 0, stop.
    ASSERT_TRUE(host.write(c.control, 2));
    ASSERT_TRUE(host.write(c.select, 1));
    if (c.preReset != 0) {
        ASSERT_TRUE(host.write(c.preReset, c.preResetValue));
        EXPECT_EQ(host.read(c.preReset), c.preResetValue);
    }
    ASSERT_TRUE(host.write(c.reset, c.resetValue));
    // The reset moves the select register to 0, so the host must restore it before polling, as it
    // does on the next line.
    EXPECT_EQ(host.read(c.select), 0) << "a reset selects processor 0";
    ASSERT_TRUE(host.write(c.select, 1));
    std::vector<uint16_t> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(host.read(c.resetDone));
    // The done register reads its busy value on the first two polls and 0 afterwards.
    EXPECT_EQ(seen, (std::vector<uint16_t>{c.doneWhileBusy, c.doneWhileBusy, 0, 0}));
    ASSERT_TRUE(host.write(c.select, 0));
    // Processor 0 is selected again here; the reset has left it running.
    EXPECT_EQ(chip.vekRunState(), 0) << "a reset lets every processor run";
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProcessorReset,
    testing::Values(ResetCase{"veltrix-nextgen", 0xF81D, 0xF830, 0xF82F, 1, 0, 0, 0xF82F, 1},
                    ResetCase{"aerion-1", 0xFE9C, 0xFE91, 0xFE92, 1, 0xFDA0, 0, 0xFE92, 1},
                    ResetCase{"aerion-2", 0xFE9C, 0xFE91, 0xFE92, 0, 0xFDE9, 0xFFFF, 0xFDE9, 0xFFFF},
                    ResetCase{"aerion-3", 0xFE9C, 0xFE91, 0xFE92, 0, 0xFDE9, 0xFFFF, 0xFDE9, 0xFFFF},
                    ResetCase{"aerion-4", 0xF81D, 0xF830, 0xF82F, 1, 0, 0, 0xF82F, 1},
                    ResetCase{"panaerion", 0xF81D, 0xF830, 0xF82F, 1, 0, 0, 0xF82F, 1}));

TEST(Aerion, RunStateRegisterAndProcessorsFollowTheSelectRegister) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.set("SIMPROFILE", "aerion-2"));
    ASSERT_TRUE(host.write(0xFE91, 1));
    // With select 1 the stop reaches processor 1 only, and both the run-state register 0xFE8D and
    // vekRunState report that processor.
    ASSERT_TRUE(host.write(0xFE9C, 2));  // stops processor 1 only
    EXPECT_EQ(host.read(0xFE8D), 1);
    EXPECT_EQ(chip.vekRunState(), 1);
    ASSERT_TRUE(host.write(0xFE91, 0));
    // Once processor 0 is selected again, the run state and the control register read its values,
    // both 0.
    EXPECT_EQ(host.read(0xFE8D), 0);
    EXPECT_EQ(host.read(0xFE9C), 0);
    EXPECT_EQ(chip.vekRunState(), 0);
}

TEST(Aerion, WindowsShowPagesOfTheMemoriesBehind) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.set("SIMPROFILE", "aerion-1"));
    // Window 2 (0x4000): page register 0xFE9D.  Word 0x7F0 of page 0 and the
    // same memory word seen from page 1 at offset -0x800 agree.
    ASSERT_TRUE(host.write(0xFE9D, 0));
    // Pages in this window step by 0x800 words, so word 0x1000 sits at offset 0x1000 under page 0
    // and at offset 0x0800 under page 1.
    ASSERT_TRUE(host.write(0x4000 + 0x1000, 0xAAAA));  // page 0, word 0x1000
    ASSERT_TRUE(host.write(0xFE9D, 1));
    EXPECT_EQ(host.read(0x4000 + 0x0800), 0xAAAA);  // page 1, word 0x1000
    ASSERT_TRUE(host.write(0xFE9D, 7));
    // Page 7 shows other memory, so the same offset reads 0.
    EXPECT_EQ(host.read(0x4000 + 0x0800), 0);

    // Window 1 and the data window reach the selected processor's memory.
    ASSERT_TRUE(host.write(0xFE9E, 0x200));
    ASSERT_TRUE(host.write(0xFE91, 1));
    // 0x2000 (window 1) and 0x8000 (the data window) reach the memory of the processor the select
    // register names, so processor 0 reads 0 where processor 1 wrote.
    ASSERT_TRUE(host.write(0x2000, 0x1111));
    ASSERT_TRUE(host.write(0x8000, 0x2222));
    ASSERT_TRUE(host.write(0xFE91, 0));
    EXPECT_EQ(host.read(0x2000), 0);
    EXPECT_EQ(host.read(0x8000), 0);
    ASSERT_TRUE(host.write(0xFE91, 1));
    EXPECT_EQ(host.read(0x2000), 0x1111);
    EXPECT_EQ(host.read(0x8000), 0x2222);

    // Window 0 and the words outside the windows are plain memory.
    ASSERT_TRUE(host.write(0x0100, 0x3333));
    ASSERT_TRUE(host.write(0xFE91, 0));
    EXPECT_EQ(host.read(0x0100), 0x3333);
}

TEST(Controls, TransientFailuresHitTheNextSequencesThatMoveData) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.set("SIMFAIL", "2"));
    // A SetVariable moves no data, so it does not use up any of the two failures.
    ASSERT_TRUE(host.set("SPICLOCK", "1000"));  // no data: not counted
    bool ok = true;
    host.read(0x0300, 2, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(host.failure.code, 259u);
    EXPECT_EQ(host.failure.address, 0x0300);
    // The read above used the first failure and this write uses the second.
    EXPECT_FALSE(host.write(0x0304, 1));
    // The failures are used up, so this read succeeds and shows that the failed write left memory
    // at 0.
    EXPECT_EQ(host.read(0x0304), 0) << "a failed write moves nothing";
    EXPECT_TRUE(host.write(0x0304, 1));

    // The optional second number sets the failure code reported; "1,0" below shows that a code of
    // 0 is refused.
    ASSERT_TRUE(host.set("SIMFAIL", "1,517"));
    EXPECT_FALSE(host.write(0x0304, 2));
    EXPECT_EQ(host.failure.code, 517u);
    EXPECT_EQ(host.failure.text, "Transient SPI transfer failure (simulated)");

    for (const char* bad : {"", "x", "1,0", "-1", "2,abc"}) {
        EXPECT_FALSE(host.set("SIMFAIL", bad)) << bad;
        EXPECT_EQ(host.failure.code, sim::errors::kBadValue);
    }
}

// A chip that answers late has done what it was asked before it answers:
// the sequence that writes the address, nothing earlier, and only once.
TEST(Controls, ALateAnswerComesAfterTheWriteToTheAddressWasDone) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.set("SIMLATE", "0x0102,300"));
    EXPECT_EQ(chip.variable("SIMLATE"), "0x0102,300");
    const auto timed = [](const std::function<bool()>& what) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(what());
        return std::chrono::steady_clock::now() - start;
    };
    // This write covers 0x0100 and 0x0101, not 0x0102, so it answers at once.
    EXPECT_LT(timed([&] { return host.write(0x0100, std::vector<uint16_t>{1, 2}); }), std::chrono::milliseconds(300));
    // A read of the address does not count: only a write that covers it is delayed.
    EXPECT_LT(timed([&] {
                  bool ok = false;
                  host.read(0x0102, 1, &ok);
                  return ok;
              }),
              std::chrono::milliseconds(300));
    // Two words from 0x0101 cover 0x0102, so this write answers after 300 ms, with its data
    // already in memory.
    EXPECT_GE(timed([&] { return host.write(0x0101, std::vector<uint16_t>{3, 4}); }), std::chrono::milliseconds(300));
    EXPECT_EQ(host.read(0x0101, 2), (std::vector<uint16_t>{3, 4}));
    // The delay is spent after one use: the control reads "none" and the next write to the address
    // is fast.
    EXPECT_EQ(chip.variable("SIMLATE"), "none");
    EXPECT_LT(timed([&] { return host.write(0x0102, 5); }), std::chrono::milliseconds(300));

    // A value needs an address (hex up to 0xFFFF, or the dsp: form) and a delay; a missing delay
    // or an address out of range fails with kBadValue.
    for (const char* bad : {"", "x", "0x100", "dsp:6", "0x10000,5", "dsp:x,5"}) {
        EXPECT_FALSE(host.set("SIMLATE", bad)) << bad;
        EXPECT_EQ(host.failure.code, sim::errors::kBadValue);
    }
    ASSERT_TRUE(host.set("SIMLATE", "dsp:6,300"));
    EXPECT_EQ(chip.variable("SIMLATE"), "dsp:6,300");
    ASSERT_TRUE(host.set("SIMLATE", "none"));
    EXPECT_EQ(chip.variable("SIMLATE"), "none");
}

TEST(Controls, CorruptReadMakesTheFirstReadOfAVerifyPairDiffer) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.write(0x0100, std::vector<uint16_t>{1, 2, 3, 4}));
    ASSERT_TRUE(host.set("SIMCORRUPT", "0x102"));
    std::vector<uint16_t> first(4), second(4);
    sim::SequenceItem pair[2] = {{sim::ItemKind::Read, 0x0100, 4, first.data()},
                                 {sim::ItemKind::Read, 0x0100, 4, second.data()}};
    ASSERT_TRUE(chip.runSequence(pair, 2, host.failure));
    // The corrupted word reads as its bitwise complement, 3 becoming 0xFFFC, and only in the first
    // read; the second read of the verify pair is correct.
    EXPECT_EQ(first, (std::vector<uint16_t>{1, 2, 0xFFFC, 4}));
    EXPECT_EQ(second, (std::vector<uint16_t>{1, 2, 3, 4}));
    // Reads that miss the address leave the corruption pending.
    ASSERT_TRUE(host.set("SIMCORRUPT", "0x200,2"));
    EXPECT_EQ(host.read(0x0100), 1);
    EXPECT_EQ(host.read(0x0200), 0xFFFF);
    EXPECT_EQ(host.read(0x0200), 0xFFFF);
    EXPECT_EQ(host.read(0x0200), 0);
}

TEST(Controls, VersionOverrideAndUnknownVariables) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.set("SIMVERSION", "0x0900"));
    EXPECT_EQ(host.read(0xFF9A), 0x0900);
    // Variable names are matched regardless of case.
    EXPECT_EQ(chip.variable("simversion"), "0x0900");
    EXPECT_FALSE(host.set("SIMVERSION", "0x10000"));
    // Unknown names and null values are accepted and change nothing.
    EXPECT_TRUE(host.set("NOSUCHVARIABLE", "1"));
    EXPECT_TRUE(host.set("SIMVERSION_NOT", nullptr));
}

// A control that powers the chip on again leaves the others as they were set.
TEST(Controls, EachKeepsItsValueWhenAnotherPowersTheChipOn) {
    const char* const repowering[][2] = {
        {"SIMDSPVERSION", "100"}, {"SIMMAILBOX", "1"}, {"SIMPROFILE", "veltrix-nextgen"}};
    for (const auto& other : repowering) {
        SCOPED_TRACE(other[0]);
        sim::Chip chip;
        Host host{chip};
        ASSERT_TRUE(host.set("SIMVERSION", "0x0900"));
        ASSERT_TRUE(host.set("SIMDSPVERSION", "199"));
        ASSERT_TRUE(host.set(other[0], other[1]));
        EXPECT_EQ(chip.variable(other[0]), other[1]);
        EXPECT_EQ(host.read(0xFF9A), 0x0900);
        EXPECT_EQ(chip.variable("SIMVERSION"), "0x0900");
        // When the control being set is SIMDSPVERSION itself, its new value replaces 199, so that
        // check is skipped.
        if (std::string(other[0]) != "SIMDSPVERSION") {
            EXPECT_EQ(chip.variable("SIMDSPVERSION"), "199");
        }
    }
}

// The README's list of controls is the user's documentation of the control
// table: every row there is a control with those values and that text, and
// every control has its row.
TEST(Controls, TheReadmeListsExactlyTheControlTable) {
    std::ifstream readme(testsupport::sourceDir() / "README.md");
    ASSERT_TRUE(readme) << "README.md";
    std::map<std::string, std::string> listed;
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        // The table starts after this exact header line; the separator row is skipped, and the
        // first row that does not start with "| `" ends the table.
        if (line.rfind("| control | values | what it sets | scope |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0)
            continue;
        if (line.rfind("| `", 0) != 0)
            break;
        const size_t nameEnd = line.find('`', 3);
        // The name lies between the backticks from index 3; the rest of the row begins after the
        // closing "` | ", which is 4 characters long.
        listed[line.substr(3, nameEnd - 3)] = line.substr(nameEnd + 4);
    }
    ASSERT_FALSE(listed.empty()) << "the README has no table of controls";
    for (const sim::ControlInfo& control : sim::Chip::controls()) {
        const std::string row = control.values + " | " + control.text + " | " +
                                (control.perPosition ? "position" : "bus") + " |";
        auto found = listed.find(control.name);
        if (found == listed.end()) {
            ADD_FAILURE() << control.name << " is missing from the README's controls; its row: | `" << control.name
                          << "` | " << row;
            continue;
        }
        EXPECT_EQ(found->second, row) << control.name;
        // Each matched row is erased, so whatever is left afterwards are rows with no control
        // behind them.
        listed.erase(found);
    }
    for (const auto& [name, row] : listed)
        ADD_FAILURE() << "the README lists " << name << ", which is no control of the chip";
}

TEST(Traffic, LogsEveryItemVariableAndCommand) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.write(0x0010, std::vector<uint16_t>{0xABCD, 1}));
    host.read(0x0010, 2);
    ASSERT_TRUE(host.set("SPICLOCK", "20"));
    ASSERT_TRUE(host.set("SPIMUL", nullptr));
    // An unknown command returns no value, yet it still appears in the log.
    EXPECT_FALSE(chip.command("SPISLOWER").has_value());
    chip.chipSelect(3);
    ASSERT_TRUE(host.set("SIMFAIL", "1"));
    host.read(0x0020, 1);
    EXPECT_EQ(*chip.command("SIMLOG"),
              "write 0010 2: abcd 0001\n"
              "read 0010 2: abcd 0001\n"
              "setvar SPICLOCK=20\n"
              "setvar SPIMUL\n"
              "command SPISLOWER\n"
              "chip_select 3\n"
              "setvar SIMFAIL=1\n"
              "read 0020 1 failed 259\n");
    // Commands are matched regardless of case; clearing the log returns an empty text.
    EXPECT_EQ(*chip.command("simlogclear"), "");
    EXPECT_EQ(*chip.command("SIMLOG"), "");
}

TEST(Traffic, LongBlocksShowTheirFirstWordsAndTheLogIsBounded) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.write(0x0000, std::vector<uint16_t>(40, 0x0101)));
    // A long block shows only its first 16 words, followed by "...".
    EXPECT_EQ(chip.traffic().lines().back(),
              "write 0000 40: 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 ...");
    for (size_t i = 0; i < sim::TrafficLog::kCapacity + 5; ++i)
        chip.chipSelect(1);
    // Once the log holds kCapacity lines it drops the oldest, so 5 extra lines leave the size at
    // kCapacity.
    EXPECT_EQ(chip.traffic().lines().size(), sim::TrafficLog::kCapacity);
}

TEST(Chip, ResetCommandPowersTheChipOffAndOn) {
    sim::Chip chip;
    Host host{chip};
    ASSERT_TRUE(host.write(0x0400, 9));
    ASSERT_TRUE(host.set("SIMFAIL", "5"));
    ASSERT_TRUE(chip.command("SIMRESET").has_value());
    // The reset clears memory, so the word written earlier reads 0.
    EXPECT_EQ(host.read(0x0400), 0);
}

}  // namespace

// The DSP core's debug port over SPI: the access command registers of VX5
// and VX7 (memory, registers, run until a break word), VX3's paged window
// and latches, and no port at all for a version the debugger does not know.
TEST(ChipDsp, DebugPortsReachTheCoreOfEachGeneration) {
    struct Case {
        const char* version;
        uint16_t status;  // the status register's address
    };
    // Versions 100 and 101 keep their status register at 0xFF18, version 199 at 0xFAE0; the other
    // command registers are the same for all three.
    for (const Case c : {Case{"100", 0xFF18}, Case{"101", 0xFF18}, Case{"199", 0xFAE0}}) {
        SCOPED_TRACE(c.version);
        sim::Chip chip;
        Host host{chip};
        EXPECT_EQ(chip.variable("SIMDSPVERSION"), "none");
        EXPECT_EQ(chip.dspCore(), nullptr);
        ASSERT_TRUE(host.set("SIMDSPVERSION", c.version));
        EXPECT_EQ(chip.variable("SIMDSPVERSION"), c.version);
        ASSERT_NE(chip.dspCore(), nullptr);
        // Two no-ops and a break word at 0x10: command 9 writes program
        // memory, the low data word first.
        const uint32_t words[] = {0x03000000, 0x03000000, 0xE7F00000};
        // 0xFF22 takes the command, 0xFF25 the address, and 0xFF24 and 0xFF23 the low and high
        // data words.
        ASSERT_TRUE(host.write(0xFF22, 9));
        for (uint16_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(host.write(0xFF25, uint16_t(0x10 + i)));
            ASSERT_TRUE(host.write(0xFF24, uint16_t(words[i])));
            ASSERT_TRUE(host.write(0xFF23, uint16_t(words[i] >> 16)));
        }
        // Command 8 writes register 0, the PC; command 1 reads program memory.
        ASSERT_TRUE(host.write(0xFF22, 8));
        ASSERT_TRUE(host.write(0xFF25, 0));
        ASSERT_TRUE(host.write(0xFF24, 0x10));
        ASSERT_TRUE(host.write(0xFF22, 1));
        ASSERT_TRUE(host.write(0xFF25, 0x12));
        // The read returns the word high half first: 0xE7F00000 comes back as 0xE7F0 then 0x0000.
        EXPECT_EQ(host.read(0xFF20, 2), (std::vector<uint16_t>{0xE7F0, 0x0000}));

        // Held in reset until both enable bits are set; then it runs while
        // words move and stops on the break word.
        ASSERT_TRUE(host.write(0xFF2B, 1));
        // Without the enable bits the run bit does not stay set, so the core stays in reset.
        EXPECT_EQ(host.read(0xFF2B) & 1, 0);
        ASSERT_TRUE(host.write(0xFF34, 3));
        ASSERT_TRUE(host.write(0xFF22, 8));
        ASSERT_TRUE(host.write(0xFF25, 0));
        ASSERT_TRUE(host.write(0xFF24, 0x10));
        ASSERT_TRUE(host.write(0xFF2B, 1));
        // The core only advances while the host moves words, so this four-word read lets it pass
        // the two no-ops and stop on the break word.
        host.read(0x0000, 4);
        EXPECT_EQ(host.read(0xFF2B) & 1, 0);
        EXPECT_EQ(host.read(c.status) & 0x10, 0x10);
        ASSERT_TRUE(host.write(0xFF22, 0));
        ASSERT_TRUE(host.write(0xFF25, 0));
        // Register 0 reads 0x12, the address of the break word.
        EXPECT_EQ(host.read(0xFF21), 0x12);
    }

    sim::Chip vx3;
    Host host{vx3};
    ASSERT_TRUE(host.set("SIMDSPVERSION", "99"));
    // Page register: program memory, page 1, low halves then high halves.
    ASSERT_TRUE(host.write(0xFF32, (1 | 1 << 2) << 1));
    ASSERT_TRUE(host.write(0xE005, 0x5678));
    ASSERT_TRUE(host.write(0xFF32, ((1 | 1 << 2) << 1) + 1));
    ASSERT_TRUE(host.write(0xE005, 0x1234));
    ASSERT_TRUE(host.write(0xFF32, 0));
    EXPECT_EQ(vx3.dspCore()->readProgram(0x1005), 0x12345678u);
    ASSERT_TRUE(host.write(0xFF25, 0x1005));
    // Writing the address register latches the program word there, and the latch reads it high
    // half first.
    EXPECT_EQ(host.read(0xFF21, 2), (std::vector<uint16_t>{0x1234, 0x5678}));
    // Register 37 is not a VX3 register: its latch reads 0.
    ASSERT_TRUE(host.write(0xFF2A, 37));
    EXPECT_EQ(host.read(0xFF27), 0);
    // Without a page the window is the memory it covers.
    ASSERT_TRUE(host.write(0xE005, 0xABCD));
    EXPECT_EQ(host.read(0xE005), 0xABCD);
    EXPECT_EQ(vx3.dspCore()->readProgram(0x1005), 0x12345678u);

    sim::Chip unknown;
    Host other{unknown};
    ASSERT_TRUE(other.set("SIMDSPVERSION", "42"));
    // An unknown version still makes a core, but it gets no debug port.
    ASSERT_NE(unknown.dspCore(), nullptr);
    ASSERT_TRUE(other.write(0xFF2B, 0x0123));
    EXPECT_EQ(other.read(0xFF2B), 0x0123) << "no port: plain memory";
    // 0x10000 does not fit in 16 bits and is refused; "none" removes the core.
    EXPECT_FALSE(other.set("SIMDSPVERSION", "0x10000"));
    ASSERT_TRUE(other.set("SIMDSPVERSION", "none"));
    EXPECT_EQ(unknown.dspCore(), nullptr);
}
