// Trap-set masks: 64 bits, bit i for VM trap set i.  Inside word images a
// mask takes four words, most significant first.
#pragma once

#include <array>
#include <cstdint>

#include "imagetools/wordvector.h"

namespace imagetools {

struct TrapSetMask {
    std::uint64_t bits = 0;

    constexpr TrapSetMask() = default;
    constexpr explicit TrapSetMask(std::uint64_t value) : bits(value) {}
    constexpr bool test(unsigned bit) const { return bit < 64 && ((bits >> bit) & 1u) != 0; }
    constexpr void set(unsigned bit) {
        if (bit < 64)
            bits |= std::uint64_t(1) << bit;
    }
    constexpr TrapSetMask& operator|=(TrapSetMask other) {
        bits |= other.bits;
        return *this;
    }
    constexpr bool empty() const { return bits == 0; }
    constexpr bool operator==(const TrapSetMask&) const = default;
};

// The core trap set alone: what a firmware that says nothing offers.
inline constexpr TrapSetMask kCoreTrapSet{0x1};
// The four lowest trap sets.
inline constexpr TrapSetMask kLowFourTrapSets{0xF};
// The default of a firmware-information record: the core trap set alone.
inline constexpr TrapSetMask kFirmwareDefaultTrapSets{0x1};

std::array<Word, 4> toWords(TrapSetMask mask);
TrapSetMask fromWords(const std::array<Word, 4>& words);
TrapSetMask fromWords(Word w0, Word w1, Word w2, Word w3);

// Appends the four words, the most significant first.
void appendTrapSets(WordVector& image, TrapSetMask mask);
// Appends them the other way round, bits 15..0 first.
void appendTrapSetsLsbFirst(WordVector& image, TrapSetMask mask);
// The mask at words i..i+3 (most significant first); empty unless i + 3 < size.
TrapSetMask readTrapSets(const WordVector& image, std::uint32_t i);
// The same with word i holding bits 15..0.
TrapSetMask readTrapSetsLsbFirst(const WordVector& image, std::uint32_t i);

}  // namespace imagetools
