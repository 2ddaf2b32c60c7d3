// Thread slots: one value per thread, cleaned up at thread end or when the
// slot goes.
#include "threadslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every value handed to a clean-up is collected here under gMutex, since clean-ups run on the
// threads that end; a multiset keeps a value cleaned twice visible as a duplicate.
std::mutex gMutex;
std::multiset<long> gCleaned;

void record(void* value) {
    std::lock_guard<std::mutex> guard(gMutex);
    gCleaned.insert(reinterpret_cast<long>(value));
}

std::multiset<long> cleaned() {
    std::lock_guard<std::mutex> guard(gMutex);
    return gCleaned;
}

class ThreadSlotTest : public ::testing::Test {
protected:
    // Each test starts with an empty record.
    void SetUp() override {
        std::lock_guard<std::mutex> guard(gMutex);
        gCleaned.clear();
    }
};

// The three threads each start from an empty slot, and their values are cleaned when they end,
// while the main thread's 1 is neither cleaned nor disturbed.
TEST_F(ThreadSlotTest, EachThreadSeesItsOwnValueAndThreadEndCleansUp) {
    tovelink::ThreadSlot slot(&record);
    slot.set(reinterpret_cast<void*>(1));
    std::vector<std::thread> threads;
    for (long v = 10; v < 13; ++v)
        threads.emplace_back([&slot, v] {
            EXPECT_EQ(nullptr, slot.get());
            slot.set(reinterpret_cast<void*>(v));
            EXPECT_EQ(reinterpret_cast<void*>(v), slot.get());
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ((std::multiset<long>{10, 11, 12}), cleaned());
    EXPECT_EQ(reinterpret_cast<void*>(1), slot.get());
}

// Setting 2 over 1 cleans nothing. Destroying the slot cleans the main thread's 2 and the running
// thread's 3, and that thread's later end does not clean 3 again.
TEST_F(ThreadSlotTest, SetReplacesWithoutCleanUpAndDestroyCleansTheRest) {
    std::atomic<int> stage{0};
    std::thread other;
    {
        tovelink::ThreadSlot slot(&record);
        slot.set(reinterpret_cast<void*>(1));
        slot.set(reinterpret_cast<void*>(2));
        EXPECT_TRUE(cleaned().empty());
        other = std::thread([&] {
            slot.set(reinterpret_cast<void*>(3));
            stage = 1;
            while (stage != 2)
                std::this_thread::yield();
        });
        while (stage != 1)
            std::this_thread::yield();
    }  // destroyed while the other thread still runs
    EXPECT_EQ((std::multiset<long>{2, 3}), cleaned());
    stage = 2;
    other.join();
    EXPECT_EQ((std::multiset<long>{2, 3}), cleaned());  // nothing twice
}

// A clean-up that throws does not keep the thread's value in the other slot from being cleaned, so
// 5 and 6 are both recorded.
TEST_F(ThreadSlotTest, ThrowingCleanUpIsSwallowed) {
    auto throwing = [](void* value) {
        record(value);
        throw std::runtime_error("clean-up failed");
    };
    {
        tovelink::ThreadSlot first(throwing);
        tovelink::ThreadSlot second(&record);
        std::thread([&] {
            first.set(reinterpret_cast<void*>(5));
            second.set(reinterpret_cast<void*>(6));
        }).join();
    }
    EXPECT_EQ((std::multiset<long>{5, 6}), cleaned());
}

// Threads ending at the moment their slot is destroyed: every value is
// cleaned up exactly once and nothing touches the destroyed slot.
TEST_F(ThreadSlotTest, ThreadsEndingWhileTheSlotGoesCleanUpOnce) {
    // Two hundred rounds give the race between the threads' ends and the slot's destruction many
    // chances to show a missed or doubled clean-up.
    constexpr long kThreads = 4;
    for (int round = 0; round < 200; ++round) {
        {
            std::lock_guard<std::mutex> guard(gMutex);
            gCleaned.clear();
        }
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        {
            tovelink::ThreadSlot slot(&record);
            for (long v = 1; v <= kThreads; ++v)
                threads.emplace_back([&, v] {
                    slot.set(reinterpret_cast<void*>(v));
                    ++ready;
                    while (!go)
                        std::this_thread::yield();
                });
            while (ready != kThreads)
                std::this_thread::yield();
            // Releasing the threads just as the scope closes lets their ends overlap the slot's
            // destruction.
            go = true;
        }  // destroyed while the threads end
        for (auto& t : threads)
            t.join();
        ASSERT_EQ((std::multiset<long>{1, 2, 3, 4}), cleaned()) << "round " << round;
    }
}

}  // namespace
