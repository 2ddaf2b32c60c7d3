/*
 * Exercises NamedMutex, a lock shared by name across the threads of a process and across
 * processes. Names map to an object name, holds are counted per object and belong to the thread
 * that took them, and a hold ends when its thread or process ends. Other processes are played by
 * forked children that report over pipes whether they got the mutex. Another thread of this
 * process is tried through std::async.
 */
#include "hostlink/namedmutex.h"
#include "hostlink/threadexit.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

using hostlink::NamedMutex;
using namespace std::chrono_literals;

namespace {

TEST(NamedMutexName, ReplacesSeparatorsAndWildcardsByHyphens) {
    const struct {
        const char* name;
        const char* object;
    } cases[] = {
        {R"(\\.\pipe\zyk0-in-use)", "zyk_mutex_----pipe-zyk0-in-use"},
        {"spi_mutex", "zyk_mutex_spi_mutex"},
        {R"(a.b/c"d*e\f)", "zyk_mutex_a-b-c-d-e-f"},
        {"", "zyk_mutex_"},
        {"..", "zyk_mutex_--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostlink::namedMutexObjectName(c.name), c.object) << c.name;
}

// Every test gets its own runtime folder, so lock files of one test never
// meet those of another (or of a real installation).
class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1); }
    // temp lives as long as the fixture, so its folder outlasts every mutex made in the test body.
    testsupport::TempDir temp;
};

// Whether another thread of this process can take the mutex right now.
bool takenElsewhereInProcess(const std::string& name) {
    // A fresh object on a new thread tries with timeout 0, so there is no wait. get blocks until
    // that thread is done, so its object, and any hold it took, is gone on return.
    return std::async(std::launch::async,
                      [&] {
                          NamedMutex other(name);
                          return other.lock(0);
                      })
        .get();
}

// A child process that holds the mutex until told to go.
class Holder {
public:
    // Two pipes order the handshake. The child writes L or F on ready once it has tried, then
    // blocks on go. The parent returns only after reading that byte, so locked() is settled when
    // construction ends.
    explicit Holder(const std::string& name) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            // The second argument asks for the mutex at construction, and isLocked tells whether
            // it was got.
            NamedMutex mutex(name, true);
            const char state = mutex.isLocked() ? 'L' : 'F';
            (void)!write(ready[1], &state, 1);
            char c;
            (void)!read(go[0], &c, 1);
            // _exit skips destructors, so the process ends still holding the mutex, as a crash
            // would.
            _exit(0);  // without unlocking
        }
        close(ready[1]);
        close(go[0]);
        goFd_ = go[1];
        // If the child dies before writing, read sees end of file and state stays 0, which counts
        // as not locked.
        char state = 0;
        (void)!read(ready[0], &state, 1);
        close(ready[0]);
        locked_ = state == 'L';
    }
    // A child still running is killed before it is reaped, so a test that stops early never waits
    // on a blocked child.
    ~Holder() {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
        reap();
    }
    bool locked() const { return locked_; }
    // Lets the child exit without unlocking.
    void exitWithoutUnlocking() {
        (void)!write(goFd_, "x", 1);
        reap();
    }
    void killHard() {
        kill(pid_, SIGKILL);
        reap();
    }

private:
    // Waits for the child once and closes the go pipe once. Setting both to -1 makes later calls,
    // including the destructor's, do nothing.
    void reap() {
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (goFd_ >= 0)
            close(goFd_);
        goFd_ = -1;
    }
    pid_t pid_ = -1;
    int goFd_ = -1;
    bool locked_ = false;
};

TEST_F(NamedMutexTest, OtherProcessTimesOutThenGetsItAfterTheHolderExits) {
    Holder holder("pipe\\zyk0-in-use");
    ASSERT_TRUE(holder.locked());

    NamedMutex mutex("pipe\\zyk0-in-use");
    EXPECT_FALSE(mutex.lock(0));
    const auto start = std::chrono::steady_clock::now();
    // A timed attempt must really wait: 80 ms are asked and at least 75 must pass, allowing for
    // clock grain.
    EXPECT_FALSE(mutex.lock(80));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 75ms);
    EXPECT_FALSE(mutex.isLocked());

    // The holder exits without unlocking; the next timed lock must then succeed.
    holder.exitWithoutUnlocking();
    EXPECT_TRUE(mutex.lock(2000));
    EXPECT_TRUE(mutex.isLocked());
}

TEST_F(NamedMutexTest, WaiterGetsItWhenTheHolderIsKilled) {
    Holder holder("killed");
    ASSERT_TRUE(holder.locked());
    NamedMutex mutex("killed");
    // lock(-1) waits without limit. After 50 ms it must still be waiting, and killing the holder
    // must end the wait with success.
    auto waiter = std::async(std::launch::async, [&] { return mutex.lock(-1); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    holder.killHard();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST_F(NamedMutexTest, ProcessHoldingItKeepsOtherProcessesOut) {
    NamedMutex mutex("shared", true);
    ASSERT_TRUE(mutex.isLocked());
    Holder other("shared");
    EXPECT_FALSE(other.locked());
}

TEST_F(NamedMutexTest, TwoThreadsWithTwoObjectsExcludeEachOther) {
    NamedMutex first("threads");
    ASSERT_TRUE(first.lock(0));

    // triedWhileHeld makes the main thread unlock only after both attempts of the second thread
    // have failed. firstReleased makes the second thread's last attempt come after the unlock.
    std::promise<void> triedWhileHeld, firstReleased;
    auto second = std::async(std::launch::async, [&] {
        NamedMutex mutex("threads");
        // Both an immediate and a 30 ms attempt must fail while first holds the mutex.
        bool tried = mutex.lock(0) || mutex.lock(30);
        triedWhileHeld.set_value();
        firstReleased.get_future().wait();
        bool got = mutex.lock(2000);
        return std::make_pair(tried, got);
    });
    triedWhileHeld.get_future().wait();
    first.unlock();
    EXPECT_FALSE(first.isLocked());
    firstReleased.set_value();
    const auto [tried, got] = second.get();
    EXPECT_FALSE(tried);
    EXPECT_TRUE(got);
}

TEST_F(NamedMutexTest, BlockedThreadWakesWhenTheOwnerReleases) {
    NamedMutex first("wake", true);
    ASSERT_TRUE(first.isLocked());
    auto second = std::async(std::launch::async, [] {
        NamedMutex mutex("wake");
        return mutex.lock(-1);
    });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    first.unlock();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST_F(NamedMutexTest, OneThreadGetsItThroughASecondObject) {
    NamedMutex a("same-thread");
    NamedMutex b("same-thread");
    ASSERT_TRUE(a.lock(0));
    // A second object on the same thread gets the mutex without waiting while a holds it.
    EXPECT_TRUE(b.lock(0));
    a.unlock();
    // b still holds it for this thread.
    EXPECT_TRUE(takenElsewhereInProcess("same-thread") == false);
    b.unlock();
    EXPECT_TRUE(takenElsewhereInProcess("same-thread"));
}

TEST_F(NamedMutexTest, HoldsAreCountedPerObject) {
    NamedMutex mutex("count");
    // Two holds on one object need two unlocks. Between them, other threads and other processes
    // both stay out.
    ASSERT_TRUE(mutex.lock(0));
    ASSERT_TRUE(mutex.lock(0));
    mutex.unlock();
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_FALSE(takenElsewhereInProcess("count"));
    Holder otherProcess("count");
    EXPECT_FALSE(otherProcess.locked());
    mutex.unlock();
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_TRUE(takenElsewhereInProcess("count"));
    mutex.unlock();  // nothing held: nothing happens
    EXPECT_FALSE(mutex.isLocked());
}

TEST_F(NamedMutexTest, ProcessKeepsTheFileLockUntilItsLastHolderReleases) {
    NamedMutex a("last");
    NamedMutex b("last");
    ASSERT_TRUE(a.lock(0));
    ASSERT_TRUE(b.lock(0));
    a.unlock();
    // While any object in this process holds the mutex, a child process cannot take it; only the
    // last unlock frees it for other processes.
    EXPECT_FALSE(Holder("last").locked());
    b.unlock();
    EXPECT_TRUE(Holder("last").locked());
}

TEST_F(NamedMutexTest, DestructorReleasesEveryHold) {
    {
        NamedMutex mutex("drop");
        ASSERT_TRUE(mutex.lock(0));
        // Three holds on one object; leaving the scope must drop them all, for threads and
        // processes alike.
        ASSERT_TRUE(mutex.lock(-1));
        ASSERT_TRUE(mutex.lock(10));
    }
    EXPECT_TRUE(takenElsewhereInProcess("drop"));
    EXPECT_TRUE(Holder("drop").locked());
}

TEST_F(NamedMutexTest, ReleaseFromAnotherThreadIsRefused) {
    auto mutex = std::make_unique<NamedMutex>("foreign", true);
    ASSERT_TRUE(mutex->isLocked());
    // An unlock from a thread that did not take the mutex is ignored; the owning thread's unlock
    // then works.
    std::async(std::launch::async, [&] { mutex->unlock(); }).get();
    EXPECT_TRUE(mutex->isLocked());
    EXPECT_FALSE(takenElsewhereInProcess("foreign"));
    mutex->unlock();
    EXPECT_TRUE(takenElsewhereInProcess("foreign"));
}

TEST_F(NamedMutexTest, ThreadThatEndsHoldingItAbandonsIt) {
    std::unique_ptr<NamedMutex> kept;
    // The object outlives the thread that locked it, so that hold is abandoned when the thread
    // ends, and another object can take the mutex.
    std::thread([&] { kept = std::make_unique<NamedMutex>("abandoned", true); }).join();
    ASSERT_TRUE(kept->isLocked());
    NamedMutex mutex("abandoned");
    EXPECT_TRUE(mutex.lock(1000));
    // The stale object cannot release what its thread no longer owns.
    kept.reset();
    EXPECT_TRUE(mutex.isLocked());
    // After the stale object is gone, the new owner still keeps other processes out.
    EXPECT_FALSE(Holder("abandoned").locked());
}

TEST_F(NamedMutexTest, ObjectCopiedIntoAForkedChildCannotReleaseTheParentsHold) {
    NamedMutex mutex("forked", true);
    ASSERT_TRUE(mutex.isLocked());
    const pid_t child = fork();
    if (child == 0) {
        // The inherited copy's unlock must not touch the parent's hold.
        mutex.unlock();
        const bool relocked = mutex.lock(0);
        NamedMutex own("forked");
        const bool taken = own.lock(0);
        // Bit 0 of the exit status is set if the copy could lock again, bit 1 if a fresh object in
        // the child got the mutex; both must stay clear.
        _exit((relocked ? 1 : 0) | (taken ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child can neither use the copy nor take the parent's lock";
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_FALSE(Holder("forked").locked());
    mutex.unlock();
    EXPECT_TRUE(Holder("forked").locked());
}

// A holder that forks a helper (without exec) and then exits without
// unlocking has abandoned the mutex, however long the helper lives on.
TEST_F(NamedMutexTest, HelperForkedByTheHolderDoesNotKeepItAlive) {
    // The helper inherits the pipe and reads until end of file. Its own write end is closed, and
    // the holder's goes when the holder exits, so the helper lives until the test closes the last
    // write end at the end.
    int helperGo[2];
    ASSERT_EQ(pipe(helperGo), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        NamedMutex mutex("helper", true);
        if (!mutex.isLocked())
            _exit(1);
        if (fork() == 0) {
            close(helperGo[1]);
            char c;
            (void)!read(helperGo[0], &c, 1);  // lives until the test is done
            _exit(0);
        }
        _exit(0);  // without unlocking
    }
    close(helperGo[0]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    NamedMutex mutex("helper");
    // The mutex must be free within 500 ms, even though the helper forked by the holder is still
    // running.
    EXPECT_TRUE(mutex.lock(500));
    close(helperGo[1]);
}

// Threads of two processes take turns through objects of their own: waiting
// without limit, by short time-outs, and holding it through a second object
// of the same thread.  Nobody is ever inside with somebody else.
TEST_F(NamedMutexTest, ThreadsOfTwoProcessesTakeTurns) {
    struct Turns {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        int count;  // changed only under the mutex
    };
    // The counters live in shared anonymous memory so that parent and child see the same values
    // after fork. Placement new builds them there.
    void* memory = mmap(nullptr, sizeof(Turns), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* turns = new (memory) Turns{{0}, {0}, 0};
    constexpr int kThreads = 3;
    constexpr int kRounds = 150;
    // In each process, three threads run 150 rounds, each with its own object. Thread 0 polls with
    // 1 ms attempts, the others wait without limit, and thread 2 also takes a second object on its
    // own thread, which must succeed at once.
    auto takeTurns = [turns] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([turns, t] {
                NamedMutex mutex("turns");
                NamedMutex again("turns");
                for (int round = 0; round < kRounds; ++round) {
                    if (t == 0) {
                        while (!mutex.lock(1)) {
                        }
                    } else if (!mutex.lock(-1)) {
                        ++turns->overlaps;  // counted as a failure
                        continue;
                    }
                    if (t == 2 && !again.lock(0))
                        ++turns->overlaps;
                    // inside must be 0 on entry, otherwise two threads are inside together. count
                    // is read, the thread yields, then the value is written back, so any overlap
                    // loses an increment.
                    if (turns->inside.fetch_add(1) != 0)
                        ++turns->overlaps;
                    const int seen = turns->count;
                    std::this_thread::yield();
                    turns->count = seen + 1;
                    turns->inside.fetch_sub(1);
                    if (t == 2)
                        again.unlock();
                    mutex.unlock();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
    };
    const pid_t child = fork();
    if (child == 0) {
        takeTurns();
        _exit(0);
    }
    takeTurns();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both processes together must reach 2 × 3 × 150 = 900 increments, none lost.
    EXPECT_EQ(turns->overlaps, 0);
    EXPECT_EQ(turns->count, 2 * kThreads * kRounds);
    munmap(memory, sizeof(Turns));
}

// A thread keeps its mutex object in a thread-end slot, whose clean-up
// deletes it: at thread end the mutex is free again for threads and
// processes alike, whichever of the two the thread set up first.
TEST_F(NamedMutexTest, MutexKeptInAThreadEndSlotIsFreeWhenTheThreadEnds) {
    // acquire here is paired with release at the end of the test.
    hostlink::ThreadExitRegistry* registry = hostlink::ThreadExitRegistry::acquire();
    hostlink::ThreadExitSlot slot;
    // The slot's clean-up deletes the mutex, and deleting an object drops its holds, as shown
    // earlier.
    slot.cleanup = [](void* value) { delete static_cast<NamedMutex*>(value); };
    // Both orders are run: the mutex locked before it is put in the slot, and after.
    for (const bool lockFirst : {true, false}) {
        bool held = false;
        std::thread([&] {
            auto* mutex = new NamedMutex("slot");
            if (lockFirst)
                held = mutex->lock(0);
            registry->addEntry(slot, mutex);
            if (!lockFirst)
                held = mutex->lock(0);
        }).join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(takenElsewhereInProcess("slot")) << lockFirst;
        EXPECT_TRUE(Holder("slot").locked()) << lockFirst;
    }
    // Once both threads have ended, the slot has no entries left.
    EXPECT_EQ(slot.entries, nullptr);
    registry->release();
}

TEST_F(NamedMutexTest, WideNamesMapAlike) {
    // The wide name maps to the same object name as the narrow form, so a child using the narrow
    // form is kept out.
    NamedMutex wide(std::wstring(LR"(\\.\pipe\zyk3-exists)"), true);
    EXPECT_EQ(wide.objectName(), "zyk_mutex_----pipe-zyk3-exists");
    EXPECT_TRUE(wide.isLocked());
    EXPECT_FALSE(Holder(R"(\\.\pipe\zyk3-exists)").locked());
}

TEST_F(NamedMutexTest, MutexThatCannotBeCreatedIsNeverHeld) {
    // Every lock fails for this 300-character name, even the unlimited wait, and unlock does
    // nothing.
    NamedMutex mutex(std::string(300, 'x'), true);
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_FALSE(mutex.lock(0));
    EXPECT_FALSE(mutex.lock(-1));
    mutex.unlock();
    EXPECT_FALSE(mutex.isLocked());
}

}  // namespace
