#include "dorvak/plugin/backend/sessiongate.h"

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/testing/eventwait.h"
#include "dorvak/plugin/backend/testing/scripteddsp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
