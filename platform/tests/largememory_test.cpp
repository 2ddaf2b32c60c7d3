#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/largememory.h"

namespace {

TEST(LargeMemory, LargeBlocksStartOnALargePageAndHoldWhatIsWritten) {
    for (size_t bytes : {platform::kLargePageBytes, 3 * platform::kLargePageBytes + 17}) {
        void* memory = platform::AllocateLarge(bytes);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % platform::kLargePageBytes, 0u);
        std::memset(memory, 0x5A, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(memory)[bytes - 1], 0x5A);
        platform::FreeLarge(memory, bytes);
    }
}

TEST(LargeMemory, ContainersGrowThroughSmallAndLargeRequests) {
    std::vector<uint32_t, platform::LargeAllocator<uint32_t>> values;
    for (uint32_t i = 0; i < 2 * platform::kLargePageBytes / sizeof(uint32_t); ++i)
        values.push_back(i * 3);
    for (uint32_t i = 0; i < values.size(); i += 4099)
        ASSERT_EQ(values[i], i * 3);
    values.shrink_to_fit();
    values.clear();
    values.shrink_to_fit();
    EXPECT_EQ(values.capacity(), 0u);
}

}  // namespace
