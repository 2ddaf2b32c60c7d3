// One pool that holds every token text, file name and symbol name once;
// equal texts share one entry, so names compare by pointer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorasm {

class StringPool {
public:
    StringPool();
    // The pooled copy of the text; the reference stays valid for the life of
    // the pool.
    const std::string* intern(std::string_view text);
    size_t size() const { return texts_.size(); }
    size_t bucketCount() const { return buckets_.size(); }

    // The hash of a text: 5381, then hash * 33 + byte for each byte.
    static uint32_t hash(std::string_view text);

private:
    void rehash(size_t bucketCount);

    std::deque<std::string> texts_;
    // (hash, text); the deque never moves a text once stored.
    std::vector<std::vector<std::pair<uint32_t, const std::string*>>> buckets_;
    size_t collisions_ = 0;
    size_t seriesIndex_ = 0;
};

// The pool of the run.
StringPool& stringPool();
inline const std::string* pooled(std::string_view text) { return stringPool().intern(text); }

}  // namespace dorasm
