#include "dorasm/stringpool.h"

#include "dorasm/context.h"

namespace dorasm {
namespace {
// Bucket counts, in the order the table grows through them.
constexpr size_t kBucketSeries[] = {8191, 16381, 32653, 65353, 134999, 269987, 534971};
constexpr size_t kSeriesLength = sizeof kBucketSeries / sizeof kBucketSeries[0];
}  // namespace

StringPool::StringPool() { buckets_.resize(kBucketSeries[0]); }

uint32_t StringPool::hash(std::string_view text) {
    uint32_t value = 5381;
    for (unsigned char c : text)
        value = value * 33 + c;
    return value;
}

const std::string* StringPool::intern(std::string_view text) {
    uint32_t h = hash(text);
    auto& bucket = buckets_[h % buckets_.size()];
    for (const auto& [entryHash, stored] : bucket)
        if (entryHash == h && *stored == text)
            return stored;
    const std::string* stored = &texts_.emplace_back(text);
    if (!bucket.empty())
        ++collisions_;
    bucket.emplace_back(h, stored);
    if (collisions_ >= 5 * buckets_.size()) {
        size_t next = seriesIndex_ + 1 < kSeriesLength ? kBucketSeries[++seriesIndex_] : buckets_.size() * 2;
        rehash(next);
    }
    return stored;
}

void StringPool::rehash(size_t bucketCount) {
    std::vector<std::vector<std::pair<uint32_t, const std::string*>>> buckets(bucketCount);
    for (const auto& bucket : buckets_)
        for (const auto& entry : bucket)
            buckets[entry.first % bucketCount].push_back(entry);
    buckets_.swap(buckets);
    collisions_ = 0;
}

StringPool& stringPool() { return currentContext().pool; }

}  // namespace dorasm
