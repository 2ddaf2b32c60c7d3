/*
 * Checks the threading pieces the link runs on. CriticalSection is a reentrant lock used through
 * static functions, and SignalSet groups Signals so that a wait succeeds while any member is set.
 * Threadable runs run() on its own thread, and start, stop, requestStop and waitForExit share an
 * exit code, including special codes for a stop before the body ran and a stop that timed out.
 * ThreadExitRegistry keeps per-thread values under slots and runs a slot's clean-up at thread end
 * or when the slot is discarded. The last release of the registry drops its values without running
 * their clean-ups.
 */
#include "hostlink/criticalsection.h"
#include "hostlink/signalset.h"
#include "hostlink/threadable.h"
#include "hostlink/threadexit.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace hostlink;
using namespace std::chrono_literals;

namespace {

// Both guards are left while the exception unwinds. If either level of entry were still held, the
// other thread below could not enter and the two-second wait would fail.
TEST(CriticalSection, IsReentrantAndTheGuardLeavesItOnException) {
    CriticalSection* section = CriticalSection::create();
    try {
        CriticalSectionLock outer(section);
        CriticalSectionLock inner(section);  // the holder may enter again
        throw std::runtime_error("leave by exception");
    } catch (const std::runtime_error&) {
    }
    auto other = std::async(std::launch::async, [&] {
        CriticalSection::enter(section);
        CriticalSection::leave(section);
        return true;
    });
    ASSERT_EQ(other.wait_for(2s), std::future_status::ready);
    CriticalSection::destroy(section);
}

TEST(SignalSet, WaitOnASetWithoutSignalsFailsAtOnce) {
    // The waits run on a thread of their own, so that a wait that never ends
    // fails this test instead of holding up the test program.
    auto set = std::make_shared<SignalSet>();
    // The answer and the set are shared pointers because the detached thread may outlive this
    // test.
    auto answer = std::make_shared<std::promise<bool>>();
    auto waited = answer->get_future();
    const auto start = std::chrono::steady_clock::now();
    // The 1000 ms wait runs only if the endless wait returned false. Finishing within 500 ms then
    // shows that neither wait blocked.
    std::thread([set, answer] { answer->set_value(set->wait(SignalSet::kWaitForever) || set->wait(1000)); }).detach();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready) << "a wait on a set without signals did not end";
    EXPECT_FALSE(waited.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(SignalSet, EventStaysSetUntilTheLastSignalIsCleared) {
    SignalSet set;
    Signal a, b;
    set.add(a);
    set.add(b);
    EXPECT_FALSE(set.wait(0));
    set.set(a);
    set.set(b);
    EXPECT_TRUE(set.wait(0));
    // clear reports whether another member of the set is still set.
    EXPECT_TRUE(set.clear(a));  // b is still set
    EXPECT_TRUE(set.wait(0));
    EXPECT_FALSE(set.clear(b));
    EXPECT_FALSE(set.wait(0));
    set.set(a);
    set.remove(a);  // removing clears it too
    EXPECT_FALSE(set.isSet(a));
    EXPECT_FALSE(set.wait(0));
    set.remove(b);
    // With no members left, even an endless wait returns false at once.
    EXPECT_FALSE(set.wait(SignalSet::kWaitForever));
}

TEST(SignalSet, SignalAddedTwiceIsInTheSetOnce) {
    SignalSet set;
    Signal a, b;
    set.add(a);
    set.add(b);
    set.set(a);
    set.add(a);  // again: cleared, and still one member
    EXPECT_FALSE(set.isSet(a));
    set.set(b);
    // After a is cleared by its re-adding, clearing b leaves no member set.
    EXPECT_FALSE(set.clear(b));
    EXPECT_FALSE(set.wait(0));
    set.remove(a);
    set.set(b);
    EXPECT_TRUE(set.wait(0));
    set.remove(b);
    EXPECT_FALSE(set.wait(SignalSet::kWaitForever));  // no members left
}

TEST(SignalSet, CopiesShareOneSetAndWakeAWaiter) {
    SignalSet set;
    Signal wake;
    set.add(wake);
    SignalSet copy = set;
    // The waiter blocks on the copy, and the 30 ms timeout confirms it is still waiting before the
    // original sets the signal.
    auto waiter = std::async(std::launch::async, [&] { return copy.wait(SignalSet::kWaitForever); });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    set.set(wake);
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(copy.isSet(wake));
    set.remove(wake);
}

// A body that works until asked to stop and then returns its code.
class Worker : public Threadable {
public:
    // `finishing` is how long the body lingers after it sees the stop and before it returns. This
    // keeps the thread in its ending phase for tests that need that.
    explicit Worker(uint32_t code, std::chrono::milliseconds finishing = 0ms) : code_(code), finishing_(finishing) {}
    ~Worker() override { stop(0); }
    // Counts how many times the body has started.
    std::atomic<int> runs{0};
    std::atomic<int> ends{0};  // bodies that have finished their work

    // Waits (bounded) until the body has run this many times.
    bool waitForRuns(int count) {
        return testsupport::waitUntil([&] { return runs >= count; });
    }

protected:
    // Polls keepGoing every millisecond, then lingers, counts its end and returns the code given
    // at construction.
    uint32_t run() override {
        ++runs;
        while (keepGoing())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(finishing_);
        ++ends;
        return code_;
    }

private:
    uint32_t code_;
    std::chrono::milliseconds finishing_;
};

TEST(Threadable, StopOfARunningThreadGivesTheBodysExitCode) {
    Worker worker(7);
    EXPECT_TRUE(worker.keepGoing());
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.waitForRuns(1)) << "the body never ran";
    EXPECT_TRUE(worker.isRunning());
    // A second start while the thread runs is refused.
    EXPECT_FALSE(worker.start());  // already running
    EXPECT_TRUE(worker.stop(2000));
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.keepGoing());
    EXPECT_EQ(worker.exitCode(), 7u);
    EXPECT_FALSE(worker.stopTimedOut());
    EXPECT_EQ(worker.runs, 1);
}

TEST(Threadable, StopBeforeTheEntryRunsSkipsTheBody) {
    // Whether the stop beats the new thread's entry is up to the scheduler;
    // whichever wins, the outcome must be one of the two below, and a stop
    // right after start wins nearly always.
    int stoppedBeforeStart = 0;
    // The loop stops after three early stops or fifty attempts. An early stop gives
    // kExitStoppedBeforeStart with the body never run, and otherwise the body ran once and
    // returned 5.
    for (int attempt = 0; attempt < 50 && stoppedBeforeStart < 3; ++attempt) {
        Worker worker(5);
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(worker.stop(0));
        if (worker.exitCode() == Threadable::kExitStoppedBeforeStart) {
            EXPECT_EQ(worker.runs, 0);
            ++stoppedBeforeStart;
        } else {
            EXPECT_EQ(worker.exitCode(), 5u);
            EXPECT_EQ(worker.runs, 1);
        }
    }
    EXPECT_GT(stoppedBeforeStart, 0);
}

TEST(Threadable, StopOfAThreadNeverStartedSucceedsAndStartRunsNormally) {
    Worker worker(3);
    // Stopping a thread that was never started succeeds and clears keepGoing. The later start sets
    // keepGoing true again.
    EXPECT_TRUE(worker.stop(10));
    EXPECT_FALSE(worker.keepGoing());
    EXPECT_TRUE(worker.waitForExit(10));
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.keepGoing());
    ASSERT_TRUE(worker.waitForRuns(1)) << "the body never ran";
    EXPECT_TRUE(worker.stop(2000));
    EXPECT_EQ(worker.exitCode(), 3u);
}

TEST(Threadable, StartAfterARequestedStopWaitsForTheOldThread) {
    Worker worker(1, 60ms);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.waitForRuns(1)) << "the body never ran";
    // requestStop does not wait. The start that follows must wait out the old body's 60 ms linger
    // before starting a new thread, so ends is already 1.
    worker.requestStop();
    ASSERT_TRUE(worker.start());
    // The old body, still finishing when start was called, has ended.
    EXPECT_EQ(worker.ends, 1);
    ASSERT_TRUE(worker.waitForRuns(2)) << "the body did not run again";
    EXPECT_TRUE(worker.isRunning());
    EXPECT_TRUE(worker.stop(2000));
    EXPECT_EQ(worker.runs, 2);
}

TEST(Threadable, SeveralWaitersAllSeeTheThreadEnd) {
    for (int round = 0; round < 20; ++round) {
        Worker worker(2, 2ms);
        ASSERT_TRUE(worker.start());
        std::vector<std::future<bool>> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.push_back(std::async(std::launch::async, [&, i] { return worker.waitForExit(i % 2 ? 0 : 5000); }));
        ASSERT_TRUE(worker.waitForRuns(1)) << "the body never ran";
        worker.requestStop();
        for (auto& waiter : waiters) {
            ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
            EXPECT_TRUE(waiter.get());
        }
        EXPECT_FALSE(worker.isRunning());
        EXPECT_EQ(worker.exitCode(), 2u);
    }
}

TEST(Threadable, BodyMayStopItselfAndRaiseItsPriority) {
    class SelfStopping : public Threadable {
    public:
        ~SelfStopping() override { stop(0); }
        std::atomic<bool> stopResult{true};

    protected:
        uint32_t run() override {
            raisePriority();  // best effort: an unprivileged user may be refused
            // Stopping from inside the body returns false, yet it still requests the stop, so
            // keepGoing is false and the body returns 4.
            stopResult = stop(0);
            return keepGoing() ? 1 : 4;
        }
    } thread;
    ASSERT_TRUE(thread.start());
    thread.raisePriority();
    ASSERT_TRUE(thread.waitForExit(2000));
    EXPECT_FALSE(thread.stopResult);
    EXPECT_EQ(thread.exitCode(), 4u);
    EXPECT_FALSE(thread.stopTimedOut());
}

TEST(Threadable, BodyMayDeleteItsOwnObject) {
    // The flag is static because the object is gone by the time the test reads it.
    static std::atomic<bool> destroyed{false};
    class SelfDeleting : public Threadable {
    public:
        ~SelfDeleting() override { destroyed = true; }

    protected:
        uint32_t run() override {
            // The body keeps running after deleting its object and only returns a constant.
            delete this;
            return 0;
        }
    };
    auto* thread = new SelfDeleting;
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(testsupport::waitUntil([] { return destroyed.load(); })) << "the body did not delete its object";
}

TEST(ThreadPriority, RaisesTheCallingThreadOrLeavesItAlone) {
    std::thread([] {
        // Raising succeeds only when the system allows it. When it does, the nice value read for
        // this thread's id drops by 2, and otherwise it is unchanged.
        const uint64_t id = platform::threadId();
        const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
        const bool raised = platform::raiseThreadPriority(id);
        const int after = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
        EXPECT_EQ(after, raised ? before - 2 : before);
    }).join();
    // An id with no thread behind it is refused.
    EXPECT_FALSE(platform::raiseThreadPriority(0x7FFFFFF0));  // no such thread
}

// A body that ignores requests to stop until the test lets it go.  It keeps
// its state outside the object, since it may outlive a test's checks.
class Stubborn : public Threadable {
public:
    // The flags are references to atomics owned by the test, so they stay valid after the object
    // is gone.
    Stubborn(std::atomic<bool>& release, std::atomic<bool>& finished) : release_(release), finished_(finished) {}
    ~Stubborn() override = default;
    std::atomic<bool> began{false};

    bool waitUntilBegun() {
        return testsupport::waitUntil([&] { return began.load(); });
    }

protected:
    uint32_t run() override {
        // Only state outside the object from here on: the object may be in
        // its destructor while this runs.
        std::atomic<bool>& release = release_;
        std::atomic<bool>& finished = finished_;
        began = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        finished = true;
        return 9;
    }

private:
    std::atomic<bool>& release_;
    std::atomic<bool>& finished_;
};

TEST(Threadable, ThreadThatIgnoresTheStopIsReportedAndLeftRunning) {
    std::atomic<bool> release{false}, finished{false};
    Stubborn stubborn(release, finished);
    ASSERT_TRUE(stubborn.start());
    if (!stubborn.waitUntilBegun()) {
        // The body is released before failing, so its thread can end before the object is
        // destroyed.
        release = true;
        FAIL() << "the body never began";
    }
    testing::internal::CaptureStderr();
    // The 40 ms stop times out. It returns false, writes a report naming the limit and the class
    // to standard error and leaves the thread running.
    EXPECT_FALSE(stubborn.stop(40));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("did not stop within 40 ms"), std::string::npos) << report;
    EXPECT_NE(report.find("Stubborn"), std::string::npos) << report;
    EXPECT_TRUE(stubborn.stopTimedOut());
    EXPECT_EQ(stubborn.exitCode(), Threadable::kExitNotStoppedInTime);
    EXPECT_TRUE(stubborn.isRunning());  // not killed
    EXPECT_FALSE(finished);

    release = true;
    // Once released, the thread ends, but the exit code stays kExitNotStoppedInTime rather than
    // the body's 9.
    EXPECT_TRUE(stubborn.waitForExit(0));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(stubborn.isRunning());
    EXPECT_EQ(stubborn.exitCode(), Threadable::kExitNotStoppedInTime);
}

TEST(Threadable, DestructorWaitsForAThreadThatOverrunsItsStop) {
    std::atomic<bool> release{false}, finished{false};
    // Standard error goes to a pipe, and the body is let go only once the
    // destructor's stop has reported it: the order does not hang on timing.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Output buffered before the redirection is flushed to the real standard error first.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    dup2(report[1], 2);
    // After this, descriptor 2 holds the only write end of the pipe. Restoring it later closes
    // that end, and the reader then sees end of file.
    close(report[1]);
    std::string text;
    std::thread releaser([&] {
        char buffer[256];
        ssize_t n;
        // The reader stops once the destructor's 1000 ms report has arrived or the pipe has
        // closed, and then releases the body.
        while (text.find("did not stop within 1000 ms") == std::string::npos &&
               (n = read(report[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        release = true;
    });
    {
        // The destructor at the end of this block waits out its stop, reports the overrun and then
        // waits until the released body has ended.
        Stubborn stubborn(release, finished);
        ASSERT_TRUE(stubborn.start());
        EXPECT_TRUE(stubborn.waitUntilBegun()) << "the body never began";
    }
    // The object went only after its thread had ended.
    EXPECT_TRUE(finished);
    std::fflush(stderr);
    // Putting the saved descriptor back closes the pipe's last write end, so the reader cannot
    // block for ever.
    dup2(savedStderr, 2);
    close(savedStderr);
    releaser.join();
    close(report[0]);
    EXPECT_NE(text.find("did not stop within 1000 ms"), std::string::npos) << text;
}

// Thread-exit clean-ups.

struct Recorded {
    std::vector<long> values;
    std::mutex lock;
};
// Clean-up functions get only the stored value, so they reach the record through this pointer.
Recorded* recorded = nullptr;

void record(void* value) {
    std::lock_guard guard(recorded->lock);
    // The stored pointer is read back as the number the test stored in it.
    recorded->values.push_back(reinterpret_cast<long>(value));
}
// Records and then throws, to show that the other clean-ups still run after one fails.
void recordAndThrow(void* value) {
    record(value);
    throw std::runtime_error("clean-up failed");
}

class ThreadExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorded = &values;
        // The registry is acquired once per test and released in TearDown. Acquiring returns the
        // same registry each time until the last release.
        registry = ThreadExitRegistry::acquire();
        throwing.cleanup = recordAndThrow;
        plain.cleanup = record;
    }
    void TearDown() override {
        // Both slots are discarded before the release, which cleans up any value a test left
        // behind.
        registry->discardSlot(throwing);
        registry->discardSlot(plain);
        registry->release();
        recorded = nullptr;
    }
    // Copies the record under its lock, because clean-ups run on other threads.
    std::vector<long> taken() {
        std::lock_guard guard(values.lock);
        return values.values;
    }
    Recorded values;
    ThreadExitRegistry* registry = nullptr;
    ThreadExitSlot throwing, plain;
};

TEST_F(ThreadExitTest, CleanUpsRunAtThreadEndEvenWhenOneThrows) {
    std::thread([&] {
        ASSERT_NE(registry->addEntry(throwing, reinterpret_cast<void*>(1)), nullptr);
        ASSERT_NE(registry->addEntry(plain, reinterpret_cast<void*>(2)), nullptr);
        // findEntry returns the calling thread's entry for the slot.
        EXPECT_EQ(registry->findEntry(plain)->value, reinterpret_cast<void*>(2));
    }).join();
    auto seen = taken();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<long>{1, 2}));
    // After the thread ended, neither slot still lists an entry.
    EXPECT_EQ(throwing.entries, nullptr);
    EXPECT_EQ(plain.entries, nullptr);
}

TEST_F(ThreadExitTest, DiscardingASlotCleansUpEveryThreadsValue) {
    std::promise<void> added1, added2, done;
    std::shared_future<void> finish = done.get_future().share();
    std::thread t1([&] {
        registry->addEntry(plain, reinterpret_cast<void*>(11));
        added1.set_value();
        finish.wait();
    });
    std::thread t2([&] {
        registry->addEntry(plain, reinterpret_cast<void*>(12));
        registry->addEntry(throwing, reinterpret_cast<void*>(13));
        added2.set_value();
        finish.wait();
    });
    added1.get_future().wait();
    added2.get_future().wait();
    // Entries belong to the thread that added them, so the test thread finds none.
    EXPECT_EQ(registry->findEntry(plain), nullptr);  // this thread has none
    // Discarding runs the clean-up for every thread's value in the slot, here from the test thread
    // while both owners are still alive.
    registry->discardSlot(plain);
    auto seen = taken();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<long>{11, 12}));
    done.set_value();
    t1.join();
    t2.join();
    // t2's other entry ran at its end; the discarded ones did not run twice.
    seen = taken();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<long>{11, 12, 13}));
}

TEST_F(ThreadExitTest, ThreadableRunsTheCleanUpsBeforeItsThreadIsSeenEnded) {
    class Registering : public Threadable {
    public:
        Registering(ThreadExitRegistry* registry, ThreadExitSlot& slot) : registry_(registry), slot_(slot) {}
        ~Registering() override { stop(0); }

    protected:
        uint32_t run() override {
            // The value is added on the worker thread. waitForExit returns only after its clean-up
            // has run, so it is recorded at once.
            registry_->addEntry(slot_, reinterpret_cast<void*>(21));
            return 0;
        }

    private:
        ThreadExitRegistry* registry_;
        ThreadExitSlot& slot_;
    } thread(registry, plain);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitForExit(2000));
    EXPECT_EQ(taken(), (std::vector<long>{21}));
}

// A slot's owner may free the slot as soon as discardSlot returns, even while
// threads with values in it are ending: each value is cleaned up once, by
// one side or the other, and nobody reads the slot after it went.
TEST(ThreadExitRegistry, SlotMayGoOnceDiscardedWhileItsThreadsEnd) {
    // The counter is static because a clean-up lambda that captures nothing can still reach it.
    static std::atomic<int> cleaned{0};
    cleaned = 0;
    ThreadExitRegistry* registry = ThreadExitRegistry::acquire();
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        auto slot = std::make_unique<ThreadExitSlot>();
        slot->cleanup = [](void*) { ++cleaned; };
        std::promise<void> added;
        std::thread ending([&] {
            // The stored value is the slot's own address.
            registry->addEntry(*slot, slot.get());
            added.set_value();
        });
        added.get_future().wait();
        registry->discardSlot(*slot);
        slot->cleanup = nullptr;  // what a freed slot would hold
        slot.reset();
        ending.join();
    }
    registry->release();
    // Each round's value was cleaned up exactly once, whether by the discard or by the thread's
    // end.
    EXPECT_EQ(cleaned, kRounds);
}

TEST(ThreadExitRegistry, LastReleaseFreesTheListsWithoutCleaningUp) {
    static std::atomic<int> cleaned{0};
    ThreadExitSlot slot;
    slot.cleanup = [](void*) { ++cleaned; };
    ThreadExitRegistry* registry = ThreadExitRegistry::acquire();
    ThreadExitRegistry* again = ThreadExitRegistry::acquire();
    EXPECT_EQ(registry, again);
    std::promise<void> added, done;
    std::thread t([&] {
        registry->addEntry(slot, &slot);
        added.set_value();
        done.get_future().wait();
    });
    added.get_future().wait();
    // Only the last of the two releases frees the lists, so the slot still has its entry here.
    again->release();
    EXPECT_NE(slot.entries, nullptr);
    registry->release();
    EXPECT_EQ(slot.entries, nullptr);
    done.set_value();
    t.join();
    // The freed value's clean-up never ran, neither at the release nor when its thread ended.
    EXPECT_EQ(cleaned, 0);
}

}  // namespace
