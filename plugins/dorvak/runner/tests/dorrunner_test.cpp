#include "dorvak/plugin/runner/dorrunner.h"

#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/runner/runbreakpoints.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/testing/eventwait.h"
#include "dorvak/plugin/backend/testing/scripteddsp.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using State = DorDebugBase::DorState;

// Every message Qt's logging writes (to standard error, unless a handler
// takes it) while it lives, from any thread.
class QtMessages {
public:
    QtMessages() : previous_(qInstallMessageHandler(&QtMessages::record)) { list().clear(); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    QStringList messages() const {
        QMutexLocker locked(&mutex());
        return list();
    }

private:
    static QStringList& list() {
        static QStringList messages;
        return messages;
    }
    static QMutex& mutex() {
        static QMutex lock;
        return lock;
    }
    static void record(QtMsgType, const QMessageLogContext&, const QString& message) {
        QMutexLocker locked(&mutex());
        list() << message;
    }
    QtMessageHandler previous_;
};

// The breakpoint list as run control sees it: planted breakpoints at fixed
// addresses, the temporary one, and a log shared with the DSP's.
class FakeBreakpoints : public RunBreakpoints {
public:
    explicit FakeBreakpoints(ScriptedDsp* dsp) : dsp_(dsp) {}
    QSet<unsigned> at;
    unsigned dataAddress = 0;
    HardwareSlotLoan loan;  // what every address is lent

    bool installBreakpoints() override { return note("install"); }
    bool removeBreakpoints() override { return note("remove"); }
    bool isBreakpointAt(unsigned address) override {
        QMutexLocker locked(&dsp_->lock);
        return at.contains(address) || (temporary_ && *temporary_ == address);
    }
    bool setTemporaryBreakpoint(const QString& file, int line) override {
        return note(QStringLiteral("temporary %1:%2").arg(file).arg(line));
    }
    bool setTemporaryBreakpointAt(unsigned address) override {
        temporary_ = address;
        return note(QStringLiteral("temporary 0x%1").arg(address, 0, 16));
    }
    void clearTemporaryBreakpoint() override {
        temporary_.reset();
        note("forget temporary");
    }
    void dataBreakpoint(bool* enabled, int* kind, unsigned* address) override {
        if (enabled)
            *enabled = true;
        if (kind)
            *kind = 0;
        if (address)
            *address = dataAddress;
    }
    HardwareSlotLoan lendHardwareSlot(unsigned) override { return loan; }

private:
    bool note(const QString& what) {
        QMutexLocker locked(&dsp_->lock);
        dsp_->log << what;
        return true;
    }
    ScriptedDsp* dsp_;
    std::optional<unsigned> temporary_;
};

class RunControl : public testing::Test {
protected:
    RunControl() {
        static int argc = 1;
        static char name[] = "runner_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        runner.setDebugger(&dsp);
        QObject::connect(&runner, &DorRunner::dorStateChanged, [this](State state) { states << int(state); });
        QObject::connect(&runner, &RunnerBase::print, [this](const QString& text, bool) { printed << text; });
        dsp.registers[0] = 0x10;
    }
    ~RunControl() override { runner.stopThread(false); }

    // Lets the command finish and the monitor report the DSP stopped.
    void settle() {
        ASSERT_TRUE(
            processEventsUntil([&] { return dsp.stateReads > 0 && !states.isEmpty() && dsp.states.size() <= 1; }));
        const int reads = dsp.stateReads;
        ASSERT_TRUE(processEventsUntil([&] { return dsp.stateReads > reads; }));  // one monitoring pass more
        runner.stopThread(false);
    }
    QStringList calls() const { return dsp.calls(); }
    int steps() const { return int(dsp.calls().count(QStringLiteral("step"))); }

    std::unique_ptr<QCoreApplication> app_;
    ScriptedDsp dsp;
    FakeBreakpoints breakpoints{&dsp};
    SourceSymbols lines;
    DorMemory memory;
    DorRunner runner{&breakpoints, &lines, &memory};
    QList<int> states;
    QStringList printed;
};

TEST_F(RunControl, MonitoringReportsTheFirstStateAndEachChange) {
    dsp.states = {State::Running, State::Running, State::Stopped};
    runner.monitor();
    settle();
    EXPECT_EQ(states, QList<int>({5, 6}));
}

TEST_F(RunControl, AStopOnAPlantedBreakpointIsReportedAsABreakpointStop) {
    breakpoints.at.insert(0x10);
    dsp.states = {State::Running, State::Stopped};
    runner.monitor();
    settle();
    EXPECT_EQ(states, QList<int>({5, 1}));
    EXPECT_TRUE(calls().contains("stop"));
    EXPECT_TRUE(calls().contains("remove"));
}

TEST_F(RunControl, AnUnreadableStateKeepsTheLastKnownAndReportsTheLostLink) {
    dsp.states = {State::Running};
    runner.monitor();
    ASSERT_TRUE(processEventsUntil([&] { return states == QList<int>{5}; }));
    {
        QMutexLocker locked(&dsp.lock);
        dsp.failing.insert(QStringLiteral("readState"));
    }
    const int reads = dsp.stateReads;
    ASSERT_TRUE(processEventsUntil([&] { return dsp.stateReads > reads + 1 && !printed.isEmpty(); }));
    runner.stopThread(false);
    EXPECT_EQ(states, QList<int>{5});  // never "Stopped"
    EXPECT_EQ(printed, QStringList{"The DSP's state cannot be read: the connection to it has been lost.\n"});
}

// The DSP keeps its data-breakpoint flag until it runs or steps again: the
// stop is told once, with its bank, and reported as the stop it is (the
// IDE shows no stop of state 4), also when a breakpoint is planted where it
// stopped.
TEST_F(RunControl, ADataBreakpointStopIsToldWithItsBankAndReportedOnceAsAStop) {
    const struct {
        const char* name;
        bool breakpointAtPc;
        int reported;
    } cases[] = {{"elsewhere", false, State::Stopped}, {"at a breakpoint", true, State::StoppedAtBreakpoint}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        printed.clear();
        breakpoints.at.clear();
        if (c.breakpointAtPc)
            breakpoints.at.insert(0x10);
        breakpoints.dataAddress = 0x8010;
        dsp.states = {State::Running, State::StoppedAtDataBreakpoint};
        runner.monitor();
        ASSERT_TRUE(processEventsUntil([&] { return states.size() == 2; }));
        const int reads = dsp.stateReads;
        ASSERT_TRUE(processEventsUntil([&] { return dsp.stateReads > reads + 2; }));  // passes more
        runner.stopThread(false);
        EXPECT_EQ(states, QList<int>({State::Running, c.reported}));
        EXPECT_EQ(printed, QStringList{"Stopped at data breakpoint at address 0x8010 of DM2\n"});
        EXPECT_TRUE(calls().contains("stop"));
    }
}

// The DSP keeps its data-breakpoint flag while it stays where the data
// breakpoint stopped it: a pause there, or a run command that was refused,
// leaves it there, and the Debug page does not say again that it stopped at
// the data breakpoint; a run that meets the data breakpoint again does.
TEST_F(RunControl, ADataBreakpointStopIsToldAgainOnlyAfterTheDspRanAgain) {
    breakpoints.dataAddress = 0x0002;
    dsp.states = {State::StoppedAtDataBreakpoint};
    runner.monitor();
    ASSERT_TRUE(processEventsUntil([&] { return printed.size() == 1; }));
    const QString told = QStringLiteral("Stopped at data breakpoint at address 0x0002 of DM1\n");
    const struct {
        const char* name;
        std::function<void()> command;
        bool toldAgain;
    } cases[] = {{"pause", [&] { runner.pause(); }, false},
                 {"a refused go", [&] { runner.commandRefused("go"); }, false},
                 {"go", [&] { runner.go(); }, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        c.command();
        const int reads = dsp.stateReads;
        ASSERT_TRUE(processEventsUntil([&] { return dsp.stateReads > reads + 2; }));
        processEventsUntil([] { return false; }, 20);
        EXPECT_EQ(printed.count(told), c.toldAgain ? 1 : 0) << printed.join(QString()).toStdString();
    }
    runner.stopThread(false);
}

// A run command that was refused did nothing, but the IDE showed the DSP
// running as it gave it: the IDE hears at once that the state is unknown,
// and the monitor reports the state it reads next although it did not
// change.  A refused pause (or any command that does not run the DSP)
// changes nothing the IDE shows.
TEST_F(RunControl, ARefusedRunCommandIsAnsweredWithTheStateReadNext) {
    const struct {
        const char* command;
        bool unknown;
    } cases[] = {{"go", true},     {"goTo", true},  {"stepInto", true}, {"stepOver", true},
                 {"pause", false}, {"stop", false}, {"reset", false},   {"interrupt", false}};
    int unknownTold = 0;
    QObject::connect(&runner, &RunnerBase::stateNotYetKnown, [&] { ++unknownTold; });
    dsp.states = {State::Stopped};
    runner.monitor();
    ASSERT_TRUE(processEventsUntil([&] { return states == QList<int>{State::Stopped}; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        states.clear();
        unknownTold = 0;
        runner.commandRefused(c.command);
        EXPECT_EQ(unknownTold, c.unknown ? 1 : 0);
        const int reads = dsp.stateReads;
        ASSERT_TRUE(processEventsUntil([&] { return dsp.stateReads > reads + 2; }));
        processEventsUntil([] { return false; }, 20);
        EXPECT_EQ(states, c.unknown ? QList<int>{State::Stopped} : QList<int>{});
    }
    runner.stopThread(false);
}

// A DSP behind an adapter another program holds: a run command's first
// state read is refused as a lock not had in time refuses it, and every
// call of the access after it too; the monitor's reads wait for the lock
// (as long as it takes) until the other program lets go.
class LockedOutDsp : public ScriptedDsp {
public:
    std::atomic<bool> held{true};
    bool readState(DorState* state) override {
        chipwait::Access* access = chipwait::Access::current();
        *state = Stopped;
        if (access && access->givenUp())
            return false;
        if (access && access->bounded()) {
            access->giveUp(chipwait::adapterInUse());
            return false;
        }
        while (held)
            QThread::msleep(10);
        return ScriptedDsp::readState(state);
    }
};

// A run command refused since another program holds the adapter returns as
// soon as it is refused: the monitor that watches the DSP again after it
// waits for the lock on its own, the window does not wait for its first
// word, and once the adapter is free the DSP is reported stopped where it
// was.
TEST_F(RunControl, ARunCommandRefusedByAnotherProgramsLockDoesNotHoldTheWindowForTheMonitor) {
    LockedOutDsp dsp;
    FakeBreakpoints breakpoints{&dsp};
    DorRunner runner{&breakpoints, &lines, &memory};
    runner.setDebugger(&dsp);
    QList<int> states;
    QObject::connect(&runner, &DorRunner::dorStateChanged, [&](State state) { states << int(state); });
    QObject::connect(&runner, &RunnerBase::print, [&](const QString& text, bool) { printed << text; });
    QElapsedTimer took;
    took.start();
    runner.go();
    EXPECT_LT(took.elapsed(), chipwait::kBound.count());
    EXPECT_EQ(printed, QStringList{"go() failed: The adapter is in use by another program\n"});
    dsp.held = false;
    EXPECT_TRUE(processEventsUntil([&] { return states.contains(State::Stopped); }));
    runner.stopThread(false);
}

TEST_F(RunControl, ABreakFlagWhileRunningStopsOnTheBreakWordUnderThePc) {
    dsp.pm[0x10] = 0xE6F00000;
    dsp.states = {State::BreakpointRunning, State::StoppedAtBreakpoint};
    runner.monitor();
    settle();
    EXPECT_TRUE(calls().contains("setBreakpoint 0x10"));
}

TEST_F(RunControl, CommandsWhileTheDspRunsOnlyMonitor) {
    dsp.states = {State::Running};
    runner.go();
    ASSERT_TRUE(processEventsUntil([&] { return printed.size() == 1 && !states.isEmpty(); }));
    runner.stepOver(QStringLiteral("/a.asm"), 3);
    ASSERT_TRUE(processEventsUntil([&] { return printed.size() == 2; }));
    runner.stopThread(false);
    EXPECT_EQ(printed, QStringList({"Processor is already running.\n", "Processor is running.\n"}));
    EXPECT_FALSE(calls().contains("run"));
    EXPECT_FALSE(calls().contains("step"));
}

TEST_F(RunControl, GoPlantsTheBreakpointsAndRuns) {
    dsp.pm[0x10] = 0x01000000;
    dsp.states = {State::Stopped, State::Running, State::Stopped};
    runner.go();
    settle();
    const QStringList log = calls();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(0, 3), QStringList({"install", "stepGuard 0", "run"}));
}

TEST_F(RunControl, GoToSetsTheTemporaryBreakpointFirst) {
    dsp.states = {State::Stopped, State::Stopped, State::Running, State::Stopped};
    runner.goTo(QStringLiteral("/p/a.asm"), 7);
    settle();
    EXPECT_EQ(calls().mid(0, 2), QStringList({"temporary /p/a.asm:7", "install"}));
}

struct StepOffCase {
    const char* name;
    unsigned pc;
    unsigned loopCounter;
    bool afterGo;
    unsigned next;  // where the unnumbered breakpoint goes
};

void PrintTo(const StepOffCase& c, std::ostream* out) { *out << c.name; }

class SteppingOffABreakWord : public RunControl, public testing::WithParamInterface<StepOffCase> {};

// The loop runs from 0x20 to 0x2F (its last instruction 0x2F).
TEST_P(SteppingOffABreakWord, GoesToTheNextInstructionOrRoundTheLoop) {
    const StepOffCase& c = GetParam();
    dsp.registers[0] = c.pc;
    dsp.registers[15] = c.loopCounter;
    dsp.pm[c.pc] = 0xE6F00000;
    dsp.loopStart = 0x20;
    dsp.loopEnd = 0x30;
    dsp.states = {State::Stopped, State::Running, State::Stopped, State::Running, State::Stopped};
    if (c.afterGo)
        runner.go();
    else
        runner.stepInto(QString(), 0);
    settle();
    const QStringList log = calls();
    const QString nop = QStringLiteral("write pm 0x%1=0x3000000").arg(c.pc, 0, 16);
    const int at = int(log.indexOf(nop));
    ASSERT_GE(at, 0) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.mid(at, 7),
              QStringList({nop, "step", QStringLiteral("setBreakpoint 0x%1").arg(c.next, 0, 16), "run", "stop",
                           "clearBreakpoint", QStringLiteral("write pm 0x%1=0xe6f00000").arg(c.pc, 0, 16)}));
    if (c.afterGo) {  // then the PC moved on is written back and the DSP runs
        EXPECT_EQ(log.mid(at + 7, 2),
                  QStringList({QStringLiteral("writeRegister 0=0x%1").arg(c.pc + 1, 0, 16), "run"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Dorvak, SteppingOffABreakWord,
                         testing::Values(StepOffCase{"GoOutsideALoop", 0x10, 5, true, 0x11},
                                         StepOffCase{"GoAtTheLoopEndGoesRound", 0x2F, 2, true, 0x20},
                                         StepOffCase{"GoAtTheLoopEndOnItsLastRoundLeaves", 0x2F, 1, true, 0x30},
                                         StepOffCase{"StepAtTheLoopEndOnItsLastRoundGoesRound", 0x2F, 1, false, 0x20}),
                         [](const testing::TestParamInfo<StepOffCase>& info) { return std::string(info.param.name); });

struct SlotLoanCase {
    const char* name;
    HardwareSlotLoan loan;
    QStringList calls;  // between the step and the break word written back
};

void PrintTo(const SlotLoanCase& c, std::ostream* out) { *out << c.name; }

class SteppingOffInALentSlot : public RunControl, public testing::WithParamInterface<SlotLoanCase> {};

// Run off a break word at 0x10 while the user's breakpoints are installed:
// the stop at 0x11 takes the slot they lend and leaves it as it was.
TEST_P(SteppingOffInALentSlot, LeavesTheInstalledBreakpointsAsTheyWere) {
    const SlotLoanCase& c = GetParam();
    breakpoints.loan = c.loan;
    dsp.pm[0x10] = 0xE6F00000;
    dsp.states = {State::Stopped, State::Running, State::Stopped};
    runner.go();
    settle();
    const QStringList log = calls();
    const int at = int(log.indexOf("write pm 0x10=0x3000000"));
    ASSERT_GE(at, 0) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.mid(at + 2, c.calls.size() + 1), c.calls + QStringList{"write pm 0x10=0xe6f00000"})
        << log.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Dorvak, SteppingOffInALentSlot,
    testing::Values(SlotLoanCase{"AFreeSingleSlot", {}, {"setBreakpoint 0x11", "run", "stop", "clearBreakpoint"}},
                    SlotLoanCase{"AFreeNumberedSlot",
                                 {2, false, std::nullopt},
                                 {"setNumberedBreakpoint 2 0x11", "run", "stop", "clearNumberedBreakpoint 2"}},
                    SlotLoanCase{"TheSlotOfABreakpointThere", {1, true, std::nullopt}, {"run", "stop"}},
                    SlotLoanCase{"ATakenSlotGivenBack",
                                 {0, false, 0x40},
                                 {"setBreakpoint 0x11", "run", "stop", "setBreakpoint 0x40"}}),
    [](const testing::TestParamInfo<SlotLoanCase>& info) { return std::string(info.param.name); });

TEST_F(RunControl, ABreakWordInRomCannotBeSteppedOffAndGoDoesNotRun) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "rom.map",
                           R"(<m><mapping name="r" side="pm" addr="0" size="100" type="rom" tag="PM"/></m>)");
    ASSERT_TRUE(memory.readMemoryMap(QString::fromStdString((dir / "rom.map").string())));
    dsp.pm[0x10] = 0xE6F00000;
    runner.go();
    settle();
    EXPECT_FALSE(calls().contains("run"));
    EXPECT_FALSE(calls().contains("write pm 0x10=0x3000000"));
}

TEST_F(RunControl, StepIntoAOneInstructionLoopStopsAfterThreeSteps) {
    dsp.onStep = [](ScriptedDsp&) {};  // the PC stays
    runner.stepInto(QString(), 0);
    settle();
    EXPECT_EQ(steps(), 3);
    EXPECT_EQ(states.first(), 5);
}

TEST_F(RunControl, StepIntoEndsWhenTheLoopCounterDropsByOne) {
    dsp.pm[0x0F] = 0xE5F00010;  // the loop instruction before the PC
    dsp.registers[15] = 4;
    dsp.onStep = [](ScriptedDsp& d) { --d.registers[15]; };
    runner.stepInto(QString(), 0);
    settle();
    EXPECT_EQ(steps(), 1);
}

// Source lines of /p/a.asm: line 3 at 0x10..0x12, line 4 at 0x13.
class SteppingOver : public RunControl {
protected:
    SteppingOver() {
        for (int a = 0x10; a <= 0x12; ++a)
            lines.addLine(file, 3, a, 1, false);
        lines.addLine(file, 4, 0x13, 1, false);
        dsp.states = {State::Stopped};
    }
    const QString file = QStringLiteral("/p/a.asm");
};

TEST_F(SteppingOver, StepsUntilThePcLeavesTheLineAndReportsABreakpointStopOnce) {
    runner.stepOver(file, 3);
    settle();
    EXPECT_EQ(dsp.reg(0), 0x13u);
    EXPECT_EQ(steps(), 3);
    EXPECT_EQ(states, QList<int>({5, 1}));  // the monitor does not report the stop again
}

TEST_F(SteppingOver, ACallReturningIntoTheLineRunsToItsReturnAndTheStepGoesOn) {
    dsp.pm[0x10] = 0xE0000040;  // call 0x40
    dsp.onRun = [](ScriptedDsp& d) { d.registers[0] = 0x11; };  // the call returns
    dsp.states = {State::Stopped, State::Running, State::StoppedAtBreakpoint, State::Stopped};
    runner.stepOver(file, 3);
    settle();
    const QStringList log = calls();
    EXPECT_EQ(log.mid(0, 4), QStringList({"temporary 0x11", "install", "forget temporary", "run"}));
    EXPECT_EQ(dsp.reg(0), 0x13u);
    EXPECT_EQ(states.last(), 1);
}

TEST_F(SteppingOver, ACallReturningPastTheLineEndsTheStepWithoutABreakpointStop) {
    dsp.registers[0] = 0x12;
    dsp.pm[0x12] = 0xE0000040;
    dsp.onRun = [](ScriptedDsp& d) { d.registers[0] = 0x13; };
    dsp.states = {State::Stopped, State::Running, State::StoppedAtBreakpoint, State::Stopped};
    runner.stepOver(file, 3);
    settle();
    EXPECT_FALSE(states.contains(1));
    EXPECT_EQ(steps(), 0);
}

// Over a link that has gone (the back end closed it when the chip fell
// silent) the step, and the monitoring after it, end at once telling that
// the link is lost; run control writes nothing of its own to the output.
TEST_F(SteppingOver, OnALinkThatHasGoneTheStepEndsAtOnceWithoutATrace) {
    dsp.opened = false;
    dsp.failing.insert(QStringLiteral("readState"));
    QtMessages output;
    runner.stepOver(file, 3);
    ASSERT_TRUE(processEventsUntil([&] { return !printed.isEmpty(); }));
    runner.stopThread(false);
    EXPECT_EQ(printed, QStringList{"The DSP's state cannot be read: the connection to it has been lost.\n"});
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(output.messages(), QStringList());
}

// A step that a failing call cut short (the chip's link went in the middle
// of it) is no stop at a breakpoint: the monitor reports the state the DSP
// is in, or that it cannot be read.
TEST_F(SteppingOver, AStepThatFailsPartWayIsNoBreakpointStop) {
    dsp.failing.insert(QStringLiteral("step"));
    runner.stepOver(file, 3);
    settle();
    EXPECT_EQ(states, QList<int>({5, 6}));
}

TEST_F(SteppingOver, ALineLongerThan99AddressesEndsAfterOneInstruction) {
    for (int a = 0x14; a <= 0x80; ++a)
        lines.addLine(file, 4, a, 1, false);
    dsp.registers[0] = 0x13;
    runner.stepOver(file, 4);
    settle();
    EXPECT_EQ(dsp.reg(0), 0x14u);
    EXPECT_EQ(steps(), 1);
}

}  // namespace
