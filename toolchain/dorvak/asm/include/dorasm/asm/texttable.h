// A table of values by name for the tool chain's hot look-ups (the
// assembler's symbols and the names its fixups refer to, the linker's
// global names): open addressing over entries kept in insertion order, each
// name hashed once per look-up or insertion and no node allocated per name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorasm::assembler {

// `Key` holds a copy of each name (std::string), or, where the names live
// longer than the table (the run's pooled texts), a view of it.
template <class Value, class Key = std::string>
class TextTable {
public:
    using Entry = std::pair<const Key, Value>;

    // The hash a look-up takes: callers that look one name up in several
    // tables hash it once.
    static uint32_t hash(std::string_view name) { return uint32_t(std::hash<std::string_view>()(name)); }

    // The value of `name`, or null.
    Value* find(std::string_view name) { return find(name, hash(name)); }
    const Value* find(std::string_view name) const { return const_cast<TextTable*>(this)->find(name); }
    Value* find(std::string_view name, uint32_t h) {
        Entry* e = findEntry(name, h);
        return e ? &e->second : nullptr;
    }
    size_t count(std::string_view name) const { return find(name) ? 1 : 0; }

    // The entry of `name`, added with a value-initialised value if new.
    // It stays where it is for the life of the table (or to clear()).
    Entry& entry(std::string_view name, uint32_t h) { return *add(name, h).first; }
    Entry& entry(std::string_view name) { return entry(name, hash(name)); }
    Value& operator[](std::string_view name) { return entry(name).second; }
    // The same, and whether the name is new.
    std::pair<Value*, bool> insert(std::string_view name) {
        const auto [e, added] = add(name, hash(name));
        return {&e->second, added};
    }

    size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    // The entries in the order they were added.
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    struct Slot {
        uint32_t index = 0;  // entry plus one (0: empty)
        uint32_t hash = 0;
    };
    static constexpr size_t kFirstSlots = 64;

    std::pair<Entry*, bool> add(std::string_view name, uint32_t h) {
        if (Entry* e = findEntry(name, h))
            return {e, false};
        if ((entries_.size() + 1) * 2 > slots_.size())
            grow(slots_.empty() ? kFirstSlots : slots_.size() * 2);
        entries_.emplace_back(Key(name), Value{});
        place(h, uint32_t(entries_.size()));
        return {&entries_.back(), true};
    }
    Entry* findEntry(std::string_view name, uint32_t h) {
        for (size_t i = h & mask_; !slots_.empty() && slots_[i].index; i = (i + 1) & mask_)
            if (slots_[i].hash == h && std::string_view(entries_[slots_[i].index - 1].first) == name)
                return &entries_[slots_[i].index - 1];
        return nullptr;
    }
    void place(uint32_t h, uint32_t index) {
        size_t i = h & mask_;
        while (slots_[i].index)
            i = (i + 1) & mask_;
        slots_[i] = Slot{index, h};
    }
    // Places the entries again over `count` slots (a power of two, at most
    // 2^32), by their kept hashes.
    void grow(size_t count) {
        std::vector<Slot> old(count);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old)
            if (slot.index)
                place(slot.hash, slot.index);
    }

    std::deque<Entry> entries_;  // a deque: an entry never moves as others are added
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

}  // namespace dorasm::assembler
