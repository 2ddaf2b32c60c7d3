/*
 * Tests DorBreakpoints against a scripted DSP whose memory map has PM RAM at 0000 and PM ROM at
 * E000, with source lines of main.asm tied to addresses. The fixture wires memory, source symbols
 * and the debugger into one DorBreakpoints. It collects every printed message and counts
 * breakpointsChanged signals; deliver() flushes posted events, so messages and most signals show
 * only after it is called. The cases cover recording without a back end and moving breakpoints to
 * lines with code. They also cover break words versus hardware slots, lending slots, refusals and
 * failures, temporary and data breakpoints, and listing without blocking while an installation
 * waits on the chip.
 */
#include "dorvak/plugin/breakpoints/dorbreakpoints.h"

#include "dorvak/plugin/backend/chipwait.h"

#include "dorvak/plugin/memory/dormemory.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/backend/testing/scripteddsp.h"
#include "morrow/shell/testing/widgettest.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

using State = DorDebugBase::DorState;

// RAM and ROM in program memory.
const char* const kMap = R"(<memorymap>
  <mapping name="PM RAM" side="pm" addr="0000" size="100" type="ram" tag="PM"/>
  <mapping name="PM ROM" side="pm" addr="E000" size="100" type="rom" tag="PM"/>
</memorymap>
)";

// main.asm has code on lines 10 to 14 and 23 (RAM), 40 to 44 (ROM) and 70
// (RAM); the other lines carry none.
struct Line {
    // Line number in main.asm that carries code.
    int line;
    // Program-memory address of that line: 0x10 to 0x14, 0x23 and 0x70 fall in PM RAM (0000, size
    // 100), 0xE000 to 0xE004 in PM ROM (E000, size 100).
    int address;
};
// The constructor adds each entry to the source symbols, so every line missing here, such as 20 or
// 45, has no code.
const Line kLines[] = {{10, 0x10},   {11, 0x11},   {12, 0x12},   {13, 0x13},   {14, 0x14},   {23, 0x23},
                       {40, 0xE000}, {41, 0xE001}, {42, 0xE002}, {43, 0xE003}, {44, 0xE004}, {70, 0x70}};

// Each test gets a fresh temporary folder, scripted DSP, memory, symbols and breakpoints.
class Breakpoints : public WidgetTest {
protected:
    // memory is declared before breakpoints, so it is already built when its address is handed
    // over here.
    Breakpoints() : breakpoints(&memory) {
        // The files must exist before readMemoryMap and setFolders below read the folder.
        testsupport::writeFile(dir / "main.asm", "; the program\n");
        testsupport::writeFile(dir / "dsp.map", kMap);
        // The memory gets its debugger before the map is read.
        memory.setDebugger(&dsp);
        memory.readMemoryMap(file("dsp.map"));
        for (const Line& l : kLines)
            sources.addLine(file("main.asm"), l.line, l.address, 1, true);
        sources.setFolders({folder().path()});
        breakpoints.setDirectory(folder());
        breakpoints.setSourceSymbols(&sources);
        breakpoints.setDebugger(&dsp);
        // Every message the breakpoints print in these tests must be serious; the text is kept so
        // tests compare it word for word.
        QObject::connect(&breakpoints, &BreakpointsBase::print, [this](const QString& text, bool serious) {
            EXPECT_TRUE(serious);
            printed << text;
        });
        // Counts breakpointsChanged signals; tests only compare the count after deliver().
        QObject::connect(&breakpoints, &BreakpointsBase::breakpointsChanged, [this] { ++changes; });
        // Register 0 serves as the program counter (the tests that set it to 0x12 step off the
        // breakpoint there); 0x80 matches no line in kLines.
        dsp.registers[0] = 0x80;  // away from every breakpoint
        // Each word gets a distinct value, 0x1000 plus its address, so a word put back can be
        // checked, e.g. pm[0x11] must read 0x1011.
        for (unsigned a = 0; a < 0x100; ++a)
            dsp.pm[a] = 0x1000 + a;
    }

    // Absolute path of a file in the temporary folder, as the breakpoints report it.
    QString file(const std::string& name) const { return QString::fromStdString((dir / name).string()); }
    QDir folder() const { return QDir(QString::fromStdString(dir.path().string())); }
    // Delivers what the breakpoints posted.
    void deliver() { QCoreApplication::sendPostedEvents(&breakpoints); }
    // One pair per entry: the line or address of its first location and its state.
    QList<QPair<int, int>> lines() {
        QList<QPair<int, int>> result;
        for (const BreakpointEntry& entry : breakpoints.breakpoints()) {
            // Fails the test whenever the state the breakpoints reached differs from the one asked
            // for.
            EXPECT_EQ(entry.actualState, entry.requestedState);
            result.append({entry.locations.value(0).second, entry.actualState});
        }
        return result;
    }
    // The log from now on.
    void startLog() {
        // The log is cleared under the DSP's lock, so the calls that follow are the only ones
        // seen.
        QMutexLocker locked(&dsp.lock);
        dsp.log.clear();
    }

    testsupport::TempDir dir;
    ScriptedDsp dsp;
    DorMemory memory;
    SourceSymbols sources;
    // Declared last, so it is destroyed first, while the memory, symbols and DSP it points at
    // still exist.
    DorBreakpoints breakpoints;
    QStringList printed;
    int changes = 0;
};

using Lines = QList<QPair<int, int>>;

// With no debugger a breakpoint is stored as asked, with no check against code and no move.
TEST_F(Breakpoints, AreRecordedAgainstTheProjectFolderWithoutABackEnd) {
    breakpoints.setDebugger(nullptr);
    EXPECT_EQ(breakpoints.setBreakpoint(QStringLiteral("main.asm"), 21, 1), 0);
    // A disassembler location is stored under the fixed name "disassembler:" with the address as
    // its line.
    EXPECT_EQ(breakpoints.setBreakpoint(QStringLiteral("DisAssembler:0x00000001:dsp"), 0x40, 2), 0);
    // Removing a breakpoint that is not there changes nothing.
    EXPECT_EQ(breakpoints.setBreakpoint(QStringLiteral("main.asm"), 30, 0), 0);
    const QList<BreakpointEntry> list = breakpoints.breakpoints();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].locations, (QList<QPair<QString, int>>{{file("main.asm"), 21}}));
    EXPECT_EQ(list[1].locations, (QList<QPair<QString, int>>{{QStringLiteral("disassembler:"), 0x40}}));
    // State 1 stays enabled and state 2 stays disabled, as requested.
    EXPECT_EQ(lines(), (Lines{{21, 1}, {0x40, 2}}));
    // Lines are only checked against the program while the DSP is there.
    deliver();
    // Three breakpointsChanged signals reach the counter after the posted events are delivered.
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(printed.isEmpty());
    // The absolute path names the same breakpoint as the relative "main.asm": changing and then
    // removing it leaves only the disassembler one.
    EXPECT_EQ(breakpoints.setBreakpoint(file("main.asm"), 21, 2), 0);
    EXPECT_EQ(breakpoints.setBreakpoint(file("main.asm"), 21, 0), 0);
    EXPECT_EQ(lines(), (Lines{{0x40, 2}}));
}

// One row of the move table: the requested line and state, the lines() expected afterwards and the
// one printed message, with an empty string for none.
struct MoveCase {
    const char* name;
    int line;
    int state;
    Lines after;
    const char* message;
};
// gtest prints a case by its name only.
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class BreakpointMoves : public Breakpoints, public testing::WithParamInterface<MoveCase> {};

// Sets one breakpoint from the row, checks where it ended at once, then checks the message after
// delivery.
TEST_P(BreakpointMoves, FollowTheCodeOfTheLines) {
    const MoveCase& c = GetParam();
    EXPECT_EQ(breakpoints.setBreakpoint(QStringLiteral("main.asm"), c.line, c.state), 0);
    EXPECT_EQ(lines(), c.after);
    deliver();
    EXPECT_EQ(printed, *c.message ? QStringList{QLatin1String(c.message)} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BreakpointMoves,
    testing::Values(MoveCase{"OnCode", 12, 1, {{12, 1}}, ""},
                    MoveCase{"ThreeLinesAboveCode",
                             20,
                             1,
                             {{23, 1}},
                             "Some of the breakpoints were not at valid code and have been moved\n"},
                    MoveCase{"DisabledAboveCodeIsEnabled",
                             20,
                             2,
                             {{23, 1}},
                             "Some of the breakpoints were not at valid code and have been moved\n"},
                    MoveCase{"CodeTwentyFourLinesOn",
                             46,
                             1,
                             {{70, 1}},
                             "Some of the breakpoints were not at valid code and have been moved\n"},
                    MoveCase{"NoCodeWithinTwentyFourLines",
                             45,
                             1,
                             {{45, 2}},
                             "Some of the breakpoints were not at valid code and have been disabled\n"},
                    MoveCase{"AlreadyDisabledWithoutCode", 45, 2, {{45, 2}}, ""}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(Breakpoints, AreNotCheckedWhileTheDspStandsAtADataBreakpoint) {
    dsp.setStates({DorDebugBase::StoppedAtDataBreakpoint});
    EXPECT_EQ(breakpoints.setBreakpoint(QStringLiteral("main.asm"), 45, 1), 0);
    EXPECT_EQ(lines(), (Lines{{45, 1}}));
    deliver();
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_GE(changes, 1);
}

TEST_F(Breakpoints, AreCheckedButRefusedWhenTheStateCannotBeRead) {
    dsp.failing << QStringLiteral("readState");
    EXPECT_EQ(breakpoints.setBreakpoint(QStringLiteral("main.asm"), 20, 1), 1);
    EXPECT_EQ(lines(), (Lines{{23, 1}}));
}

TEST_F(Breakpoints, PlantBreakInstructionsInRamAndUseTheSlotForRomOnARestrictedDsp) {
    dsp.restricted = true;
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 11, 1);
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 40, 1);
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(dsp.calls(), (QStringList{"write pm 0x11=0xe6f00000", "setBreakpoint 0xe000", "clearDataBreakpoint"}));
    EXPECT_TRUE(breakpoints.isBreakpointAt(0x11));
    EXPECT_TRUE(breakpoints.isHardwareBreakpointAt(0xE000));
    EXPECT_FALSE(breakpoints.isHardwareBreakpointAt(0x11));
    EXPECT_FALSE(breakpoints.isBreakpointAt(0x12));
    startLog();
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    // Removal writes back the word saved at installation, 0x1011, and frees the slot.
    EXPECT_EQ(dsp.calls(), (QStringList{"write pm 0x11=0x1011", "clearBreakpoint", "clearDataBreakpoint"}));
    EXPECT_EQ(dsp.pm[0x11], 0x1011u);
    EXPECT_FALSE(breakpoints.isBreakpointAt(0x11));
}

TEST_F(Breakpoints, TakeOneHardwareSlotEachAndDisableTheSurplus) {
    for (int line : {10, 11, 12, 13, 14})
        breakpoints.setBreakpoint(QStringLiteral("main.asm"), line, 1);
    deliver();
    const int before = changes;
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(dsp.calls(),
              (QStringList{"setBreakpoint 0x10", "setNumberedBreakpoint 1 0x11", "setNumberedBreakpoint 2 0x12",
                           "setNumberedBreakpoint 3 0x13", "clearDataBreakpoint"}));
    EXPECT_EQ(lines(), (Lines{{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 2}}));
    deliver();
    EXPECT_EQ(printed,
              QStringList{"A maximum of 4 hardware breakpoints can be enabled.\n1 breakpoints have been disabled.\n"});
    EXPECT_GE(changes, before + 2);
    startLog();
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    EXPECT_EQ(dsp.calls(), (QStringList{"clearBreakpoint", "clearNumberedBreakpoint 1", "clearNumberedBreakpoint 2",
                                        "clearNumberedBreakpoint 3", "clearDataBreakpoint"}));
}

// Run control borrows a slot for a moment while the breakpoints are in.
TEST_F(Breakpoints, LendTheSlotAtTheAddressAFreeOneOrSlotZeroToGiveBack) {
    // Describes a loan: the slot, "held" when the slot already holds that address, and the address
    // to put back when another breakpoint had the slot.
    auto lent = [&](unsigned address) {
        const HardwareSlotLoan loan = breakpoints.lendHardwareSlot(address);
        return QStringLiteral("slot %1%2%3")
            .arg(loan.slot)
            .arg(loan.held ? QStringLiteral(" held") : QString())
            .arg(loan.restoreAddress ? QStringLiteral(" back to 0x%1").arg(*loan.restoreAddress, 0, 16) : QString());
    };
    // Nothing installed: slot 0 is free.
    EXPECT_EQ(lent(0x50), "slot 0");  // nothing installed
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 10, 1);
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 11, 1);
    ASSERT_TRUE(breakpoints.installBreakpoints());
    // 0x10 and 0x11 are in slots 0 and 1, so a fresh address gets free slot 2, and 0x11 is found
    // already held in slot 1.
    EXPECT_EQ(lent(0x50), "slot 2");
    EXPECT_EQ(lent(0x11), "slot 1 held");
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    for (int line : {12, 13})
        breakpoints.setBreakpoint(QStringLiteral("main.asm"), line, 1);
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(lent(0x50), "slot 0 back to 0x10");
    EXPECT_EQ(lent(0x13), "slot 3 held");
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    // A restricted DSP has the single slot only; break words take no slot.
    dsp.restricted = true;
    for (int line : {10, 11, 12, 13})
        breakpoints.setBreakpoint(QStringLiteral("main.asm"), line, 0);
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(lent(0x50), "slot 0");
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 40, 1);
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(lent(0x50), "slot 0 back to 0xe000");
    EXPECT_EQ(lent(0xE000), "slot 0 held");
}

// The DSP does not keep writes at 0x12 although the map calls it RAM: installation fails and the
// address is printed with four hex digits.
TEST_F(Breakpoints, SayWhenTheMemoryDoesNotKeepTheBreakInstruction) {
    dsp.restricted = true;
    dsp.romProgram << 0x12;  // the map says RAM
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    EXPECT_FALSE(breakpoints.installBreakpoints());
    deliver();
    EXPECT_EQ(printed, QStringList{"Failed to install breakpoint at address 0x0012, is this really RAM?\n"});
}

// 0x12 stops keeping writes after planting, so removal reads back the break word instead of the
// saved 0x1012 and fails.
TEST_F(Breakpoints, SayWhenAPlantedWordDoesNotComeBack) {
    dsp.restricted = true;
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    ASSERT_TRUE(breakpoints.installBreakpoints());
    dsp.romProgram << 0x12;
    startLog();
    EXPECT_FALSE(breakpoints.removeBreakpoints());
    deliver();
    EXPECT_EQ(printed, QStringList{"Failed to remove breakpoint at address 0x0012 (expected 0x00001012 got "
                                   "0xE6F00000), is this really RAM?\n"});
    // The list is emptied all the same, and the data breakpoint left alone.
    EXPECT_FALSE(breakpoints.isBreakpointAt(0x12));
    // The failed removal ends before the data breakpoint step.
    EXPECT_FALSE(dsp.calls().contains("clearDataBreakpoint"));
}

// With the program counter on the breakpoint at 0x12, the DSP steps off first, then 0x12 is
// planted, and 0x11 is planted again.
TEST_F(Breakpoints, InstallTheOneAtTheProgramCounterLastAfterSteppingOffIt) {
    dsp.restricted = true;
    dsp.registers[0] = 0x12;
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 11, 1);
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(dsp.calls(), (QStringList{"write pm 0x11=0xe6f00000", "step", "write pm 0x12=0xe6f00000",
                                        "write pm 0x11=0xe6f00000", "clearDataBreakpoint"}));
    // Planted twice, the word at 0x11 still goes back as the program had it.
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    // Removal puts back the words from the first planting, not the break word read at the second.
    EXPECT_EQ(dsp.pm[0x11], 0x1011u);
    EXPECT_EQ(dsp.pm[0x12], 0x1012u);
}

// Stepping leaves the PC at 0x12, so the hardware breakpoint there runs the DSP until it stops on
// it. The slot is then cleared and the break word written.
TEST_F(Breakpoints, LeaveALoopOfOneInstructionOnTheHardwareBreakpoint) {
    dsp.restricted = true;
    dsp.registers[0] = 0x12;
    dsp.onStep = [](ScriptedDsp&) {};  // the PC stays
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    // The first state is the installation's check of the lines.
    dsp.setStates({DorDebugBase::Stopped, DorDebugBase::Running, DorDebugBase::StoppedAtBreakpoint});
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(dsp.calls(), (QStringList{"step", "setBreakpoint 0x12", "run", "stop", "clearBreakpoint",
                                        "write pm 0x12=0xe6f00000", "clearDataBreakpoint"}));
}

// A temporary breakpoint is refused while breakpoints are installed, with a message without a
// trailing newline; after removal it is accepted.
TEST_F(Breakpoints, RefuseATemporaryBreakpointWhileInstalled) {
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_FALSE(breakpoints.setTemporaryBreakpoint(file("main.asm"), 12));
    deliver();
    EXPECT_EQ(printed, QStringList{"Internal error: cannot set temporary breakpoint when breakpoints are installed"});
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    EXPECT_TRUE(breakpoints.setTemporaryBreakpoint(file("main.asm"), 12));
}

TEST_F(Breakpoints, PlantATemporaryBreakpointOnceOnALineThatHasOne) {
    dsp.restricted = true;
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    // A temporary breakpoint goes to the first line with code within four
    // lines; from line 16 none is within reach.
    ASSERT_TRUE(breakpoints.setTemporaryBreakpoint(file("main.asm"), 16));
    EXPECT_FALSE(breakpoints.installBreakpoints());
    deliver();
    EXPECT_EQ(printed, QStringList{"No valid code at line 16\n"});
    ASSERT_TRUE(breakpoints.setTemporaryBreakpoint(file("main.asm"), 12));
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    EXPECT_EQ(dsp.calls(), (QStringList{"write pm 0x12=0xe6f00000", "clearDataBreakpoint"}));
}

TEST_F(Breakpoints, ClearTheSlotOfATemporaryBreakpointAtAnAddress) {
    dsp.restricted = true;
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 40, 1);  // ROM: slot 0
    ASSERT_TRUE(breakpoints.setTemporaryBreakpointAt(0x13));
    startLog();
    // One slot, taken: the temporary breakpoint is never disabled.
    EXPECT_FALSE(breakpoints.installBreakpoints());
    deliver();
    EXPECT_EQ(printed, QStringList{"Too many breakpoints need the breakpoint hardware, disable some and try again\n"});
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 40, 0);
    breakpoints.clearTemporaryBreakpoint();
    ASSERT_TRUE(breakpoints.setTemporaryBreakpointAt(0x13));
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    // Once the slot is free the temporary breakpoint uses it, and the word at 0x13 is never
    // written.
    EXPECT_TRUE(breakpoints.isHardwareBreakpointAt(0x13));
    EXPECT_EQ(dsp.pm[0x13], 0x1013u);
    // Run control forgets it while the DSP runs; the slot is still cleared.
    breakpoints.clearTemporaryBreakpoint();
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    EXPECT_EQ(dsp.calls(),
              (QStringList{"setBreakpoint 0x13", "clearDataBreakpoint", "clearBreakpoint", "clearDataBreakpoint"}));
}

// The break word already at 0x11 is not saved, so it is never written back. The failure at 0x13
// stops installation before 0x14, so only 0x12 is restored.
TEST_F(Breakpoints, NeverWriteBackAWordTheyDidNotSave) {
    dsp.restricted = true;
    // A break instruction left behind by an earlier connection.
    dsp.pm[0x11] = BreakpointsBase::kBreakWord;
    // 0x13 cannot be written: the installation stops there, before 0x14.
    dsp.failingProgram << 0x13;
    for (int line : {11, 12, 13, 14})
        breakpoints.setBreakpoint(QStringLiteral("main.asm"), line, 1);
    EXPECT_FALSE(breakpoints.installBreakpoints());
    startLog();
    EXPECT_TRUE(breakpoints.removeBreakpoints());
    EXPECT_EQ(dsp.calls(), (QStringList{"write pm 0x12=0x1012", "clearDataBreakpoint"}));
    EXPECT_EQ(dsp.pm[0x11], BreakpointsBase::kBreakWord);
    EXPECT_EQ(dsp.pm[0x14], 0x1014u);
}

// A second installation without removal still leaves the original 0x1012 to be written back, not
// the planted word.
TEST_F(Breakpoints, PutBackWhatAnInstallationNeverRemovedBeforeInstallingAgain) {
    dsp.restricted = true;
    breakpoints.setBreakpoint(QStringLiteral("main.asm"), 12, 1);
    ASSERT_TRUE(breakpoints.installBreakpoints());
    ASSERT_TRUE(breakpoints.installBreakpoints());
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    EXPECT_EQ(dsp.pm[0x12], 0x1012u);
}

// The data breakpoint is read back through out-parameters, and null pointers are accepted;
// DataWrite reads back as kind 1.
TEST_F(Breakpoints, SendTheDataBreakpointWithEveryInstallation) {
    breakpoints.setDataBreakpoint(true, DorBreakpoints::DataWrite, 0x8010);
    bool enabled = false;
    int kind = -1;
    unsigned address = 0;
    breakpoints.dataBreakpoint(&enabled, &kind, &address);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(address, 0x8010u);
    breakpoints.dataBreakpoint(nullptr, nullptr, nullptr);
    startLog();
    ASSERT_TRUE(breakpoints.installBreakpoints());
    ASSERT_TRUE(breakpoints.removeBreakpoints());
    // The data breakpoint goes out with the installation and is cleared with the removal.
    EXPECT_EQ(dsp.calls(), (QStringList{"setDataBreakpoint 0x8010 1", "clearDataBreakpoint"}));
    // A DSP that refuses it does not run without it.
    dsp.failing << QStringLiteral("setDataBreakpoint");
    // If the DSP refuses the data breakpoint, the installation fails.
    EXPECT_FALSE(breakpoints.installBreakpoints());
    deliver();
    EXPECT_EQ(printed, QStringList{"Could not set the data breakpoint.\n"});
}

// A DSP whose memory falls silent for a while: a read waits for it as a
// call to a silent chip does (noted as a wait for the chip's answer).
class SilentForAWhile : public ScriptedDsp {
public:
    // Milliseconds the next read stays silent; exchange(0) makes it a single delay.
    std::atomic<int> silentMs{0};
    // True only while a read sleeps, so the test can tell that the worker is waiting on the chip.
    std::atomic<bool> waiting{false};
    int readWord(bool programMemory, unsigned address, unsigned* value) override {
        if (const int ms = silentMs.exchange(0); ms > 0) {
            // The Call object marks the wait as a simulated chip's for the length of the sleep.
            chipwait::Call call(chipwait::Carrier::SimulatedChip);
            waiting = true;
            QThread::msleep(static_cast<unsigned long>(ms));
            waiting = false;
        }
        return ScriptedDsp::readWord(programMemory, address, value);
    }
};

// While run control's worker installs the breakpoints and the chip keeps it
// waiting, the window lists them at once, and a change returns within a
// second or so, unmade, saying why on the "Debug" page.
TEST_F(Breakpoints, ListAtOnceAndRefuseAChangeWhileAnInstallationWaitsOnTheChip) {
    // Set up like the fixture's DSP: restricted, PC away from every breakpoint, distinct program
    // words.
    SilentForAWhile silent;
    silent.restricted = true;  // break instructions, read before they are planted
    silent.registers[0] = 0x80;
    for (unsigned a = 0; a < 0x100; ++a)
        silent.pm[a] = 0x1000 + a;
    breakpoints.setDebugger(&silent);
    ASSERT_EQ(breakpoints.setBreakpoint(file("main.asm"), 10, BreakpointsBase::Enabled), 0);
    deliver();
    printed.clear();
    // The next read, the installation's read before planting, will stay silent for 4 seconds.
    silent.silentMs = 4000;
    std::thread worker([&] { breakpoints.installBreakpoints(); });
    // The test goes on only once the worker is inside the silent read.
    ASSERT_TRUE(testsupport::waitUntil([&] { return silent.waiting.load(); }));
    QElapsedTimer took;
    took.start();
    // Listing takes under half a second while the installation is still blocked.
    EXPECT_EQ(lines(), (QList<QPair<int, int>>{{10, BreakpointsBase::Enabled}}));
    EXPECT_LT(took.elapsed(), 500);
    took.restart();
    // The change returns 1 in under 3 seconds, before the 4 second silence ends, and is not made.
    EXPECT_EQ(breakpoints.setBreakpoint(file("main.asm"), 11, BreakpointsBase::Enabled), 1);
    EXPECT_LT(took.elapsed(), 3000);
    worker.join();
    deliver();
    EXPECT_TRUE(
        printed.contains(QStringLiteral("The breakpoints cannot change now: The simulated chip does not answer\n")))
        << printed.join('|').toStdString();
    EXPECT_EQ(lines(), (QList<QPair<int, int>>{{10, BreakpointsBase::Enabled}}));
    // Removes the planted word and points the breakpoints back at the fixture's DSP, so they hold
    // no pointer to silent once it goes out of scope.
    breakpoints.removeBreakpoints();
    breakpoints.setDebugger(&dsp);
}

// Reading register 0 fails, so installation stops with a message about the program counter.
TEST_F(Breakpoints, FailWithoutTheProgramCounter) {
    dsp.failingRegisters << 0;
    EXPECT_FALSE(breakpoints.installBreakpoints());
    deliver();
    EXPECT_EQ(printed, QStringList{"Failed to read program counter when installing breakpoints\n"});
    // Nothing is connected: nothing can be taken out.
    dsp.close();
    // A closed DSP cannot have breakpoints removed.
    EXPECT_FALSE(breakpoints.removeBreakpoints());
}

}  // namespace
