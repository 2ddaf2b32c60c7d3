#include "platform/largememory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {
namespace {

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

}  // namespace platform
