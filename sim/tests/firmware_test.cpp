/*
 * Sends vxcmd word units built by request() to sim::Chip and checks the answers written back into
 * the same words. When the answer flag is true, the chip rewrites the type, status and payload in
 * place; when it is false, the request is carried out but the words stay as sent. Parameterized
 * cases check the status word for good and malformed units.
 */
#include "sim/chip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Unit = std::vector<uint16_t>;

// A request unit: type, length, sequence, variable id, status, payload.
Unit request(uint16_t type, uint16_t variable, Unit payload, size_t words = 0) {
    // The length word starts at zero and is filled in only after padding has fixed the final size.
    Unit unit{type, 0, 0x55, variable, 0};
    unit.insert(unit.end(), payload.begin(), payload.end());
    // Padding leaves room for the answer: a memory get of {0x0500, 2, 0} with words 10 is 5 + 3 =
    // 8 words grown to 10, so unit[1] becomes 10.
    if (unit.size() < words)
        unit.resize(words, 0);
    unit[1] = static_cast<uint16_t>(unit.size());
    return unit;
}

TEST(Firmware, MemoryGetAnswersWordsAndSetWritesThem) {
    sim::Chip chip;
    sim::Failure failure;
    chip.poke(0x0500, 0x1234);
    chip.poke(0x0501, 0x5678);
    Unit get = request(sim::vxcmd::kGetRequest, sim::vxcmd::kMemory, {0x0500, 2, 0}, 10);
    ASSERT_TRUE(chip.vxcmdCommand(get.data(), get.size(), true, failure));
    // The answer sets the type word to 1 and puts the words read from 0x0500 and 0x0501 into the
    // padding, at words 8 and 9, after the echoed payload.
    EXPECT_EQ(get, (Unit{1, 10, 0x55, 0x1001, 0, 0x0500, 2, 0, 0x1234, 0x5678}));

    Unit set = request(sim::vxcmd::kSetRequest, sim::vxcmd::kMemory, {0x0600, 1, 0, 0x9999});
    ASSERT_TRUE(chip.vxcmdCommand(set.data(), set.size(), false, failure));
    EXPECT_EQ(set[0], sim::vxcmd::kSetRequest) << "no answer asked for: the words stay";
    EXPECT_EQ(chip.peek(0x0600), 0x9999);
}

// Each case holds a printable name, the unit to send and the status expected in word 4 of the
// answer.
struct StatusCase {
    const char* what;
    Unit unit;
    uint16_t status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.what; }

class FirmwareStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(FirmwareStatus, AnswersWithTheStatusOfTheChip) {
    sim::Chip chip;
    sim::Failure failure;
    Unit unit = GetParam().unit;
    ASSERT_TRUE(chip.vxcmdCommand(unit.data(), unit.size(), true, failure));
    EXPECT_EQ(unit[0], sim::vxcmd::kGetResponse);
    EXPECT_EQ(unit[4], GetParam().status);
}

// Ten words leave room for 10 - 8 = 2 answer words, so a memory count of 5 is too big. A length
// word of 40 on a six-word unit and an unknown type 5 both give kBadPdu.
INSTANTIATE_TEST_SUITE_P(
    Units, FirmwareStatus,
    testing::Values(
        StatusCase{"buildid", request(0, sim::vxcmd::kBuildId, {0}), sim::vxcmd::kOk},
        StatusCase{"unknown variable", request(0, 0x7FFE, {0, 0, 0}), sim::vxcmd::kNoSuchVariable},
        StatusCase{"memory answer too long", request(0, sim::vxcmd::kMemory, {0, 5, 0}, 10), sim::vxcmd::kTooBig},
        StatusCase{"length word beyond the words", Unit{0, 40, 0, sim::vxcmd::kBuildId, 0, 0}, sim::vxcmd::kBadPdu},
        StatusCase{"unknown type", request(5, sim::vxcmd::kBuildId, {0}), sim::vxcmd::kBadPdu},
        StatusCase{"buildid is read only", request(2, sim::vxcmd::kBuildId, {7}), sim::vxcmd::kReadOnly}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'; "unknown variable" becomes unknown_variable.
        std::string name = info.param.what;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(Firmware, BuildIdIsTheConfiguredOne) {
    sim::Chip chip;
    sim::Failure failure;
    sim::SequenceItem set{sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMBUILDID", "4711"};
    ASSERT_TRUE(chip.runSequence(&set, 1, failure));
    Unit unit = request(0, sim::vxcmd::kBuildId, {0, 0, 0});
    ASSERT_TRUE(chip.vxcmdCommand(unit.data(), unit.size(), true, failure));
    EXPECT_EQ(unit[5], 4711);
}

TEST(Firmware, StoppedProcessorAndShortUnitsAreNotAnswered) {
    sim::Chip chip;
    sim::Failure failure;
    // Four words are fewer than the five-word header, so the call fails with kBadUnit instead of
    // answering with a status.
    Unit shortUnit{0, 4, 0, sim::vxcmd::kBuildId};
    EXPECT_FALSE(chip.vxcmdCommand(shortUnit.data(), shortUnit.size(), true, failure));
    EXPECT_EQ(failure.code, sim::errors::kBadUnit);

    // With 2 written at 0x6A, the call fails with kVekStopped and leaves the unit untouched,
    // unlike the status answers above.
    chip.poke(0x6A, 2);
    Unit unit = request(0, sim::vxcmd::kBuildId, {0});
    EXPECT_FALSE(chip.vxcmdCommand(unit.data(), unit.size(), true, failure));
    EXPECT_EQ(failure.code, sim::errors::kVekStopped);
    EXPECT_EQ(unit[0], 0) << "the unit is left as it was";
}

TEST(Firmware, WarmResetLetsTheProcessorRun) {
    sim::Chip chip;
    sim::Failure failure;
    sim::SequenceItem select{sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMPROFILE", "aerion-4"};
    ASSERT_TRUE(chip.runSequence(&select, 1, failure));
    chip.poke(0xF830, 1);
    chip.poke(0xF81D, 2);  // processor 1 stopped; processor 0 still answers
    Unit reset = request(sim::vxcmd::kSetRequest, sim::vxcmd::kWarmReset, {0, 0, 0, 0});
    ASSERT_TRUE(chip.vxcmdCommand(reset.data(), reset.size(), true, failure));
    EXPECT_EQ(reset[4], sim::vxcmd::kOk);
    // The warm reset clears 0xF830; after 1 is written back there, the run state reads 0.
    EXPECT_EQ(chip.peek(0xF830), 0);
    chip.poke(0xF830, 1);
    EXPECT_EQ(chip.vekRunState(), 0);
}

}  // namespace
