#include "dorvak/plugin/backend/chipwait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace chipwait;
using namespace std::chrono_literals;

// tovelink's lock as the calls meet it: every time asked for, and another
// program that holds it while `busy` says so.
struct FakeLock {
    static std::mutex mutex;
    static std::vector<int> asked;
    static std::atomic<bool> busy;
    static int lock(int timeout) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            asked.push_back(timeout);
        }
        if (!busy)
            return 1;
        // A held lock keeps the caller a moment (not its whole time).
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(timeout < 0 ? 5 : timeout), 5ms));
        return 0;
    }
    static int unlock() { return 0; }
    static std::vector<int> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<int> all;
        all.swap(asked);
        return all;
    }
};
std::mutex FakeLock::mutex;
std::vector<int> FakeLock::asked;
std::atomic<bool> FakeLock::busy{false};

class ChipWait : public testing::Test {
protected:
    ChipWait() {
        FakeLock::busy = false;
        FakeLock::take();
    }
};

TEST_F(ChipWait, TheCarrierIsTheTransportOfTheOptionsOrOfASavedTransportText) {
    struct Case {
        const char* options;
        Carrier carrier;
    } cases[] = {
        {"SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1", Carrier::FarHost},
        {"[SPI|SPITRANS=DORSIM SIMMAILBOX=1]", Carrier::SimulatedChip},
        {"spitrans=dorsim", Carrier::SimulatedChip},
        {"SPITRANS=USB SPIPORT=2", Carrier::Chip},
        {"XSPITRANS=REMOTE", Carrier::Chip},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carrierOf(QLatin1String(c.options)), c.carrier) << c.options;
    EXPECT_EQ(silenceOf(Carrier::FarHost), QStringLiteral("The far host does not answer"));
    EXPECT_EQ(silenceOf(Carrier::SimulatedChip), QStringLiteral("The simulated chip does not answer"));
    EXPECT_EQ(silenceOf(Carrier::Chip), QStringLiteral("The chip does not answer"));
    EXPECT_EQ(adapterInUse(), QStringLiteral("The adapter is in use by another program"));
}

// How each kind of access waits for a lock that another program holds.
TEST_F(ChipWait, TheLockIsWaitedForAsTheAccessAllows) {
    FakeLock::busy = true;
    {
        // The IDE's: once, for what is left of the bound (less on a far host,
        // whose answer comes later), and then it makes no further call.
        for (Carrier carrier : {Carrier::Chip, Carrier::FarHost}) {
            Access access(Access::Waits::Bounded, {}, true);
            Access::Scope scope(access);
            LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, carrier);
            EXPECT_EQ(lock.outcome(), LockHold::Busy);
            EXPECT_EQ(lock.refusal(), adapterInUse());
            EXPECT_FALSE(mayCall());
            EXPECT_THROW(checkCall(), Refused);
            const std::vector<int> asked = FakeLock::take();
            ASSERT_EQ(asked.size(), 1u);
            const auto reserve = kLockMargin + (carrier == Carrier::FarHost ? kFarAnswer : 0ms);
            EXPECT_GT(asked[0], (kBound - reserve - 100ms).count());
            EXPECT_LE(asked[0], (kBound - reserve).count());
        }
    }
    {
        // One the window does not wait for only tries.
        Access access(Access::Waits::Bounded, {}, true, 0ms);
        Access::Scope scope(access);
        LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip);
        EXPECT_EQ(lock.outcome(), LockHold::Busy);
        EXPECT_EQ(FakeLock::take(), std::vector<int>{0});
    }
    {
        // Run control's: in slices while it keeps waiting, then it gives up
        // that lock, saying why, and may still call once a lock is had.
        std::atomic<int> answers{0};
        Access access(Access::Waits::Sliced, [&] { return ++answers < 4; });
        Access::Scope scope(access);
        LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip);
        EXPECT_EQ(lock.outcome(), LockHold::GivenUp);
        EXPECT_EQ(FakeLock::take(), (std::vector<int>{250, 250, 250}));
        EXPECT_EQ(access.refusal(), adapterInUse());
        EXPECT_TRUE(mayCall());
    }
    {
        // A thread that makes no access waits as tovelink does.
        FakeLock::busy = false;
        LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(FakeLock::take(), std::vector<int>{-1});
    }
}

// tovelink's lock as a transport that cannot take it at all meets it (a far
// host that is gone, a lock file that cannot be made): refused at once, with
// an error in the calling thread's error state.
struct RefusingLock {
    static std::atomic<int> asked;
    static thread_local int error;
    static int lock(int) {
        ++asked;
        error = 1025;
        return 0;
    }
    static int unlock() { return 0; }
    static int threadError(unsigned short*, const char**) { return error; }
    static int clearError() {
        error = 0;
        return 0;
    }
};
std::atomic<int> RefusingLock::asked{0};
thread_local int RefusingLock::error = 0;

// A lock that tovelink refuses with an error is no busy adapter: whatever
// waits for it (the window's access, run control's, a thread without one)
// asks once and goes on, to fail as tovelink fails its calls, and nothing
// says another program holds the adapter.
TEST_F(ChipWait, ALockTovelinkRefusesWithAnErrorIsNoBusyAdapter) {
    struct Row {
        const char* name;
        std::optional<Access::Waits> waits;
    } rows[] = {{"the window's", Access::Waits::Bounded},
                {"a run command's", Access::Waits::BoundedUntilBegun},
                {"run control's", Access::Waits::Sliced},
                {"no access", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RefusingLock::asked = 0;
        std::optional<Access> access;
        std::optional<Access::Scope> scope;
        if (row.waits) {
            access.emplace(
                *row.waits, [] { return true; }, true);
            scope.emplace(*access);
        }
        LockHold lock(&RefusingLock::lock, &RefusingLock::unlock, nullptr, Carrier::FarHost, &RefusingLock::threadError,
                      &RefusingLock::clearError);
        EXPECT_EQ(lock.outcome(), LockHold::Failed);
        EXPECT_TRUE(lock.goesOn());
        EXPECT_FALSE(lock.held());
        EXPECT_NO_THROW(lock.require());
        EXPECT_EQ(RefusingLock::asked, 1);
        EXPECT_TRUE(mayCall());
        if (access) {
            EXPECT_EQ(access->refusal(), QString());
        }
    }
    EXPECT_FALSE(stuckWait(0ms).stuck);
}

// A lock that a thread of the process took and gave back while the window's
// access waited for it in tovelink (run control's worker, between the
// access's look and its wait) was no other program's: the access asks again.
TEST_F(ChipWait, ALockTheProcessHeldMeanwhileIsNoOtherProgramsLock) {
    static std::atomic<int> tries{0};
    tries = 0;
    Access access(Access::Waits::Bounded, {}, true);
    Access::Scope scope(access);
    LockHold lock(
        [](int) {
            if (tries++ > 0)
                return 1;
            std::thread([] { LockHold worker(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip); }).join();
            return 0;
        },
        &FakeLock::unlock, nullptr, Carrier::Chip);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(mayCall());
    EXPECT_EQ(access.refusal(), QString());
}

// A run command waits as the window does until a call of it was answered,
// then as run control does.
TEST_F(ChipWait, ARunCommandIsBoundedUntilItBegan) {
    Access access(Access::Waits::BoundedUntilBegun, [] { return true; });
    Access::Scope scope(access);
    EXPECT_TRUE(access.bounded());
    { LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip); }
    EXPECT_FALSE(access.begun());
    { Call call(Carrier::Chip); }
    EXPECT_TRUE(access.begun());
    EXPECT_FALSE(access.bounded());
    FakeLock::take();
    { LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip); }
    EXPECT_EQ(FakeLock::take(), std::vector<int>{250});
}

// What the waits of the process are called once one has lasted the bound.
TEST_F(ChipWait, AWaitThatLastedTheBoundNamesItsCause) {
    struct Case {
        const char* name;
        std::function<void()> wait;  // on a thread of its own, kBound and a little more
        QString cause;
    };
    const auto past = kBound + 200ms;
    FakeLock::busy = true;
    const Case cases[] = {
        {"a call the simulated chip does not answer",
         [&] {
             Call call(Carrier::SimulatedChip);
             std::this_thread::sleep_for(past);
         },
         simulatedChipSilent()},
        {"a lock another program holds",
         [&] {
             Access access(Access::Waits::Sliced, [start = Clock::now(), past] { return Clock::now() - start < past; });
             Access::Scope scope(access);
             LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip);
         },
         adapterInUse()},
        {"a far host that does not answer a lock message",
         [&] {
             Access access(Access::Waits::Sliced, [] { return true; });
             Access::Scope scope(access);
             // The far host never answers: one slice that does not return.
             LockHold lock(
                 [](int) {
                     std::this_thread::sleep_for(kBound + 200ms);
                     return 1;
                 },
                 &FakeLock::unlock, nullptr, Carrier::FarHost);
         },
         farHostSilent()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread waiting(c.wait);
        std::this_thread::sleep_for(kBound / 2);
        EXPECT_FALSE(stuckWait().stuck);
        std::this_thread::sleep_for(kBound / 2 + 100ms);
        const Verdict verdict = stuckWait();
        EXPECT_TRUE(verdict.stuck);
        EXPECT_EQ(verdict.cause, c.cause);
        waiting.join();
        EXPECT_FALSE(stuckWait(0ms).stuck);
    }
}

// A give-up and a call never pass each other: a call asked for after the
// give-up is refused, and an access whose call went out is not given up
// unless whoever gives up means it whatever went out.
TEST_F(ChipWait, AGiveUpAndACallNeverPassEachOther) {
    {
        Access access(Access::Waits::BoundedUntilCalled, {}, true);
        Access::Scope scope(access);
        EXPECT_TRUE(access.bounded());
        EXPECT_TRUE(access.giveUpUnlessCalled(chipSilent()));
        EXPECT_FALSE(mayCall());
        EXPECT_FALSE(access.called());
        EXPECT_EQ(access.refusal(), chipSilent());
    }
    {
        Access access(Access::Waits::BoundedUntilCalled, {}, true);
        Access::Scope scope(access);
        EXPECT_TRUE(mayCall());
        EXPECT_TRUE(access.called());
        EXPECT_FALSE(access.bounded()) << "once something went out it waits as long as it takes";
        EXPECT_FALSE(access.giveUpUnlessCalled(chipSilent()));
        EXPECT_TRUE(mayCall());
        EXPECT_EQ(access.refusal(), QString());
        access.giveUp(chipSilent());
        EXPECT_FALSE(mayCall());
    }
    {
        // An open reaches nothing on the chip.
        Access access(Access::Waits::BoundedUntilCalled, {}, true);
        Access::Scope scope(access);
        EXPECT_TRUE(mayOpen());
        EXPECT_FALSE(access.called());
    }
}

// The stand-stills of the waits that share a patience add up: a chip that
// falls silent for most of a second now and then stops the window once they
// reach the bound, where each wait alone would have gone on.  A wait on its
// way for less than a moment counts nothing.
TEST_F(ChipWait, TheStandStillsOfWaitsThatShareAPatienceAddUp) {
    const auto silentCall = [](milliseconds silence) {
        return std::thread([silence] {
            Call call(Carrier::SimulatedChip);
            std::this_thread::sleep_for(silence);
        });
    };
    // Each wait waits for one call that stands still 600 ms.
    const auto waitForOne = [&](Patience* shared) {
        std::optional<Patience::Scope> scope;
        if (shared)
            scope.emplace(*shared);
        std::atomic<bool> answered{false};
        std::thread call([&] {
            {
                Call waiting(Carrier::SimulatedChip);
                std::this_thread::sleep_for(600ms);
            }
            answered = true;
        });
        const Verdict verdict = waitFor([&] {
            std::this_thread::sleep_for(10ms);
            return bool(answered);
        });
        call.join();
        return verdict;
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(waitForOne(nullptr).stuck) << "alone, wait " << i;
    Patience start;
    EXPECT_FALSE(waitForOne(&start).stuck);
    const Verdict second = waitForOne(&start);
    EXPECT_TRUE(second.stuck);
    EXPECT_EQ(second.cause, simulatedChipSilent());

    // Calls that answer within a moment stand still for nothing.
    Patience quick;
    const Patience::Scope scope(quick);
    for (int i = 0; i < 20; ++i) {
        std::thread call = silentCall(50ms);
        std::atomic<bool> done{false};
        std::thread watch([&] {
            call.join();
            done = true;
        });
        EXPECT_FALSE(waitFor([&] {
                         std::this_thread::sleep_for(10ms);
                         return bool(done);
                     }).stuck)
            << "call " << i;
        watch.join();
    }
}

// What the window leaves to end on its own counts until it ended, whichever
// comes first.
TEST_F(ChipWait, WhatTheWindowLeftIsUnderWayUntilItEnded) {
    const int before = UnderWay::count();
    {
        UnderWay left;
        left.leave();
        left.leave();
        EXPECT_EQ(UnderWay::count(), before + 1);
        left.ended();
        EXPECT_EQ(UnderWay::count(), before);
        left.leave();
        EXPECT_EQ(UnderWay::count(), before) << "it ended before it was left";
        left.renew();
        left.leave();
        EXPECT_EQ(UnderWay::count(), before + 1);
    }
    EXPECT_EQ(UnderWay::count(), before);
}

// A lock that a thread of the process holds is waited for outside tovelink
// (that thread may close tovelink when its link fails), and a wait behind a
// call of that thread that the chip does not answer is that silence, not
// another program's lock.
TEST_F(ChipWait, ALockHeldInTheProcessIsWaitedForOutsideTovelink) {
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip);
        Call call(Carrier::Chip);
        holding = true;
        std::this_thread::sleep_for(kBound + 300ms);
    });
    while (!holding)
        std::this_thread::sleep_for(1ms);
    FakeLock::take();
    std::atomic<bool> had{false};
    std::thread waiter([&] {
        Access access(Access::Waits::Bounded, {}, true);
        Access::Scope scope(access);
        LockHold lock(&FakeLock::lock, &FakeLock::unlock, nullptr, Carrier::Chip);
        had = lock.held();
    });
    std::this_thread::sleep_for(kBound + 100ms);
    EXPECT_TRUE(FakeLock::take().empty()) << "tovelink was asked while the process held its lock";
    const Verdict verdict = stuckWait();
    EXPECT_TRUE(verdict.stuck);
    EXPECT_EQ(verdict.cause, chipSilent());
    holder.join();
    waiter.join();
    EXPECT_TRUE(had);
}

}  // namespace
