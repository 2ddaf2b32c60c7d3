// The one CRC-32 table and its two steps, on the known vectors.
#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Crc32, TheStandardCheckValue) {
    uint32_t reg = platform::crc32::kStart;
    for (char c : std::string("123456789"))
        reg = platform::crc32::step(reg, static_cast<uint8_t>(c));
    // The register starts at kStart and is inverted at the end, giving the standard check value
    // for "123456789".
    EXPECT_EQ(~reg, 0xCBF43926u);
}

TEST(Crc32, TheBootProgramsSectorCrc) {
    std::vector<uint16_t> erased(4096, 0xFFFF), zeros(4096, 0);
    // bootProgramCrc takes 16-bit words and a count of words, here 4096.
    EXPECT_EQ(platform::crc32::bootProgramCrc(erased.data(), erased.size()), 0xFFFFFFFFu);
    EXPECT_EQ(platform::crc32::bootProgramCrc(zeros.data(), zeros.size()), 0xE2A8DFCEu);
    const uint16_t one = 1;
    EXPECT_EQ(platform::crc32::bootProgramCrc(&one, 1), 0x36DEDD96u);
}

}  // namespace
