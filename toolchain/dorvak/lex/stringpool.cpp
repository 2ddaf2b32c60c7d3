/*
 * Interns strings, so equal texts share one stored copy and the same pointer. Lookup uses an
 * open-addressed table with linear probing. Each slot caches the text's hash, length and first
 * eight bytes, so most mismatches are rejected without reading the stored string. The table starts
 * at 8192 slots and doubles once stored texts pass half the slots.
 */
#include "dorasm/stringpool.h"

#include <cstring>

#include "dorasm/context.h"

namespace dorasm {
namespace {
constexpr int kFirstSlotBits = 13;
}  // namespace

StringPool::StringPool() {
    slots_.resize(size_t(1) << kFirstSlotBits);
    mask_ = slots_.size() - 1;
    shift_ = 32 - kFirstSlotBits;
}

uint32_t StringPool::hash(std::string_view text) {
    uint32_t value = 5381;
    for (unsigned char c : text)
        value = value * 33 + c;
    return value;
}

uint64_t StringPool::headOf(std::string_view text) {
    uint64_t head = 0;
    // At most eight bytes are copied, and a shorter text leaves the rest zero. Since the length is
    // compared too, a text of eight bytes or fewer is matched by its head alone, and only longer
    // texts need the memcmp of their tail.
    std::memcpy(&head, text.data(), text.size() < sizeof head ? text.size() : sizeof head);
    return head;
}

const std::string* StringPool::intern(std::string_view text) {
    const uint32_t h = hash(text);
    const uint64_t head = headOf(text);
    const uint32_t length = uint32_t(text.size());
    size_t i = home(h);
    for (;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (!slot.text)
            break;
        if (slot.hash == h && slot.length == length && slot.head == head &&
            (length <= sizeof head ||
             std::memcmp(slot.text->data() + sizeof head, text.data() + sizeof head, length - sizeof head) == 0))
            return slot.text;
    }
    const std::string* stored = &texts_.emplace_back(text);
    slots_[i] = {h, length, head, stored};
    // Keeping no more than half the slots filled means the probe loop above always reaches an
    // empty slot.
    if (texts_.size() * 2 > slots_.size())
        grow();
    return stored;
}

void StringPool::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    --shift_;
    for (const Slot& slot : old) {
        if (!slot.text)
            continue;
        // Slots are moved by their cached hashes. Every stored text is distinct, so reinsertion
        // needs no comparisons.
        size_t i = home(slot.hash);
        while (slots_[i].text)
            i = (i + 1) & mask_;
        slots_[i] = slot;
    }
}

StringPool& stringPool() { return currentContext().pool; }

}  // namespace dorasm
