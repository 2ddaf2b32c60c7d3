/*
 * Checks the byte units that carry link messages. A PDU holds a channel number and bytes, and
 * reads and writes 16-bit words low byte first. Reads past the end give zero, and writes past the
 * end are dropped. Copies of a unit share one byte buffer, while a clone gets its own. The typed
 * units (VXCMD_PDU, HQ_PDU, VM_PDU) are checked for the header words they write at fixed offsets,
 * their fixed channel and how they are built from bytes or word lists.
 */
#include "hostlink/pdu.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace hostlink;

namespace {

// Copies the unit's current bytes into a vector, so a whole unit can be compared in one
// expectation.
std::vector<uint8_t> bytesOf(const PDU& unit) { return {unit.data(), unit.data() + unit.size()}; }

TEST(PDU, NewUnitsAreZeroFilledOrCopied) {
    PDU zeros(11, 5);
    EXPECT_EQ(zeros.channel(), 11);
    EXPECT_EQ(bytesOf(zeros), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
    const uint8_t source[] = {1, 2, 3};
    PDU copy(13, source, 3);
    EXPECT_EQ(bytesOf(copy), (std::vector<uint8_t>{1, 2, 3}));
    // A different address shows the constructor copied the bytes rather than keeping the caller's
    // array.
    EXPECT_NE(copy.data(), source);
    EXPECT_EQ(PDU(5, 0).size(), 0u);
}

TEST(PDU, ReadsBeyondTheEndAreZeroAndWritesThereAreIgnored) {
    const uint8_t source[] = {0x34, 0x12, 0xCD};
    PDU unit(2, source, 3);
    // The unit holds 34 12 CD, so wordAt(0) is 0x1234 and wordAt(1) is 0xCD12. wordAt(2) has only
    // one byte left and gives 0x00CD. The UINT32_MAX row shows that position + 1 does not wrap
    // round to byte 0.
    const struct {
        uint32_t position;
        uint16_t word;
    } reads[] = {
        {0, 0x1234}, {1, 0xCD12}, {2, 0x00CD}, {3, 0}, {1000, 0}, {UINT32_MAX, 0},
    };
    for (const auto& r : reads)
        EXPECT_EQ(unit.wordAt(r.position), r.word) << r.position;
    EXPECT_EQ(unit.byteAt(2), 0xCD);
    EXPECT_EQ(unit.byteAt(3), 0);

    unit.setWord(2, 0xBEEF);  // high byte falls outside
    unit.setByte(3, 0x55);
    // A write at the top position is dropped and does not wrap round to the start of the unit.
    unit.setWord(UINT32_MAX, 0x1111);
    EXPECT_EQ(bytesOf(unit), (std::vector<uint8_t>{0x34, 0x12, 0xEF}));
}

TEST(PDU, SetWordsGrowsTheUnitFirst) {
    PDU unit(2, 2);
    const uint16_t words[] = {0x0102, 0x0304};
    // Two words at byte 2 need 6 bytes, so the 2-byte unit grows to 6 before the words go in low
    // byte first.
    unit.setWords(2, words, 2);
    EXPECT_EQ(bytesOf(unit), (std::vector<uint8_t>{0, 0, 0x02, 0x01, 0x04, 0x03}));
    unit.setWords(0, words, 1);  // fits: no change of size
    EXPECT_EQ(unit.size(), 6u);
    EXPECT_EQ(unit.wordAt(0), 0x0102);
}

TEST(PDU, ResizeKeepsTheCommonBytesAndZeroFillsGrowth) {
    const uint8_t source[] = {9, 8, 7, 6};
    PDU unit(3, source, 4);
    // Shrinking keeps the leading bytes, and growing back adds zeros rather than restoring the cut
    // bytes 7 and 6.
    unit.resize(2);
    EXPECT_EQ(bytesOf(unit), (std::vector<uint8_t>{9, 8}));
    unit.resize(5);
    EXPECT_EQ(bytesOf(unit), (std::vector<uint8_t>{9, 8, 0, 0, 0}));
    unit.resize(0);
    EXPECT_EQ(unit.size(), 0u);
    EXPECT_EQ(unit.wordAt(0), 0);
}

TEST(PDU, CopiesShareTheBytesAndAClonedUnitOutlivesItsSource) {
    PDU first(2, 4);
    // A plain copy shares the buffer, so a byte written through either unit is seen through both.
    PDU copy = first;
    EXPECT_TRUE(copy.sharesBytesWith(first));
    copy.setByte(0, 0x42);
    EXPECT_EQ(first.byteAt(0), 0x42);

    PDU other(7, 1);
    other = first;
    EXPECT_TRUE(other.sharesBytesWith(first));
    // Self-assignment must leave the shared bytes in place.
    other = other;
    EXPECT_EQ(other.byteAt(0), 0x42);

    auto source = std::make_unique<PDU>(6, 3);
    source->setByte(1, 5);
    // The clone keeps the channel and the bytes after its source is destroyed, so it owns its own
    // buffer.
    PDU clone = source->clone();
    EXPECT_FALSE(clone.sharesBytesWith(*source));
    source.reset();
    EXPECT_EQ(clone.channel(), 6);
    EXPECT_EQ(clone.byteAt(1), 5);
}

TEST(PDU, CopiesMayBeMadeAndDroppedOnManyThreads) {
    PDU unit(2, 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of the unit and keeps copying, constructing and
        // assigning units that all share one buffer. This exercises the sharing bookkeeping from
        // several threads at once.
        threads.emplace_back([unit] {
            for (int i = 0; i < 2000; ++i) {
                PDU copy = unit;
                PDU again(copy);
                copy = again;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(unit.size(), 64u);
}

TEST(VXCMD_PDU, HeaderWordsAreLittleEndianAtTheirOffsets) {
    // The first argument is written as the variable id at offset 6. The length word at offset 2 is
    // the size in words: 20 bytes give 10.
    VXCMD_PDU unit(0x7017, 20);
    unit.setType(VXCMD_PDU::kTypeGetResponse);
    unit.setSequenceNumber(0xA1B2);
    EXPECT_EQ(unit.channel(), kChannelVxcmd);
    // The header words are type 1 at offset 0, length 10 at offset 2, sequence 0xA1B2 at offset 4
    // (stored B2 A1), variable id 0x7017 at offset 6 (stored 17 70) and the status word at offset
    // 8.
    EXPECT_EQ(bytesOf(unit), (std::vector<uint8_t>{0x01, 0x00, 0x0A, 0x00, 0xB2, 0xA1, 0x17, 0x70, 0x00, 0x00,
                                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
    unit.setWord(8, 4);
    EXPECT_EQ(unit.type(), 1);
    EXPECT_EQ(unit.lengthInWords(), 10);
    EXPECT_EQ(unit.sequenceNumber(), 0xA1B2);
    EXPECT_EQ(unit.variableId(), 0x7017);
    EXPECT_EQ(unit.status(), 4);

    unit.setVariableId(0x2819);
    EXPECT_EQ(unit.byteAt(6), 0x19);
    EXPECT_EQ(unit.byteAt(7), 0x28);
}

TEST(VXCMD_PDU, IsNeverShorterThanNineWords) {
    // A request below 18 bytes is raised to 18. Odd sizes keep their byte count, but the length
    // word rounds down, so 19 bytes give 9 words.
    const struct {
        uint32_t asked;
        uint32_t size;
        uint16_t words;
    } cases[] = {{0, 18, 9}, {4, 18, 9}, {18, 18, 9}, {19, 19, 9}, {32, 32, 16}};
    for (const auto& c : cases) {
        VXCMD_PDU unit(1, c.asked);
        EXPECT_EQ(unit.size(), c.size) << c.asked;
        EXPECT_EQ(unit.lengthInWords(), c.words) << c.asked;
    }
}

TEST(VXCMD_PDU, LengthWordFollowsAResizeWhenRewritten) {
    VXCMD_PDU unit(0x1001, 18);
    // A resize to 26 bytes leaves the length word at 9 until setLengthFromSize rewrites it as 26 /
    // 2 = 13.
    unit.resize(2 * 5 + 16);
    EXPECT_EQ(unit.lengthInWords(), 9);
    unit.setLengthFromSize();
    EXPECT_EQ(unit.lengthInWords(), 13);
}

TEST(VXCMD_PDU, ViewSharesTheUnitsBytes) {
    PDU received(2, 18);
    received.setWord(8, 3);
    // Building a VXCMD_PDU from a received PDU views the same bytes, so its status is the word
    // that was written at offset 8.
    VXCMD_PDU view(received);
    EXPECT_TRUE(view.sharesBytesWith(received));
    EXPECT_EQ(view.status(), 3);
}

TEST(VXCMD_WARM_RESET_PDU, IsASetRequestOfVariable4002) {
    VXCMD_WARM_RESET_PDU reset;
    EXPECT_EQ(reset.channel(), 2);
    // The 18-byte header holds type 2, length 9 and variable 0x4002, and every other byte is zero.
    EXPECT_EQ(bytesOf(reset), (std::vector<uint8_t>{0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00, 0, 0, 0,
                                                    0, 0, 0, 0, 0}));
}

TEST(HQ_PDU, IsBuiltFromBytesOnChannelThree) {
    const uint8_t message[] = {0x02, 0x00, 0x07, 0x00};
    // The type word at offset 0 reads 2 as a request, and setType writes 1 for an answer. The
    // bytes after it are left as they were.
    HQ_PDU unit(message, sizeof message);
    EXPECT_EQ(unit.channel(), kChannelHq);
    EXPECT_EQ(unit.type(), HQ_PDU::kTypeRequest);
    unit.setType(HQ_PDU::kTypeAnswer);
    EXPECT_EQ(bytesOf(unit), (std::vector<uint8_t>{0x01, 0x00, 0x07, 0x00}));
    // The PCPDU base made from the unit keeps sharing its bytes.
    PCPDU base(unit);
    EXPECT_TRUE(base.sharesBytesWith(unit));
}

}  // namespace

TEST(VM_PDU, IsBuiltFromAWordListWhoseFirstWordIsItsLength) {
    // The first word counts the words of the message, itself included. A count argument larger
    // than that count does not lengthen the unit. A null list, a zero first word, a first word
    // beyond the given count or an empty count each give a unit holding the single word 1.
    const uint16_t three[] = {3, 0x0100, 7};
    const uint16_t zero[] = {0, 5};
    const uint16_t claimsFive[] = {5, 1, 2};
    struct Case {
        const char* what;
        VM_PDU unit;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"three words", VM_PDU(three), {3, 0, 0, 1, 7, 0}},
        {"three words, counted", VM_PDU(three, 3), {3, 0, 0, 1, 7, 0}},
        {"more words than the message", VM_PDU(three, 10), {3, 0, 0, 1, 7, 0}},
        {"no list", VM_PDU(nullptr), {1, 0}},
        {"first word zero", VM_PDU(zero, 2), {1, 0}},
        {"first word beyond the list", VM_PDU(claimsFive, 3), {1, 0}},
        {"empty list", VM_PDU(three, 0), {1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::vector<uint8_t>(c.unit.data(), c.unit.data() + c.unit.size()), c.bytes) << c.what;
        EXPECT_EQ(c.unit.channel(), kChannelVm) << c.what;
    }
}
