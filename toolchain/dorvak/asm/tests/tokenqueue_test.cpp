// The assembler's token window: tokens keep their places while later ones are
// appended and earlier blocks dropped, and dropped blocks are used again.
#include <gtest/gtest.h>

#include <vector>

#include "dorasm/asm/tokenqueue.h"

namespace dorasm::assembler {
namespace {

constexpr size_t kBlock = TokenQueue::kBlock;

TEST(TokenQueue, KeepsTokensInPlaceWhileBlocksAreDroppedAndReused) {
    TokenQueue queue;
    int64_t appended = 0;  // each token's ival is its number in the whole stream
    int64_t dropped = 0;  // tokens dropped so far
    std::vector<const Tok*> places;  // where the tokens in the queue stand
    auto append = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Tok& t = (i % 3 == 0) ? queue.emplace_back() : queue.appendUnset();
            t.ival = appended++;
            places.push_back(&t);
        }
    };
    // Windows of varying size, cut at varying block counts, as the assembler
    // cuts them statement by statement.
    const size_t grows[] = {40, 5, 100, 16, 3, 250, 1, 64, 17, 300};
    const size_t drops[] = {2, 0, 5, 1, 0, 12, 1, 3, 0, 20};
    for (int round = 0; round < 3; ++round)
        for (size_t step = 0; step < std::size(grows); ++step) {
            append(grows[step]);
            const size_t blocks = std::min(drops[step], queue.size() / kBlock);
            queue.dropBlocks(blocks);
            places.erase(places.begin(), places.begin() + long(blocks * kBlock));
            dropped += int64_t(blocks * kBlock);
            ASSERT_EQ(queue.size(), size_t(appended - dropped));
            for (size_t i = 0; i < queue.size(); ++i) {
                ASSERT_EQ(queue[i].ival, dropped + int64_t(i)) << "round " << round << " step " << step;
                ASSERT_EQ(&queue[i], places[i]) << "a token moved";
            }
        }
}

TEST(TokenQueue, AppendsRunsWithinABlockAndClears) {
    TokenQueue queue;
    queue.emplace_back().ival = -1;
    size_t count = 0;
    Tok* run = queue.appendRun(100, count);
    ASSERT_EQ(count, kBlock - 1);  // up to the end of the first block
    for (size_t i = 0; i < count; ++i)
        run[i].ival = int64_t(i);
    EXPECT_EQ(queue.size(), kBlock);
    EXPECT_EQ(queue[kBlock - 1].ival, int64_t(kBlock - 2));
    queue.appendRun(3, count);
    EXPECT_EQ(count, 3u);
    queue.dropBlocks(1);
    EXPECT_EQ(queue.size(), 3u);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    queue.emplace_back().ival = 7;
    EXPECT_EQ(queue[0].ival, 7);
    EXPECT_EQ(queue.back().ival, 7);
}

}  // namespace
}  // namespace dorasm::assembler
