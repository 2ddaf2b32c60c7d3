// GenericPointer spaces: plain addresses, paged windows and processor data
// memory, with the registers saved and restored around each access.
#include "fakespi.h"

#include <regex>

using namespace faketest;

namespace {

// An Aerion-2 (window set A, registers at 0xFE9x) on an adapter that reads
// bursts in one piece.
class GenericPointerTest : public FakeTransportTest {
protected:
    void prepareChip() override {
        fake.memory()[0xFF9A] = 0x0005;
        fake.memory()[0xFE81] = 0x2001;
        fake.setAnswer("TANGLEVERSION", "0108");
    }
    // Reads and writes of the plug-in, in order ("R47f0:6160").
    std::vector<std::string> accesses() {
        std::vector<std::string> out;
        const std::string log = fake.log();
        std::regex item(" ([RW][0-9a-f]{4}:\\d+)");
        for (std::sregex_iterator it(log.begin(), log.end(), item), end; it != end; ++it)
            out.push_back((*it)[1].str());
        return out;
    }
    unsigned short* mem() { return fake.memory(); }
};

TEST_F(GenericPointerTest, PagedBlockIsSplitAtTheWindowEnd) {
    mem()[0xFE9D] = 0x33;  // window-2 page register before
    std::vector<unsigned short> buffer(0x2000);
    ASSERT_EQ(0, tovel_readgp_block(GenericPointer(1, 0x7F0 * 2), 0x2000, buffer.data()));
    // Saved (verified read), page 0, 0x1810 words from 0x47F0, page 4, the
    // rest from 0x4000, then the page register written back.
    const std::vector<std::string> expected = {
        "Rfe9d:1", "Rfe9d:1",  // save
        "Wfe9d:1", "Rfe9d:1", "R47f0:6160",  // page 0
        "Wfe9d:1", "Rfe9d:1", "R4000:2032",  // page 4
        "Wfe9d:1", "Rfe9d:1",  // restore
    };
    EXPECT_EQ(expected, accesses());
    EXPECT_EQ(0x33, mem()[0xFE9D]);
}

TEST_F(GenericPointerTest, SpaceTableMapsAddresses) {
    struct Case {
        int space;
        uint32_t word;
        unsigned short spi;
        unsigned short reg;  // the register that selects, 0 = none
        unsigned short regValue;  // value written to it for the access
    } cases[] = {
        {4, 0x1234, 0x1234, 0, 0},           {1, 0x0805, 0x4005, 0xFE9D, 1},  // page kind 4: page 1 at offset 5
        {1, 0x2005, 0x4005, 0xFE9D, 4},      {2, 0x0805, 0x2005, 0xFE9E, 1},  // page kind 1 through window 1
        {16, 0x0100, 0x8100, 0xFE91, 1},     {32, 0x0100, 0x8100, 0xFE91, 0},
        {17, 0x0010, 0x2010, 0xFE9E, 0x200},  // page kind 0, page base 0x200
        {33, 0x1010, 0x2010, 0xFE9E, 0x202},
    };
    for (const auto& c : cases) {
        fake.clearLog();
        mem()[c.spi] = static_cast<unsigned short>(0x5000 + c.space);
        unsigned short value = 0;
        EXPECT_EQ(0, tovel_readgp(GenericPointer(c.space, c.word * 2), &value)) << c.space;
        EXPECT_EQ(0x5000 + c.space, value) << c.space;
        EXPECT_EQ(0, tovel_writegp_verify(GenericPointer(c.space, c.word * 2), 0x7700)) << c.space;
        EXPECT_EQ(0x7700, mem()[c.spi]) << c.space;
        if (c.reg) {
            const std::string log = fake.log();
            char written[16];
            std::snprintf(written, sizeof written, "W%04x:1", c.reg);
            EXPECT_NE(std::string::npos, log.find(written)) << c.space;
        }
    }
}

TEST_F(GenericPointerTest, UnmappedSpacesFailAndSetTheErrorState) {
    for (int space : {0, 3, 18, 34, 64}) {
        tovel_clear_last_error();
        fake.clearLog();
        unsigned short value = 0;
        EXPECT_EQ(1, tovel_readgp(GenericPointer(space, 0), &value)) << space;
        std::string text;
        EXPECT_EQ(12, lastError(&text)) << space;
        EXPECT_EQ("Memory space " + std::to_string(space) + " not mapped", text);
        EXPECT_TRUE(accesses().empty()) << space;
    }
}

TEST_F(GenericPointerTest, SpaceFourBlockPastTheEndIsRefused) {
    mem()[0] = 0x4444;
    const std::vector<unsigned short> words(0x20, 0x1111);
    EXPECT_EQ(1, tovel_writegp_block(GenericPointer(4, 0xFFF0 * 2), 0x20, words.data()));
    EXPECT_EQ(12, lastError());
    EXPECT_EQ(0x4444, mem()[0]);
    EXPECT_EQ(0, mem()[0xFFF0]);
    // Up to the last word is fine.
    EXPECT_EQ(0, tovel_writegp_block(GenericPointer(4, 0xFFF0 * 2), 0x10, words.data()));
    EXPECT_EQ(0x1111, mem()[0xFFFF]);
}

TEST_F(GenericPointerTest, FailedAccessRestoresSelectAndPageRegisters) {
    mem()[0xFE91] = 2;
    mem()[0xFE9E] = 0x55;
    fake.failAt(0x2010);
    unsigned short value = 0;
    EXPECT_EQ(1, tovel_readgp(GenericPointer(17, 0x10 * 2), &value));
    EXPECT_EQ(300, lastError());  // the access's own error stays
    EXPECT_EQ(2, mem()[0xFE91]);
    EXPECT_EQ(0x55, mem()[0xFE9E]);
    // A block that fails in its second window restores as well.
    fake.failAt(0x4000);
    std::vector<unsigned short> buffer(0x1820);
    mem()[0xFE9D] = 0x66;
    EXPECT_EQ(1, tovel_readgp_block_verify(GenericPointer(1, 0x7F0 * 2), 0x1820, buffer.data()));
    EXPECT_EQ(0x66, mem()[0xFE9D]);
}

// Data memory of a processor: blocks stay below SPI address 0xF000 (where
// the registers begin); single words reach up to 0xFFFF and no further.
TEST_F(GenericPointerTest, DataMemoryBlocksStopBelowF000) {
    mem()[0xF000] = 0x1234;
    mem()[0xFFFF] = 0x5678;
    struct Case {
        int space;
        uint32_t word;
        unsigned short count;
        bool block;
        int result;
        unsigned short first;  // the first word read, when it succeeds
    };
    const Case cases[] = {
        {16, 0x7000, 1, false, 0, 0x1234},  // one word at SPI 0xF000
        {32, 0x7FFF, 1, false, 0, 0x5678},  // one word at SPI 0xFFFF
        {16, 0x8000, 1, false, 1, 0},  // SPI 0x10000 does not exist
        {16, 0x7000, 1, true, 1, 0},  // a block at 0xF000
        {32, 0x6FF0, 0x20, true, 1, 0},  // a block running into 0xF000
        {32, 0x6FF0, 0x10, true, 0, 0},  // a block up to 0xEFFF
    };
    for (const Case& c : cases) {
        tovel_clear_last_error();
        std::vector<unsigned short> buffer(c.count);
        const GenericPointer where(c.space, c.word * 2);
        const int result = c.block ? tovel_readgp_block(where, c.count, buffer.data())
                                   : tovel_readgp(where, buffer.data());
        EXPECT_EQ(c.result, result) << c.space << " " << std::hex << c.word;
        if (c.result == 0)
            EXPECT_EQ(c.first, buffer[0]) << std::hex << c.word;
        else
            EXPECT_EQ(12, lastError()) << std::hex << c.word;
    }
}

TEST(GenericPointerVeltrix, Space2NeedsFeatureBitZero) {
    FakeSpi fake;
    fake.reset();
    fake.memory()[0xFF9A] = 0x0005;
    fake.memory()[0xFE81] = 0x0022;  // Aerion-4: features 0x14
    ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath()).c_str(), -1, -1));
    unsigned short value = 0;
    EXPECT_EQ(1, tovel_readgp(GenericPointer(2, 0), &value));
    EXPECT_EQ(12, tovel_get_last_error(nullptr, nullptr));
    EXPECT_EQ(0, tovel_readgp(GenericPointer(1, 0x10), &value));
    tovel_close();
}

TEST(GenericPointerClass, MarkerAndAddress) {
    GenericPointer p(4, 0x201);
    EXPECT_EQ(0xDEAD, p.marker());
    EXPECT_EQ(0x100u, p.wordAddress());
}

}  // namespace
