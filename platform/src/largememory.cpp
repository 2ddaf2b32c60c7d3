#include "platform/largememory.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// The heap's small pages below its large ones, taken for the run (see
// ReserveHeapInLargePages); volatile, so that the block is not left out as unused.
void* volatile belowLargePages = nullptr;

// Whole large pages, so that the system can back all of the mapping with them.
size_t roundedUp(size_t bytes) { return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes; }

}  // namespace

void* AllocateLarge(size_t bytes) {
    const size_t size = roundedUp(bytes == 0 ? 1 : bytes);
    // A page's worth more than asked, so that a start on a page boundary
    // can be cut out of it; the rest goes back at once.
    void* mapped = ::mmap(nullptr, size + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const size_t after = kLargePageBytes - (aligned - start))
        ::munmap(reinterpret_cast<void*>(aligned + size), after);
    void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: where large pages are not offered the memory stays usable.
    ::madvise(memory, size, MADV_HUGEPAGE);
#endif
    return memory;
}

void FreeLarge(void* memory, size_t bytes) noexcept {
    if (memory)
        ::munmap(memory, roundedUp(bytes == 0 ? 1 : bytes));
}

void ReserveHeapInLargePages(size_t bytes) noexcept {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // The heap grows by moving its end (brk); glibc's own hugetlb tunable
    // advises each growth.  Here one growth takes the whole room, advised
    // once.  Large blocks (a table's vector) then come from the heap rather
    // than from mappings of their own, each faulted in 4 KiB at a time.
    constexpr int kLargestHeapBlock = 32 << 20;  // glibc's ceiling
    constexpr int kDefaultPad = 128 * 1024;
    const int room = int(std::min(bytes, size_t(1) << 30));
    if (room < int(2 * kLargePageBytes))
        return;
    // Nothing freed goes back to the system before the end: the run reuses it.
    if (!mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) || !mallopt(M_TRIM_THRESHOLD, INT_MAX))
        return;
    // Threads allocate from this heap too, rather than each from a heap of
    // its own that would take pages of its own.
    mallopt(M_ARENA_MAX, 1);
    const uintptr_t before = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (before == uintptr_t(-1))
        return;
    mallopt(M_TOP_PAD, room);
    // A block larger than the room left makes the heap grow, by the pad.
    void* probe = std::malloc(kLargePageBytes);
    const uintptr_t after = reinterpret_cast<uintptr_t>(::sbrk(0));
    mallopt(M_TOP_PAD, kDefaultPad);
    if (!probe)
        return;
    const uintptr_t start = roundedUp(before);
    const uintptr_t end = after / kLargePageBytes * kLargePageBytes;
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    // The free space of the heap begins where the probe does, below the
    // first large page, in small pages that cost a fault each as they are
    // first written; and the heap's end was written right after the probe
    // before the advice, so that the large page holding it is made of small
    // ones too.  A block that is never written takes both (for the run), so
    // that what comes next comes from the large pages.
    const uintptr_t freeFrom = reinterpret_cast<uintptr_t>(probe);
    const uintptr_t clean = std::max(start, roundedUp(freeFrom + kLargePageBytes + 1));
    std::free(probe);
    if (end > clean)
        belowLargePages = std::malloc(clean - freeFrom + 2 * sizeof(size_t));
#else
    (void)bytes;
#endif
}

}  // namespace platform
