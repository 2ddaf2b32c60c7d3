/*
 * Converts a 64-bit trap-set mask to and from four 16-bit words, most significant first, and
 * appends it to or reads it from a word image in either word order.
 */
#include "imagetools/trapsets.h"

namespace imagetools {

std::array<Word, 4> toWords(TrapSetMask mask) {
    // Each cast keeps the low 16 bits of its shifted value, so word 0 holds bits 63..48 and word 3
    // holds bits 15..0.
    return {static_cast<Word>(mask.bits >> 48), static_cast<Word>(mask.bits >> 32), static_cast<Word>(mask.bits >> 16),
            static_cast<Word>(mask.bits)};
}

TrapSetMask fromWords(Word w0, Word w1, Word w2, Word w3) {
    return TrapSetMask{(std::uint64_t(w0) << 48) | (std::uint64_t(w1) << 32) | (std::uint64_t(w2) << 16) |
                       std::uint64_t(w3)};
}

TrapSetMask fromWords(const std::array<Word, 4>& words) { return fromWords(words[0], words[1], words[2], words[3]); }

void appendTrapSets(WordVector& image, TrapSetMask mask) {
    for (Word w : toWords(mask))
        image.append(w);
}

void appendTrapSetsLsbFirst(WordVector& image, TrapSetMask mask) {
    const auto words = toWords(mask);
    // The order is reversed here, so bits 15..0 are appended first and bits 63..48 last.
    for (int k = 3; k >= 0; --k)
        image.append(words[std::size_t(k)]);
}

TrapSetMask readTrapSets(const WordVector& image, std::uint32_t i) {
    // The sum is widened to 64 bits so that an index near the 32-bit top cannot wrap. An image too
    // short for four words from i gives the default mask.
    if (std::uint64_t(i) + 3 >= image.size())
        return TrapSetMask{};
    return fromWords(image.word(i), image.word(i + 1), image.word(i + 2), image.word(i + 3));
}

TrapSetMask readTrapSetsLsbFirst(const WordVector& image, std::uint32_t i) {
    if (std::uint64_t(i) + 3 >= image.size())
        return TrapSetMask{};
    return fromWords(image.word(i + 3), image.word(i + 2), image.word(i + 1), image.word(i));
}

}  // namespace imagetools
