/*
 * Checks the sector and word CRC functions against fixed results for an erased sector, an all-zero
 * sector and one word.
 */
#include "internal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SectorCrc, KnownVectors) {
    std::vector<uint16_t> erased(4096, 0xFFFF), zeros(4096, 0);
    EXPECT_EQ(0xFFFFFFFFu, flashlib::sectorCrc(erased.data()));
    EXPECT_EQ(0xE2A8DFCEu, flashlib::sectorCrc(zeros.data()));
    const uint16_t one = 0x0001;
    EXPECT_EQ(0x36DEDD96u, flashlib::wordsCrc(&one, 1));
}

}  // namespace
