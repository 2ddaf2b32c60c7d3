/*
 * Checks large-page memory. AllocateLarge and FreeLarge are tried on their own, and LargeAllocator
 * is used inside std::vector. ReserveHeapInLargePages changes the heap for the whole process, so
 * each of its cases runs in a death-test child that reports failure by exit code: 2 for bad
 * contents, 3 for a heap not eligible for large pages. The helpers read /proc/self/smaps and the
 * transparent huge page setting. Eligibility is therefore only required where the system grants
 * large pages on request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/largememory.h"

namespace {

TEST(LargeMemory, LargeBlocksStartOnALargePageAndHoldWhatIsWritten) {
    // The second size is not a multiple of a large page, so its last byte checks that the whole
    // requested size is usable.
    for (size_t bytes : {platform::kLargePageBytes, 3 * platform::kLargePageBytes + 17}) {
        void* memory = platform::AllocateLarge(bytes);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % platform::kLargePageBytes, 0u);
        std::memset(memory, 0x5A, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(memory)[bytes - 1], 0x5A);
        // FreeLarge is given the same byte count the block was allocated with.
        platform::FreeLarge(memory, bytes);
    }
}

TEST(LargeMemory, ContainersGrowThroughSmallAndLargeRequests) {
    std::vector<uint32_t, platform::LargeAllocator<uint32_t>> values;
    // Two large pages' worth of values makes the vector grow from small requests to ones of a
    // large page or more.
    for (uint32_t i = 0; i < 2 * platform::kLargePageBytes / sizeof(uint32_t); ++i)
        values.push_back(i * 3);
    // A step of 4099 samples values spread across the whole vector.
    for (uint32_t i = 0; i < values.size(); i += 4099)
        ASSERT_EQ(values[i], i * 3);
    values.shrink_to_fit();
    values.clear();
    values.shrink_to_fit();
    // After clear, shrink_to_fit must hand everything back through the allocator, leaving a
    // capacity of 0.
    EXPECT_EQ(values.capacity(), 0u);
}

// Whether a part of the heap (advice splits its entry in /proc/self/smaps)
// may be backed by large pages: 1, 0, or -1 when no entry says.
int heapLargePageEligible() {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inHeap = false;
    int eligible = -1;
    while (std::getline(maps, line)) {
        // Mapping headers read "start-end perms ...", with a dash before the first space.
        // Attribute lines such as "THPeligible: 1" have no dash before their first space, so they
        // never start a new entry.
        if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos)
            inHeap = line.find(" [heap]") != std::string::npos;
        else if (inHeap && line.rfind("THPeligible:", 0) == 0)
            eligible = std::max(eligible, std::atoi(line.c_str() + 12));
    }
    return eligible;
}

// The same for the mapping that holds `address`.
int largePageEligibleAt(const void* address) {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        const size_t dash = line.find('-'), space = line.find(' ');
        if (dash < space && space != std::string::npos) {
            const uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
            const uintptr_t to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            // smaps ranges are hexadecimal and half-open, so the end address itself lies outside.
            inside = from <= at && at < to;
        } else if (inside && line.rfind("THPeligible:", 0) == 0) {
            return std::atoi(line.c_str() + 12);
        }
    }
    return -1;
}

bool largePagesOnRequest() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::stringstream text;
    text << setting.rdbuf();
    // An empty text means the setting could not be read; "[never]" means large pages are turned
    // off.
    return text.str().find("[never]") == std::string::npos && !text.str().empty();
}

// The heap's settings last for the process: each case runs in a child.
TEST(LargeMemoryDeathTest, TheReservedHeapIsAdvisedAndServesSmallAndLargeBlocks) {
    // Reserves 64 MiB. Blocks of 24 bytes up to 40 MiB are filled with their size truncated to a
    // byte and checked, and one is freed out of order before a new 5 MiB block is made.
    EXPECT_EXIT(
        {
            platform::ReserveHeapInLargePages(size_t(64) << 20);
            // Blocks of every size, written through, freed in another order.
            std::vector<std::vector<unsigned char>> blocks;
            for (size_t bytes : {size_t(24), size_t(4096), size_t(300) << 10, size_t(9) << 20, size_t(40) << 20})
                blocks.emplace_back(bytes, static_cast<unsigned char>(bytes));
            for (const auto& block : blocks)
                if (block.back() != static_cast<unsigned char>(block.size()))
                    std::_Exit(2);
            blocks.erase(blocks.begin() + 1);
            blocks.emplace_back(size_t(5) << 20, 7);
            if (largePagesOnRequest() && heapLargePageEligible() == 0)
                std::_Exit(3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The heap's free space below its first large page is taken at once: the
// next block comes from the large pages.
TEST(LargeMemoryDeathTest, BlocksAfterTheReservationComeFromItsLargePages) {
    // A 1 MiB block made right after the reservation must lie in a mapping eligible for large
    // pages.
    EXPECT_EXIT(
        {
            platform::ReserveHeapInLargePages(size_t(64) << 20);
            void* block = std::malloc(size_t(1) << 20);
            if (largePagesOnRequest() && largePageEligibleAt(block) == 0)
                std::_Exit(3);
            std::free(block);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LargeMemoryDeathTest, ASmallReservationLeavesTheHeapAsItWas) {
    // 4096 bytes is far below a large page, so the reservation must leave the heap serving
    // ordinary blocks unchanged.
    EXPECT_EXIT(
        {
            platform::ReserveHeapInLargePages(4096);
            std::vector<int> values(100000, 3);
            std::_Exit(values[99999] == 3 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
