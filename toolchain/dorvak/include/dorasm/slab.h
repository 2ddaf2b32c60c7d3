// Fixed-size blocks carved from large slabs, with a free list: for the
// objects the front end makes once per token.  The slabs live as long as
// the program.
#pragma once

#include <cstddef>
#include <new>

namespace dorasm {

template <size_t BlockSize>
class SlabAllocator {
public:
    void* allocate() {
        if (free_) {
            FreeBlock* block = free_;
            free_ = block->next;
            return block;
        }
        if (remaining_ == 0) {
            next_ = static_cast<char*>(::operator new(kBlocksPerSlab * kStride));
            remaining_ = kBlocksPerSlab;
        }
        void* block = next_;
        next_ += kStride;
        --remaining_;
        return block;
    }
    void release(void* pointer) {
        auto* block = static_cast<FreeBlock*>(pointer);
        block->next = free_;
        free_ = block;
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr size_t kAlign = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
    static constexpr size_t kStride = (BlockSize + kAlign - 1) / kAlign * kAlign;
    static constexpr size_t kBlocksPerSlab = 4096;
    FreeBlock* free_ = nullptr;
    char* next_ = nullptr;
    size_t remaining_ = 0;
};

}  // namespace dorasm
