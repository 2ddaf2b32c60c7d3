// The assembler's window on its token stream: tokens are appended at the
// back as statements need them and dropped at the front once behind.  Tokens
// live in fixed blocks, so that appending never moves one (statements keep
// pointers to the tokens they have looked at) and costs no allocation for
// most tokens.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "dorasm/asm/token.h"

namespace dorasm::assembler {

class TokenQueue {
public:
    TokenQueue() = default;
    TokenQueue(const TokenQueue&) = delete;
    TokenQueue& operator=(const TokenQueue&) = delete;

    // The first token stands at the start of the first block: a position
    // needs no offset (every token a statement looks at is found through
    // here).
    size_t size() const { return tail_; }
    bool empty() const { return tail_ == 0; }
    Tok& operator[](size_t i) { return at(i); }
    const Tok& operator[](size_t i) const { return const_cast<TokenQueue*>(this)->at(i); }
    Tok& back() { return at(tail_ - 1); }

    // A fresh token at the back.
    Tok& emplace_back() {
        Tok& t = appendUnset();
        t = Tok();
        return t;
    }
    // A slot at the back left as it was: for a writer that sets every field.
    // Every token passes here: the common case is inline.
    Tok& appendUnset() {
        if (tail_ == capacity_) [[unlikely]]
            addBlock();
        return at(tail_++);
    }
    // Up to `wanted` slots (at least one) at the back in one run, left as
    // they were, for a writer that sets every field of each: the first, and
    // in `count` how many follow it in the run.
    Tok* appendRun(size_t wanted, size_t& count) {
        if (tail_ == capacity_) [[unlikely]]
            addBlock();
        count = std::min(wanted, kBlock - tail_ % kBlock);
        Tok* first = &at(tail_);
        tail_ += count;
        return first;
    }
    void pop_back() { --tail_; }

    // Drops the tokens of the first `count` blocks (count * kBlock tokens,
    // no more than the queue holds).  The blocks stay where they are until
    // new blocks are wanted, and then go to the back for reuse all at once:
    // the queue is cut every few tokens.
    void dropBlocks(size_t count) {
        first_ += count;
        live_ += count;
        tail_ -= count * kBlock;
        capacity_ -= count * kBlock;
    }

    // Inserts tokens before position i (later positions move up).
    template <typename Iterator>
    void insert(size_t i, Iterator first, Iterator last) {
        std::vector<Tok> after;
        for (size_t k = i; k < size(); ++k)
            after.push_back(std::move((*this)[k]));
        tail_ = i;
        for (; first != last; ++first)
            emplace_back() = *first;
        for (Tok& t : after)
            emplace_back() = std::move(t);
    }

    void clear() {
        reuseDropped();
        tail_ = 0;
    }

    // Tokens per block.
    static constexpr size_t kBlock = 16;

private:
    struct Block {
        Tok toks[kBlock];
    };
    Tok& at(size_t index) { return live_[index / kBlock]->toks[index % kBlock]; }
    void addBlock() {
        if (first_ == 0)
            blocks_.push_back(std::make_unique<Block>());
        reuseDropped();
    }
    // Moves the dropped blocks behind the live ones.
    void reuseDropped() {
        std::rotate(blocks_.begin(), blocks_.begin() + long(first_), blocks_.end());
        first_ = 0;
        live_ = blocks_.data();
        capacity_ = blocks_.size() * kBlock;
    }

    std::vector<std::unique_ptr<Block>> blocks_;
    size_t first_ = 0;  // blocks_[first_] holds the first token
    std::unique_ptr<Block>* live_ = nullptr;  // &blocks_[first_]
    size_t capacity_ = 0;  // (blocks_.size() - first_) * kBlock
    size_t tail_ = 0;  // one past the last token
};

}  // namespace dorasm::assembler
