// A growable sequence of 16-bit words: the in-memory form of every image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace imagetools {

using Word = std::uint16_t;

class WordVector {
public:
    WordVector() = default;
    WordVector(const Word* first, const Word* last) : words_(first, last) {}
    WordVector(std::initializer_list<Word> words) : words_(words) {}
    explicit WordVector(std::vector<Word> words) : words_(std::move(words)) {}

    void append(Word w) { words_.push_back(w); }
    void append(const WordVector& other) { words_.insert(words_.end(), other.words_.begin(), other.words_.end()); }
    void append(const Word* first, const Word* last) { words_.insert(words_.end(), first, last); }

    // Reads past the end give 0 rather than touching memory that is not ours:
    // images come from files, and a view that forgets a size check must not
    // turn a damaged file into a crash.
    Word word(std::uint32_t i) const { return i < words_.size() ? words_[i] : Word(0); }
    // Writes past the end are ignored.
    void setWord(std::uint32_t i, Word v) {
        if (i < words_.size())
            words_[i] = v;
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(words_.size()); }
    std::uint32_t byteSize() const { return 2 * size(); }
    bool empty() const { return words_.empty(); }
    void clear() { words_.clear(); }
    void resize(std::uint32_t n, Word fill) { words_.resize(n, fill); }

    void appendZeros(std::uint32_t n) { words_.insert(words_.end(), n, Word(0x0000)); }
    void appendOnes(std::uint32_t n) { words_.insert(words_.end(), n, Word(0xFFFF)); }
    // Word k is NOT(k XOR (k << 8)), low 16 bits: a pattern in which every
    // word differs from its neighbours in both bytes.
    void appendTestPattern(std::uint32_t n);

    // Words from..to-1; empty unless from < size, to <= size and from < to.
    WordVector slice(std::uint32_t from, std::uint32_t to) const;
    // Inserts before index min(i, size).
    void insertWords(std::uint32_t i, const WordVector& words);
    // Replaces words i..i+n-1 (i clipped to the size), extending with zero
    // words when the image is shorter; nothing for an empty sequence.
    void overwrite(std::uint32_t i, const WordVector& words);
    // XOR of the n words from index i (words past the end count as 0).
    Word xorChecksum(std::uint32_t i, std::uint32_t n) const;

    const std::vector<Word>& data() const { return words_; }
    std::vector<Word>& data() { return words_; }

    bool operator==(const WordVector&) const = default;

private:
    std::vector<Word> words_;
};

}  // namespace imagetools
