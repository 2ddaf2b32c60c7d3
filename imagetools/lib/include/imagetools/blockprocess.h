// Block processors: every checksum, CRC and signature of the image tools is
// computed by feeding an image's words, in the image's own order, into one of
// these and then asking for its result words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/wordvector.h"

namespace imagetools {

class BlockProcess {
public:
    explicit BlockProcess(std::size_t n) : block_(n, 0) {}
    BlockProcess(const BlockProcess&) = delete;
    BlockProcess& operator=(const BlockProcess&) = delete;

    // Consumes one full block of n words.
    virtual void process(const Word* block) = 0;
    virtual ~BlockProcess() = default;
    // Appends the result words.
    virtual bool finish(WordVector& out) = 0;
    // Appends the result rewound over `count` zero bytes.
    virtual void finishRewound(std::uint32_t count, WordVector& out) = 0;
    // Consumes `blocks` full blocks lying one after another.
    virtual void processRun(const Word* words, std::size_t blocks) {
        for (std::size_t k = 0; k < blocks; ++k)
            process(words + k * block_.size());
    }

    // The feeding rule: words gather in the block; each full block is processed.
    void feed(Word w) {
        block_[pos_++] = w;
        if (pos_ == block_.size()) {
            pos_ = 0;
            process(block_.data());
        }
    }
    // The same rule over a run of words: whole blocks are taken from the run
    // in place, without passing through the buffer.
    void feed(const Word* first, const Word* last) {
        while (first != last && pos_ != 0)
            feed(*first++);
        const std::size_t n = block_.size();
        const std::size_t blocks = static_cast<std::size_t>(last - first) / n;
        processRun(first, blocks);
        first += blocks * n;
        while (first != last)
            feed(*first++);
    }
    void feed(const WordVector& words) { feed(words.data().data(), words.data().data() + words.size()); }

    const std::string& name() const { return name_; }
    std::size_t blockSize() const { return block_.size(); }

protected:
    // Words waiting in the block (0 to n-1) and the block itself, for finish.
    std::size_t pending() const { return pos_; }
    const std::vector<Word>& block() const { return block_; }
    std::string name_;

private:
    std::vector<Word> block_;
    std::size_t pos_ = 0;
};

// CRC-32 of the words' bytes taken low byte first (reflected polynomial
// 0xEDB88320, register starting at 0xFFFFFFFF, no final inversion).
class crcgen : public BlockProcess {
public:
    crcgen() : BlockProcess(2) {}
    void process(const Word* block) override;
    // Completes a waiting half block, then appends the register, low word first.
    bool finish(WordVector& out) override;
    // Appends the register stepped back over `count` zero bytes (low word
    // first), leaving the register as it is.
    void finishRewound(std::uint32_t count, WordVector& out) override;
    void processRun(const Word* words, std::size_t blocks) override;

    std::uint32_t crcRegister() const { return register_; }
    // One byte through the register.
    void step(std::uint8_t byte);

private:
    std::uint32_t register_ = 0xFFFFFFFFu;
};

// XOR of all words.
class xorgen : public BlockProcess {
public:
    xorgen() : BlockProcess(1) {}
    void process(const Word* block) override { accumulator_ ^= block[0]; }
    bool finish(WordVector& out) override {
        out.append(accumulator_);
        return true;
    }
    void finishRewound(std::uint32_t, WordVector&) override {}
    void processRun(const Word* words, std::size_t blocks) override {
        Word x = accumulator_;
        for (std::size_t k = 0; k < blocks; ++k)
            x ^= words[k];
        accumulator_ = x;
    }

private:
    Word accumulator_ = 0;
};

// An image that can be checksummed or signed: it feeds its words to a
// processor and stores the processor's result where its format wants it.
class Signable {
public:
    virtual ~Signable() = default;
    virtual void process(BlockProcess& processor) = 0;
    virtual bool sign(BlockProcess& processor) = 0;

    // Runs a CRC-32 over the image and stores it.
    bool appendCrc();
    // Signs the image with a key file (signature.h); false when the key
    // cannot be applied or the image refuses the signature.
    bool signWithKey(const std::string& keyFile);
};

// The signing step of an image whose signature or checksum simply follows its
// words: the processor's result appended to them.  False, with nothing
// appended, when the processor has no result.
bool appendResult(BlockProcess& processor, WordVector& words);

}  // namespace imagetools
