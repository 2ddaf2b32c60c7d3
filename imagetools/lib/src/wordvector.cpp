/*
 * Operations on a growable vector of words: appending a test pattern, copying a range, inserting,
 * overwriting with growth, and an XOR over a range. Indexes past the end are clamped or give an
 * empty result instead of an error.
 */
#include "imagetools/wordvector.h"

#include <algorithm>

namespace imagetools {

void WordVector::appendTestPattern(std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k)
        words_.push_back(static_cast<Word>(~(k ^ (k << 8))));
}

WordVector WordVector::slice(std::uint32_t from, std::uint32_t to) const {
    // The range is half-open, [from, to). An empty, reversed or out-of-range request gives an
    // empty vector, so slice(2, 2) is empty.
    if (from < size() && to <= size() && from < to)
        return WordVector(words_.data() + from, words_.data() + to);
    return {};
}

void WordVector::insertWords(std::uint32_t i, const WordVector& words) {
    const std::uint32_t at = std::min(i, size());
    words_.insert(words_.begin() + at, words.words_.begin(), words.words_.end());
}

void WordVector::overwrite(std::uint32_t i, const WordVector& words) {
    if (words.empty())
        return;
    // An index past the end writes at the end, so the call then acts as an append. The vector
    // grows only to at + words.size(), and the copy fills every slot it added.
    const std::uint64_t at = std::min(i, size());
    const std::uint64_t end = at + words.size();
    if (words_.size() < end)
        words_.resize(end, 0);
    std::copy(words.words_.begin(), words.words_.end(), words_.begin() + at);
}

Word WordVector::xorChecksum(std::uint32_t i, std::uint32_t n) const {
    Word sum = 0;
    // The 64-bit counter keeps i + n from wrapping. Words past the end are left out, so a range
    // wholly past the end gives 0.
    for (std::uint64_t k = i; k < std::uint64_t(i) + n && k < words_.size(); ++k)
        sum ^= words_[k];
    return sum;
}

}  // namespace imagetools
