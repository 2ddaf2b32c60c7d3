// One pool that holds every token text, file name and symbol name once;
// equal texts share one entry, so names compare by pointer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace dorasm {

class StringPool {
public:
    StringPool();
    // The pooled copy of the text; the reference stays valid for the life of
    // the pool.
    const std::string* intern(std::string_view text);
    size_t size() const { return texts_.size(); }

    // The hash of a text: 5381, then hash * 33 + byte for each byte.
    static uint32_t hash(std::string_view text);

private:
    // A text's entry, with enough of the text beside its hash that a look-up
    // of a short text reads only the slot: the scanner asks for every number
    // and for the names it has not met lately.
    struct Slot {
        uint32_t hash = 0;
        uint32_t length = 0;
        uint64_t head = 0;  // the first eight bytes (fewer: zeros after them)
        const std::string* text = nullptr;  // null: an empty slot
    };
    static uint64_t headOf(std::string_view text);
    size_t home(uint32_t hash) const { return size_t((hash * 0x9E3779B1u) >> shift_); }
    void grow();

    std::deque<std::string> texts_;  // never moves a text once stored
    std::vector<Slot> slots_;  // open addressing, size a power of two, at most half full
    size_t mask_ = 0;
    int shift_ = 0;  // 32 minus the bits of the slot count
};

// The pool of the run.
StringPool& stringPool();
inline const std::string* pooled(std::string_view text) { return stringPool().intern(text); }

}  // namespace dorasm
