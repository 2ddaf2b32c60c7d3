// Memory for tables of many megabytes that a program fills as it reads,
// such as a linker's words: taken from the system in whole large pages
// where it offers them, so that filling the table costs a few page faults
// rather than one for every 4 KiB.  Small requests go to the usual heap.
#pragma once

#include <cstddef>
#include <new>

namespace platform {

// The size from which a request is served in large pages.
constexpr size_t kLargePageBytes = size_t(2) << 20;

// Memory of at least `bytes`; throws std::bad_alloc when there is none.
void* AllocateLarge(size_t bytes);
// Gives back what AllocateLarge(bytes) returned.
void FreeLarge(void* memory, size_t bytes) noexcept;

// For a program whose heap grows to many megabytes as it reads (an
// assembler's items, tokens and trees): the heap's next `bytes` are set
// aside at once, as address space only, and backed by large pages where the
// system offers them, so that filling them costs a page fault for every
// 2 MiB rather than for every 4 KiB; blocks of up to 32 MiB come from that
// heap too, and what is freed stays there for reuse.  Only the pages the
// program touches take memory.  Call once, early in main; where the room
// cannot be had the heap stays as it was.
void ReserveHeapInLargePages(size_t bytes) noexcept;

// A standard allocator that serves requests of kLargePageBytes and more
// with AllocateLarge, for containers reserved to a large size at once.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes >= kLargePageBytes ? AllocateLarge(bytes) : ::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kLargePageBytes)
            FreeLarge(p, bytes);
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform
