#include "dorvak/plugin/backend/sessiongate.h"

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/testing/eventwait.h"
#include "dorvak/plugin/backend/testing/scripteddsp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A back end whose data memory reads as two calls to a carrier, as the real
// back ends' do: the first waits while the chip is silent, the second
// follows only when the access may still make it.
class SilentDsp : public ScriptedDsp {
public:
    std::atomic<bool> silent{false};
    std::atomic<int> secondCalls{0};
    std::atomic<bool> onCallersThread{false};
    QThread* caller = nullptr;

    int readWord(bool programMemory, unsigned address, unsigned* value) override {
        onCallersThread = QThread::currentThread() == caller;
        if (!chipwait::mayCall())
            return WordFailed;
        {
            chipwait::Call call(chipwait::Carrier::SimulatedChip);
            while (silent)
                QThread::msleep(5);
        }
        if (!chipwait::mayCall())
            return WordFailed;
        ++secondCalls;
        return ScriptedDsp::readWord(programMemory, address, value);
    }
};

class Gate : public testing::Test {
protected:
    Gate() {
        static int argc = 1;
        static char name[] = "sessiongate_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        dsp = new SilentDsp;
        dsp->dm[2] = 0x1234;
        gate = std::make_unique<SessionGate>(dsp);
        QObject::connect(gate.get(), &SessionGate::accessRefused, [this](const QString& cause) { told << cause; });
        QObject::connect(gate.get(), &DorDebugBase::print, [this](const QString& text) { printed << text; });
    }
    ~Gate() override { dsp->silent = false; }

    std::unique_ptr<QCoreApplication> app_;
    SilentDsp* dsp;  // the gate's
    std::unique_ptr<SessionGate> gate;
    QStringList told;
    QStringList printed;
};

// The window's call is carried out on the access thread and comes back with
// its result; one from another thread goes straight to the back end.
TEST_F(Gate, CarriesTheWindowsCallsOutOnItsAccessThreadAndOthersStraight) {
    dsp->caller = QThread::currentThread();
    unsigned value = 0;
    EXPECT_EQ(gate->readWord(false, 2, &value), DorDebugBase::WordDone);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_FALSE(dsp->onCallersThread);
    EXPECT_TRUE(gate->refusal().isEmpty());
    std::thread worker([&] {
        dsp->caller = QThread::currentThread();
        unsigned read = 0;
        EXPECT_EQ(gate->readWord(false, 2, &read), DorDebugBase::WordDone);
    });
    worker.join();
    EXPECT_TRUE(dsp->onCallersThread);
}

// A call that waits on a silent chip comes back within a second or so,
// refused with the silence; every call while that one is under way is
// refused at once; the refusals are told once; the call left behind makes no
// further call; and once a call goes through, a new refusal is told again.
TEST_F(Gate, RefusesACallThatWaitsOnASilentChipAndTellsItOncePerEpisode) {
    dsp->silent = true;
    QElapsedTimer took;
    took.start();
    unsigned value = 7;
    EXPECT_EQ(gate->readWord(false, 2, &value), DorDebugBase::WordFailed);
    EXPECT_EQ(value, 0u);
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_GE(took.elapsed(), 900);
    EXPECT_EQ(gate->refusal(), chipwait::simulatedChipSilent());
    EXPECT_FALSE(gate->isIdle());

    took.restart();
    DorDebugBase::DorState state = DorDebugBase::Running;
    EXPECT_FALSE(gate->readState(&state));
    EXPECT_EQ(state, DorDebugBase::Stopped);
    QVector<MemoryWord> words(3, MemoryWord{5, MemoryWord::Done});
    gate->readBlock(false, 0, 3, &words);
    EXPECT_LT(took.elapsed(), 100);
    ASSERT_EQ(words.size(), 3);
    EXPECT_EQ(words[2].status, MemoryWord::Failed);
    EXPECT_EQ(gate->refusal(), chipwait::simulatedChipSilent());

    ASSERT_TRUE(processEventsUntil([&] { return !told.isEmpty(); }));
    processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(told, QStringList{chipwait::simulatedChipSilent()});

    dsp->silent = false;
    ASSERT_TRUE(processEventsUntil([&] { return gate->isIdle(); }));
    EXPECT_EQ(dsp->secondCalls, 0) << "the call left behind went on";
    EXPECT_EQ(gate->readWord(false, 2, &value), DorDebugBase::WordDone);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_TRUE(gate->refusal().isEmpty());

    dsp->silent = true;
    EXPECT_EQ(gate->readWord(false, 2, &value), DorDebugBase::WordFailed);
    dsp->silent = false;
    ASSERT_TRUE(processEventsUntil([&] { return told.size() == 2; }));
}

// A back end whose reads take tovelink's lock first, which another program
// holds while `held` says so.
class LockedDsp : public ScriptedDsp {
public:
    static std::atomic<bool> held;
    static int lock(int timeout) {
        if (!held)
            return 1;
        QThread::msleep(static_cast<unsigned long>(std::max(timeout, 0)));
        return 0;
    }
    static int unlock() { return 0; }
    int readWord(bool programMemory, unsigned address, unsigned* value) override {
        chipwait::LockHold hold(&LockedDsp::lock, &LockedDsp::unlock, nullptr, chipwait::Carrier::Chip);
        if (!hold.held())
            return WordFailed;
        chipwait::Call call(chipwait::Carrier::Chip);
        return ScriptedDsp::readWord(programMemory, address, value);
    }
};
std::atomic<bool> LockedDsp::held{false};

// While another program holds the adapter, the window's first call waits
// most of a second for it and says why; the calls after it only try it, so
// a window that asks again and again (a disassembly of many lines) is not
// held a second for each; once it is free, the next call goes through.
TEST_F(Gate, AfterAnAdapterInUseTheWindowsCallsOnlyTryItUntilOneGoesThrough) {
    auto* locked = new LockedDsp;
    locked->dm[2] = 0x77;
    SessionGate other(locked);
    LockedDsp::held = true;
    QElapsedTimer took;
    took.start();
    unsigned value = 0;
    EXPECT_EQ(other.readWord(false, 2, &value), DorDebugBase::WordFailed);
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(other.refusal(), chipwait::adapterInUse());
    took.restart();
    for (int line = 0; line < 10; ++line)
        EXPECT_EQ(other.readWord(false, 2, &value), DorDebugBase::WordFailed);
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_EQ(other.refusal(), chipwait::adapterInUse());
    LockedDsp::held = false;
    EXPECT_EQ(other.readWord(false, 2, &value), DorDebugBase::WordDone);
    EXPECT_EQ(value, 0x77u);
    EXPECT_TRUE(other.refusal().isEmpty());
}

// A back end whose calls are two calls to a carrier, as the real back ends'
// are: the first waits while `silent` says so, or after tovelink's lock that
// another program keeps while `held` says so; the second follows only when
// the access may still make it.  Every call that went out is logged.
class StallingDsp : public ScriptedDsp {
public:
    std::atomic<bool> silent{false};
    std::atomic<bool> held{false};
    static StallingDsp* current;
    QStringList made;  // under `lock`

    static int lockOf(int timeout) {
        if (!current->held)
            return 1;
        QThread::msleep(static_cast<unsigned long>(std::max(timeout, 0)));
        return 0;
    }
    static int unlockOf() { return 0; }

    int readWord(bool, unsigned address, unsigned* value) override {
        *value = 0;
        return twoCalls(QStringLiteral("read %1").arg(address)) ? WordDone : WordFailed;
    }
    int writeWord(bool, unsigned address, unsigned value) override {
        return twoCalls(QStringLiteral("write %1 %2").arg(address).arg(value)) ? WordDone : WordFailed;
    }
    void letGoOfChip() override { twoCalls(QStringLiteral("goodbye")); }

    QStringList calls() const {
        QMutexLocker locked(&lock);
        return made;
    }

private:
    bool twoCalls(const QString& what) {
        chipwait::LockHold hold(&StallingDsp::lockOf, &StallingDsp::unlockOf, nullptr,
                                chipwait::Carrier::SimulatedChip);
        if (!hold.goesOn())
            return false;
        for (const char* half : {"first", "second"}) {
            if (!chipwait::mayCall())
                return false;
            {
                QMutexLocker locked(&lock);
                made << what + QLatin1Char(' ') + QLatin1String(half);
            }
            chipwait::Call call(chipwait::Carrier::SimulatedChip);
            while (silent && QLatin1String(half) == QLatin1String("first"))
                QThread::msleep(5);
        }
        return true;
    }
};
StallingDsp* StallingDsp::current = nullptr;

// What the window is told of a call it stopped waiting for is what happened
// on the chip: a read, and a write of which nothing went out (the lock that
// another program keeps), are refused whole, nothing of them reaches the chip
// later; a write whose first call is on its way is carried to its end (never
// half done), whether it is done is not known until it ended, and then the
// window hears how it ended.  Each returns within the bound, and every call
// while one is under way is refused at once.
TEST_F(Gate, WhatTheWindowIsToldOfACallItStoppedWaitingForIsWhatHappened) {
    struct Row {
        const char* name;
        bool write;
        bool held;  // another program keeps the lock; else the chip is silent
        SessionGate::Outcome outcome;
        QStringList calls;  // made once the chip answers
    } rows[] = {
        {"a read on a silent chip", false, false, SessionGate::Outcome::NotDone, {"read 2 first"}},
        {"a write on a silent chip",
         true,
         false,
         SessionGate::Outcome::NotYetKnown,
         {"write 2 68 first", "write 2 68 second"}},
        {"a write behind another program's lock", true, true, SessionGate::Outcome::NotDone, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* dsp = new StallingDsp;
        StallingDsp::current = dsp;
        SessionGate gate(dsp);
        QList<bool> toldCarriedOn;
        QList<bool> ended;
        QObject::connect(&gate, &SessionGate::accessRefused,
                         [&](const QString&, bool carriedOn) { toldCarriedOn << carriedOn; });
        QObject::connect(&gate, &SessionGate::lateCallEnded, [&](bool done) { ended << done; });
        (row.held ? dsp->held : dsp->silent) = true;
        QElapsedTimer took;
        took.start();
        unsigned value = 0;
        const int status = row.write ? gate.writeWord(false, 2, 0x44) : gate.readWord(false, 2, &value);
        EXPECT_EQ(status, DorDebugBase::WordFailed);
        EXPECT_LT(took.elapsed(), 3000);
        EXPECT_EQ(gate.lastOutcome(), row.outcome);
        EXPECT_EQ(gate.refusal(), row.held ? chipwait::adapterInUse() : chipwait::simulatedChipSilent());
        ASSERT_TRUE(processEventsUntil([&] { return !toldCarriedOn.isEmpty(); }));
        EXPECT_EQ(toldCarriedOn.first(), row.outcome == SessionGate::Outcome::NotYetKnown);
        if (!row.held) {
            took.restart();
            EXPECT_EQ(gate.writeWord(false, 3, 1), DorDebugBase::WordFailed);
            EXPECT_LT(took.elapsed(), 100);
            EXPECT_EQ(gate.lastOutcome(), SessionGate::Outcome::NotDone);
        }

        dsp->silent = dsp->held = false;
        ASSERT_TRUE(processEventsUntil([&] { return gate.isIdle(); }));
        processEventsUntil([] { return false; }, 100);
        EXPECT_EQ(dsp->calls(), row.calls);
        EXPECT_EQ(ended, row.outcome == SessionGate::Outcome::NotYetKnown ? QList<bool>{true} : QList<bool>{});
        EXPECT_EQ(gate.writeWord(false, 2, 0x44), DorDebugBase::WordDone);
        EXPECT_EQ(gate.lastOutcome(), SessionGate::Outcome::Done);
    }
}

// A gate that goes while its goodbye is held up on a silent chip leaves the
// goodbye under way, counted, until it ended: a new session waits for it.
TEST_F(Gate, AGoodbyeHeldUpWhenTheGateGoesIsUnderWayUntilItEnds) {
    auto* dsp = new StallingDsp;
    StallingDsp::current = dsp;
    auto going = std::make_unique<SessionGate>(dsp);
    const int before = chipwait::UnderWay::count();
    dsp->silent = true;
    QElapsedTimer took;
    took.start();
    going.reset();
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(chipwait::UnderWay::count(), before + 2) << "the goodbye, and the back end it goes with";
    dsp->silent = false;
    ASSERT_TRUE(processEventsUntil([&] { return chipwait::UnderWay::count() == before; }));
    // The back end went on the window's thread once its goodbye ended.
    QPointer<DorDebugBase> left(dsp);
    EXPECT_TRUE(processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return left.isNull();
    }));
}

// What the back end prints during a call of the window arrives when the call
// returns, in its place.
TEST_F(Gate, PassesWhatTheBackEndPrintsOnInItsPlace) {
    struct Printing : ScriptedDsp {
        bool step() override {
            report(QStringLiteral("stepping"));
            return true;
        }
    };
    auto* printing = new Printing;
    SessionGate other(printing);
    QStringList lines;
    QObject::connect(&other, &DorDebugBase::print, [&](const QString& text) { lines << text; });
    EXPECT_TRUE(other.step());
    EXPECT_EQ(lines, QStringList{QStringLiteral("stepping\n")});
}

}  // namespace
