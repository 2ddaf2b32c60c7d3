// Fixed-size blocks carved from slabs: for the objects the front end makes
// once per token.  Each slab keeps its own free blocks and a count of the
// blocks in use; a slab whose blocks are all released goes back to the heap
// at once, so that the tokens the assembler has finished with make room for
// the object model.  Every block starts with its slab's address (slabs from
// the heap's aligned allocation would leave untouched remainders that the
// heap hands out before the released slabs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace dorasm {

template <size_t BlockSize>
class SlabAllocator {
public:
    void* allocate() {
        if (Slab* slab = partial_) {
            FreeBlock* block = slab->free;
            slab->free = block->next;
            ++slab->live;
            if (!slab->free)
                unlinkPartial(slab);
            return block;
        }
        if (!current_ || current_->bumpLeft == 0)
            current_ = newSlab();
        char* block = current_->bump;
        current_->bump += kStride;
        --current_->bumpLeft;
        ++current_->live;
        *reinterpret_cast<Slab**>(block) = current_;
        return block + kPrefix;
    }

    void release(void* pointer) {
        Slab* slab = slabOf(pointer);
        if (--slab->live == 0 && slab != current_) {
            if (slab->inPartial)
                unlinkPartial(slab);
            ::operator delete(static_cast<void*>(slab));
            return;
        }
        auto* block = static_cast<FreeBlock*>(pointer);
        block->next = slab->free;
        slab->free = block;
        if (!slab->inPartial)
            linkPartial(slab);
    }

private:
    // A released block keeps its slab address in front; the link to the
    // next free block lies where the object was.
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Slab {
        Slab* nextPartial;
        Slab* previousPartial;
        FreeBlock* free;
        char* bump;
        uint32_t live;
        uint32_t bumpLeft;
        bool inPartial;
    };
    static constexpr size_t kSlabBytes = 256 * 1024;
    // The front end's token objects need no more than pointer alignment.
    static constexpr size_t kPrefix = sizeof(void*);
    static constexpr size_t kStride = kPrefix + (BlockSize + 7) / 8 * 8;
    static constexpr size_t kHeader = (sizeof(Slab) + 15) / 16 * 16;
    static_assert(kStride >= kPrefix + sizeof(FreeBlock));

    static Slab* slabOf(void* pointer) { return *reinterpret_cast<Slab**>(static_cast<char*>(pointer) - kPrefix); }
    static Slab* newSlab() {
        void* memory = ::operator new(kSlabBytes);
        auto* slab = static_cast<Slab*>(memory);
        slab->nextPartial = nullptr;
        slab->previousPartial = nullptr;
        slab->free = nullptr;
        slab->bump = static_cast<char*>(memory) + kHeader;
        slab->live = 0;
        slab->bumpLeft = uint32_t((kSlabBytes - kHeader) / kStride);
        slab->inPartial = false;
        return slab;
    }
    void linkPartial(Slab* slab) {
        slab->inPartial = true;
        slab->previousPartial = nullptr;
        slab->nextPartial = partial_;
        if (partial_)
            partial_->previousPartial = slab;
        partial_ = slab;
    }
    void unlinkPartial(Slab* slab) {
        slab->inPartial = false;
        if (slab->previousPartial)
            slab->previousPartial->nextPartial = slab->nextPartial;
        else
            partial_ = slab->nextPartial;
        if (slab->nextPartial)
            slab->nextPartial->previousPartial = slab->previousPartial;
        slab->nextPartial = slab->previousPartial = nullptr;
    }

    Slab* current_ = nullptr;  // the slab new blocks are cut from
    Slab* partial_ = nullptr;  // slabs with released blocks to hand out again
};

}  // namespace dorasm
