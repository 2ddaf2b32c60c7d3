// The debugger types over the test execution environment: the Debugger's
// commands and switches, the processors collection, a Processor's run
// control, breakpoints, symbols and events, and its memory, registers and
// peripherals.
#include "../pythonsupport.h"

#include "morrow/debugger/testing/testenvironment.h"

#include "scriptingtest.h"

#include <QRegularExpression>

namespace {

// The test environment with a symbol table over fixed answers, a log of the
// run-control calls, an HTML disassembly paragraph and a verify switch that
// can be stuck.
class ScriptEnvironment : public debugtest::TestEnvironment, public ISymbolTable {
public:
    // The symbol table is handed out only while the test lists it in offered, so removing
    // IID_ISymbolTable makes the processor report that symbols are not exported.
    QRESULT queryInterface(const QUuid& id, QUnknownInterface** out) override {
        if (id == IID_ISymbolTable && offered.contains(id)) {
            *out = static_cast<ISymbolTable*>(this);
            // The caller owns the returned interface, so it is counted like any other query.
            addRef();
            return QS_OK;
        }
        return TestEnvironment::queryInterface(id, out);
    }
    // Both interfaces share the TestEnvironment count, which is what references() reports at the
    // end of the release test.
    unsigned long addRef() override { return TestEnvironment::addRef(); }
    unsigned long release() override { return TestEnvironment::release(); }

    // Run control only records the call; tests compare the log, filtering out the other entries it
    // holds.
    void runTo(const QString& file, int line) override { calls << QStringLiteral("runTo(%1, %2)").arg(file).arg(line); }
    void stepInto(const QString& file) override { calls << QStringLiteral("stepInto(%1)").arg(file); }
    void stepOver(const QString& file) override { calls << QStringLiteral("stepOver(%1)").arg(file); }
    void reset() override { calls << QStringLiteral("reset()"); }
    bool currentProgramLocation(QString& file, int& line) override {
        file = QStringLiteral("blink.asm");
        line = 7;
        return true;
    }
    // HTML with entities, tags and a trailing non-breaking space; the Memory test expects
    // disassemble to give the plain text 'MOV AX0, <1>'.
    QString paragraphText(unsigned) override {
        return QStringLiteral("&nbsp;<b>MOV</b>&nbsp;AX0,&nbsp;&lt;1&gt;<i>&nbsp;");
    }
    // While stuck, requests are dropped, so the scripting types' read-back of verify sees no
    // change and raises AttributeError.
    void setVerify(bool verify) override {
        if (!verifyStuck)
            TestEnvironment::setVerify(verify);
    }

    // The symbol "start" at 0x40, which lies at main.asm line 3 in space 1
    // and at boot.asm line 9 in space 0.
    int symbolAddress(const QString& name, int& address) override {
        // The address is written even when the name is unknown; only the return value says whether
        // it was found.
        address = 0x40;
        return name == QLatin1String("start");
    }
    // Space 1 answers first in the expected getSourceLines output, main.asm before boot.asm.
    bool sourceLine(int address, int space, QString& file, int& line) override {
        if (address != 0x40 || (space != 1 && space != 0))
            return false;
        file = space == 1 ? QStringLiteral("main.asm") : QStringLiteral("boot.asm");
        line = space == 1 ? 3 : 9;
        return true;
    }
    bool sourceAddress(const QString& file, int line, int& address) override {
        address = 0x40;
        return file == QLatin1String("main.asm") && line == 3;
    }
    int symbolAt(int address, int space, QString& name) override {
        // The space asked for ends up in the name, so a test can see which space the current
        // memory region chose: start@0 by default, start@4 after switching to SRAM.
        name = QStringLiteral("start@%1").arg(space);
        return address == 0x44;
    }

    // Set by the Memory and Registers tests to make setVerify refuse.
    bool verifyStuck = false;
};

class DebuggerTest : public ScriptingTest {
protected:
    DebuggerTest() {
        // The environment's regions and registers come from the test environment's DSP presets,
        // read afresh by each script object.
        environment_.offered += {IID_IMemory, IID_IRegisters, IID_IPeripherals, IID_ISymbolTable};
        environment_.regions = debugtest::TestEnvironment::dspRegions();
        environment_.registerList = debugtest::TestEnvironment::dspRegisters();
        // Two active projects; only the first gets the environment, so processors[1] is None.
        for (const char* name : {"app", "dsp"}) {
            auto* project = new Project(QString::fromLatin1(name), dir_.path());
            project->setActive(true);
            workspace_.addProject(project);
        }
        workspace_.project(0)->setExecutionEnvironment(&environment_);
        // Project 0 current makes app.debugger.currentProcessor the same object as p.
        workspace_.setCurrentProject(0);
        host_.workspaceModel = &workspace_;
        // State 5 is the paused debugging state the tests assume; setting 1 makes needDebugging
        // fail.
        host_.mainWindowState = 5;  // paused
    }
    // Members go in reverse order, workspace_ before environment_, so the project drops its hold
    // on the environment before the environment is destroyed.
    ~DebuggerTest() override {
        // The scripts' objects let go of the environment before it goes:
        // the interpreter's globals, the handlers (which may hold them),
        // then app's debugger.
        interpreter_.reset();
        // Handlers may hold Processor objects and through them the environment, so they are
        // dropped before collection.
        host_.hooksTable.clear();
        host_.workspaceModel = nullptr;
        // Touching app.debugger with no workspace lets go of the cached debugger, then gc.collect
        // breaks the remaining cycles.
        PyRun_SimpleString("import gc, morrow\nmorrow.app.debugger\ngc.collect()\n");
    }

    // Every case starts with p bound to the first processor, so bodies can use it directly.
    QString script(const char* body) {
        return run(QStringLiteral("import morrow\nfrom morrow import app\np = app.debugger.processors[0]\n") +
                   QLatin1String(body));
    }
    // Each case's script prints what the table expects.
    void runCases(std::initializer_list<std::pair<const char*, const char*>> cases) {
        for (const auto& [body, printed] : cases) {
            // Tags a failing expectation with the script body that produced it.
            SCOPED_TRACE(body);
            EXPECT_EQ(script(body), QString::fromLatin1(printed));
        }
    }

    // Declared before workspace_ so that it is destroyed after it.
    ScriptEnvironment environment_;
    ProjectWorkspace workspace_;
};

// Each Debugger command becomes one host call; stepOver with no file and no current document
// raises ValueError, and run with an argument raises TypeError.
TEST_F(DebuggerTest, TheDebuggerDrivesTheMainWindowsCommands) {
    runCases({
        {"d = app.debugger\nd.attach(); d.run(); d.pause(); d.restart(); d.wakeup(); d.stop()\n"
         "d.runTo('blink.asm', 12); d.stepInto('a.asm'); d.stepOver('b.asm'); d.updateUI()\n",
         ""},
        {"try:\n app.debugger.stepOver()\nexcept ValueError as e:\n print(e)\n", "No current document\n"},
        {"try:\n app.debugger.run(1)\nexcept TypeError:\n print('TypeError')\n", "TypeError\n"},
    });
    EXPECT_EQ(host_.calls, QStringList({"attach", "run 1", "pause 1", "restart 1", "wakeup 1", "stop",
                                        "runTo blink.asm 12", "stepInto a.asm", "stepOver b.asm", "update 7"}));
}

TEST_F(DebuggerTest, SwitchesHandlersAndTheMultiProcessorSettings) {
    host_.groupName = QStringLiteral("pair");
    // The multi-processor behaviour table is read from the current group's actions; the expected
    // dictionary shows how these pairs print.
    host_.groupActions[QStringLiteral("pair")] = {{0, 1}, {1, 2}, {2, 3}, {4, 7}};
    runCases({
        {"d = app.debugger\nprint(d.uiUpdatesEnabled, d.uiWarningsEnabled)\n", "1 1\n"},
        {"d = app.debugger\nd.uiWarningsEnabled = 0\nprint(d.uiWarningsEnabled)\nd.uiWarningsEnabled = True\n", "0\n"},
        {"print(app.debugger.multiProcessorGroup, sorted(app.debugger.multiProcessorBehaviour.items()))\n",
         "pair [('BreakpointHit', ''), ('Pause', 'Ask'), ('Restart', 'None'), ('Run', 'AllProcessors'), "
         "('Wakeup', 'CurrentProcessor')]\n"},
        {"d = app.debugger\nprint(d.onDebuggerStarted)\ndef started(): pass\nd.onDebuggerStarted = started\n"
         "print(d.onDebuggerStarted is started, app.debugger is d)\n"
         "try:\n d.onDebuggerStopped = 5\nexcept TypeError as e:\n print(e)\n",
         "None\nTrue True\nFunction expected\n"},
    });
    // Updates switched off, then on again: one refresh of every window.
    host_.calls.clear();
    // With updates off, the register write's refresh does not reach the host, and switching off
    // twice changes nothing.
    script("app.debugger.uiUpdatesEnabled = 0\np.registers['AX0'] = 1\napp.debugger.uiUpdatesEnabled = 0\n");
    EXPECT_EQ(host_.calls, QStringList());
    // The explicit updateUI and switching updates back on each reach the host once, giving two
    // "update 7" calls.
    script("app.debugger.updateUI()\napp.debugger.uiUpdatesEnabled = 1\n");
    EXPECT_EQ(host_.calls, QStringList({"update 7", "update 7"}));
}

TEST_F(DebuggerTest, TheDebuggerFollowsTheWorkspace) {
    EXPECT_EQ(script("kept = app.debugger\nprint(app.debugger.currentProcessor is p)\n"), QStringLiteral("True\n"));
    // With no workspace, app.debugger is None, and a new workspace gets a new Debugger object, so
    // the kept one differs.
    host_.workspaceModel = nullptr;
    EXPECT_EQ(run("from morrow import app\nprint(app.debugger)\n"), QStringLiteral("None\n"));
    ProjectWorkspace other;
    other.addProject(new Project(QStringLiteral("other"), dir_.path()));
    host_.workspaceModel = &other;
    // No current project: no current processor.
    EXPECT_EQ(run("print(app.debugger is kept, app.debugger.currentProcessor)\n"), QStringLiteral("False None\n"));
    // Restored so the destructor's clean-up sees the fixture's workspace.
    host_.workspaceModel = &workspace_;
}

TEST_F(DebuggerTest, TheProcessorsCollection) {
    // Name keys match in any case and by part: 'APP' finds app, 'p' lies in both names and is
    // ambiguous, 'dsp' has no environment and gives None; an iterator yields nothing a second
    // time.
    runCases({
        {"ps = app.debugger.processors\nprint(len(ps), ps[0] is ps[0], ps['APP'] is p, ps['dsp'])\n",
         "2 True True None\n"},
        {"print([type(x).__name__ for x in app.debugger.processors])\n", "['Processor', 'NoneType']\n"},
        {"try:\n app.debugger.processors['p']\nexcept KeyError as e:\n print(e.args[0])\n", "Key 'p' is ambiguous\n"},
        {"try:\n app.debugger.processors['x']\nexcept KeyError as e:\n print(e.args[0])\n", "Key not found\n"},
        {"for i in (2, -1):\n try:\n  app.debugger.processors[i]\n except IndexError as e:\n  print(e)\n",
         "Index out of range\nIndex out of range\n"},
        {"try:\n app.debugger.processors[0] = 1\nexcept AttributeError as e:\n print(e)\n",
         "Attribute not supported\n"},
        {"it = iter(app.debugger.processors)\nprint(len(list(it)), list(it))\n", "2 []\n"},
        {"print(isinstance(p, morrow.Processor), p.project is app.projects[0])\n", "True True\n"},
    });
}

TEST_F(DebuggerTest, RunControlFiresItsEventsAroundTheCall) {
    // Four run-control calls are made, yet only one started and finished pair is expected, the
    // handler receiving the Processor itself.
    EXPECT_EQ(script("events = []\nprint(p.onRunStarted)\n"
                     "p.onRunStarted = lambda q: events.append(('started', q is p))\n"
                     "p.onRunFinished = lambda q: events.append('finished')\n"
                     "p.run(); p.reset(); p.runTo('Disassembler:x', 0x204); p.stepOver('f.asm')\nprint(events)\n"
                     "try:\n p.onPauseStarted = 5\nexcept TypeError as e:\n print(e)\n"),
              QStringLiteral("None\n[('started', True), 'finished']\nFunction expected\n"));
    // The log keeps what the environment received: 'Disassembler:x' arrives as disassembler:x, and
    // 0x204 (516) as 517.
    EXPECT_EQ(environment_.calls.filter(QRegularExpression("^(run|reset|runTo|stepOver)")),
              QStringList({"run()", "reset()", "runTo(disassembler:x, 517)", "stepOver(f.asm)"}));
    environment_.calls.clear();
    runCases({
        {"try:\n p.run(1)\nexcept TypeError:\n print('TypeError')\n", "TypeError\n"},
        {"try:\n p.stepInto()\nexcept ValueError as e:\n print(e)\n", "No current document\n"},
        {"print(p.currentProgramLocation, p.programStatus, p.processorStatus, p.extension)\n",
         "('blink.asm', 7) 3 2 None\n"},
        {"print(p.evaluate('x'))\n", "No symbol \"x\"\n"},
    });
    // Overrides the program status the host reports for this environment, so programStatus reads 0
    // instead of 3.
    host_.programStatuses[&environment_] = 0;
    EXPECT_EQ(script("print(p.programStatus)\n"), QStringLiteral("0\n"));
    // Not debugging: nothing reaches the environment, no event fires.
    host_.mainWindowState = 1;
    EXPECT_EQ(script("try:\n p.run()\nexcept RuntimeError as e:\n print(e)\n"),
              QStringLiteral("Project associated with processor is not being debugged\n"));
    EXPECT_FALSE(environment_.calls.contains("run()"));
    script("kept = p\n");
    // An inactive project makes every processor operation raise, memory and breakpoints included,
    // even on an object kept from before.
    workspace_.project(0)->setActive(false);
    EXPECT_EQ(run("for f in (kept.run, lambda: kept.memory, lambda: kept.setBreakpoint('a', 1)):\n try:\n  f()\n"
                  " except RuntimeError as e:\n  print(e)\n"),
              QStringLiteral("Project associated with processor is not active\n").repeated(3));
}

TEST_F(DebuggerTest, Breakpoints) {
    // With stride 2 the environment's log shows 129 for the script's address 0x100, while the
    // breakpoint list still reports 256.
    environment_.stride = 2;
    runCases({
        {"p.setBreakpoint('main.asm', 4)\np.setBreakpointAtAddress(0x100)\np.setBreakpointAtSymbol('start')\n"
         "print(p.breakpoints)\n",
         "[('main.asm', 4, 1, 1), ('disassembler:', 256, 1, 1), ('main.asm', 3, 1, 1)]\n"},
        {"p.disableBreakpoint('main.asm', 4)\np.removeBreakpoint('disassembler:', 0x100)\nprint(p.breakpoints)\n",
         "[('main.asm', 4, 2, 2), ('main.asm', 3, 1, 1)]\n"},
        {"for f in (lambda: p.setBreakpointAtSymbol('nothing'), lambda: p.setBreakpointAtSymbol(5)):\n"
         " try:\n  f()\n except ValueError as e:\n  print(e)\n",
         "Could not set breakpoint\nCould not set breakpoint\n"},
    });
    EXPECT_TRUE(environment_.calls.contains("setBreakpoint(disassembler:, 129, 1)"));
    // The environment refuses (a running processor, say): every change says so.
    environment_.setStatus = 3;
    runCases(
        {{"for f in (lambda: p.setBreakpoint('a', 1), lambda: p.disableBreakpoint('main.asm', 4),\n"
          "          lambda: p.removeBreakpoint('main.asm', 4)):\n"
          " try:\n  f()\n except ValueError as e:\n  print(e)\n",
          "Could not set breakpoint\nCould not disable breakpoint\nCould not remove breakpoint\n"}});
}

TEST_F(DebuggerTest, SymbolsAndSourceLines) {
    runCases({
        {"print(hex(p.getSymbolAddress('start')), p.getSourceLines(0x40), p.getSourceLines(0x41))\n",
         "0x40 [('main.asm', 3), ('boot.asm', 9)] []\n"},
        {"print(hex(p.getSourceAddress('main.asm', 3)), p.getSymbol(0x44))\n", "0x40 start@0\n"},
        {"p.memory.currentRegion = 'SRAM'\nprint(p.getSymbol(0x44))\n", "start@4\n"},
        {"for f in (lambda: p.getSymbolAddress('x'), lambda: p.getSymbol(0x40),\n"
         "          lambda: p.getSourceAddress('main.asm', 4)):\n"
         " try:\n  f()\n except ValueError as e:\n  print(e)\n",
         "Symbol 'x' not found\nNo symbol found at address 0x40\nSource line does not map to address\n"},
    });
    // Without the symbol table, every symbol lookup raises RuntimeError instead of ValueError.
    environment_.offered.remove(IID_ISymbolTable);
    runCases({{"try:\n p.getSourceAddress('main.asm', 3)\nexcept RuntimeError as e:\n print(e)\n",
               "The debugger that you are using does not export symbol information\n"}});
}

TEST_F(DebuggerTest, ASymbolNeedsTheMemorysRegion) {
    // Without memory, getSymbol cannot pick a space and raises ValueError, and p.memory is None.
    environment_.offered.remove(IID_IMemory);
    runCases({{"try:\n p.getSymbol(0x44)\nexcept ValueError as e:\n print(e)\nprint(p.memory)\n",
               "The debugger that you are using does not export memory information\nNone\n"}});
}

TEST_F(DebuggerTest, Memory) {
    for (quint32 address = 0x100; address < 0x110; ++address)
        environment_.setUnit(4, address, address & 0xFF);
    // Unreadable units are keyed by space in the high 32 bits and address in the low, here space 4
    // at 0x104.
    environment_.unreadable.insert((quint64(4) << 32) | 0x104);
    runCases({
        {"m = p.memory\nprint(m is p.memory, m.currentRegion, m.currentMode, m.modes, len(m), m.regions[:2])\n",
         "True PM Word32 ['Word32'] 16383 ['PM', 'DM']\n"},
        // A mode the new region offers too stays.
        {"m = p.memory\nm.currentRegion = 'SRAM'\nprint(m.currentMode)\nm.currentMode = 'Byte'\n"
         "print(m[0x101], m[0x100:0x100], m[0x100:0x104])\n"
         "m.currentMode = 'WORD16'\nprint(m.currentMode, [hex(v) for v in m[0x100:0x104]])\n",
         "Word32\n1 [] [0, 1, 2, 3]\nWord16 ['0x100', '0x302']\n"},
        {"m = p.memory\nfor mode in ('word24', 'long'):\n try:\n  m.currentMode = mode\n"
         " except ValueError as e:\n  print(e)\n",
         "That mode is not valid\nAttempt to set unknown memory mode\n"},
        {"m = p.memory\nm.currentMode = 'byte'\nprint(m[0xFFFF], m.highAddress, m.isBigEndian, m.isReadOnly)\n"
         "for key in (0x10000, -1, 'a', 1 << 40):\n try:\n  m[key]\n except IndexError as e:\n  print(e)\n",
         "0 65535 0 0\nIndex error\nIndex error\nIndex must be an integer\nIndex error\n"},
        {"m = p.memory\nfor f in (lambda: m[0x103], lambda: m[0x100:0x108], lambda: m[0x100:0x101:1]):\n"
         " try:\n  print(f())\n except (IOError, IndexError) as e:\n  print(type(e).__name__, e)\n",
         "3\nOSError Failed at address 0x104\nIndexError Index error\n"},
        {"m = p.memory\nm[0x100] = 0x1AB\nm[0x108:0x10A] = [True, -1]\nprint(m[0x100], m[0x108:0x10A])\n",
         "171 [1, 255]\n"},
        {"m = p.memory\nfor value in ([1, 2, 'x'], [1], (1, 2, 3)):\n try:\n  m[0x10:0x13] = value\n"
         " except IndexError as e:\n  print(e)\nprint(m[0x10:0x13])\n",
         "Memory slice assignment must be a list of integers\nMemory slice assignment is wrong size\n"
         "Memory slice assignment must be a list\n[0, 0, 0]\n"},
        {"m = p.memory\ntry:\n m[0x100] = 'a'\nexcept ValueError as e:\n print(e)\n"
         "try:\n del m[0:2]\nexcept TypeError as e:\n print(e)\ndel m[5]\n",
         "Value must be an integer\nMemory object doesn't support slice deletion\n"},
        {"m = p.memory\nm.currentRegion = 'ROM'\nprint(m[0xFFFFFFFF], len(m[0xFFFFFFFE:]))\n"
         "try:\n m[0xFFFF0000] = 1\nexcept IOError as e:\n print(e)\n",
         "0 2\nWrite to ROM at address 0xFFFF0000\n"},
        {"m = p.memory\nfor f in (lambda: m + m, lambda: m * 2, lambda: 5 in m):\n try:\n  f()\n"
         " except IndexError as e:\n  print(e)\n",
         "Memory concat not implemented\nMemory repeat not implemented\nMemory contains not implemented\n"},
        {"m = p.memory\nm.currentRegion = 'EXT'\nprint(m.currentMode, m.isBigEndian, m.lowAddress)\n"
         "try:\n m.currentRegion = 'XM'\nexcept ValueError as e:\n print(e)\n",
         "Word16 1 4096\nAttempt to set unknown memory region\n"},
        {"print(repr(p.memory.disassemble(0x10)))\n", "'MOV AX0, <1>'\n"},
    });
    // Memory writes ask for a refresh the host records as "update 3".
    EXPECT_TRUE(host_.calls.contains("update 3"));
    // The write of a unit is the script's only one: flag 1.
    EXPECT_TRUE(environment_.calls.contains("writeMemory(4, 1, 0x100, 0x1ab, 1)"));
    environment_.verifyStuck = true;
    runCases({{"try:\n p.memory.verify = 1\nexcept AttributeError as e:\n print(e)\n",
               "Memory does not support changing the verify mode\n"}});
    // A region the plug-in no longer lists is reported, not used.
    environment_.regions.removeAt(5);
    runCases(
        {{"for f in (lambda: len(p.memory), lambda: p.memory.lowAddress):\n try:\n  f()\n"
          " except ValueError as e:\n  print(e)\nprint(p.memory.regions[-1])\n",
          "Attempt to use unknown memory region\nAttempt to use unknown memory region\nROM\n"}});
    // Memory access also needs a debugging session.
    host_.mainWindowState = 1;
    runCases({{"try:\n p.memory[0] = 5\nexcept RuntimeError as e:\n print(e)\n",
               "Project associated with memory is not being debugged\n"}});
}

TEST_F(DebuggerTest, AProcessorWithoutRegionsHasNoMemory) {
    // With no regions there is nothing to make a Memory object from, so p.memory raises.
    environment_.regions.clear();
    runCases({{"try:\n p.memory\nexcept ValueError as e:\n print(e)\n", "The processor's memory has no regions\n"}});
}

TEST_F(DebuggerTest, Registers) {
    // AX0 reads 0x123 and reading MR0 reports RegisterNotWhileRunning, which the Registers type
    // turns into its "only allowed when processor paused" IOError.
    environment_.registerValues[QStringLiteral("AX0")] = {0x123};
    environment_.registerStatus[{QStringLiteral("MR0"), 0}] = RegisterNotWhileRunning;
    runCases({
        {"r = p.registers\nprint(r is p.registers, r.keys, len(r), hex(r['AX0']))\n",
         "False ['AX0', 'MR', 'MR0', 'ASTAT'] 4 0x123\n"},
        {"r = p.registers\nr['ASTAT'] = 0x1FF\nr['MR'] = -1\nprint(hex(r['ASTAT']), hex(r['MR']))\ndel r['AX0']\n",
         "0x1ff 0xffffffff\n"},
        {"r = p.registers\nfor f in (lambda: r['ax0'], lambda: r['MR0']):\n try:\n  f()\n"
         " except (KeyError, IOError) as e:\n  print(e.args[0])\n",
         "Attempt to read unknown register 'ax0'\nReads of 'MR0' only allowed when processor paused\n"},
        {"r = p.registers\ntry:\n r['nothing'] = 'x'\nexcept ValueError as e:\n print(e)\n"
         "try:\n r['nothing'] = 1\nexcept KeyError as e:\n print(e.args[0])\n"
         "try:\n r[5]\nexcept TypeError:\n print('TypeError')\n",
         "Value must be an integer\nAttempt to write unknown register 'nothing'\nTypeError\n"},
    });
    // Register writes ask for the refresh recorded as "update 2".
    EXPECT_TRUE(host_.calls.contains("update 2"));
    environment_.verifyStuck = true;
    // Not debugging: length and keys still answer, but a register read raises RuntimeError.
    host_.mainWindowState = 1;
    runCases(
        {{"r = p.registers\nprint(len(r), r.keys[0])\n"
          "try:\n r.verify = 1\nexcept AttributeError as e:\n print(e)\n"
          "try:\n r['AX0']\nexcept RuntimeError as e:\n print(e)\n",
          "4 AX0\nRegisters do not support changing the verify mode\n"
          "Project associated with registers is not being debugged\n"}});
    // Without IRegisters the processor's registers attribute is None.
    environment_.offered.remove(IID_IRegisters);
    runCases({{"print(p.registers)\n", "None\n"}});
}

// A peripheral register that fails after the debugging session ended on
// its own says why, as memory and registers do.
TEST_F(DebuggerTest, APeripheralAccessAfterTheSessionEndedSaysWhy) {
    // Register addresses in the description read as hexadecimal: addr='100' is 0x100.
    environment_.peripheralDescription = QStringLiteral(
        "<chip><peripheral name='TIMER' region='SRAM'><register name='COUNT' addr='100' width='16'/></peripheral>"
        "</chip>");
    // An unreadable unit, together with the session-end interface and its cause, makes the failure
    // message end with why the session ended.
    environment_.unreadable.insert((quint64(4) << 32) | 0x100);
    environment_.offered << IID_IDebugSessionEnd;
    environment_.endCause = QStringLiteral("The chip does not answer.");
    runCases({{"try:\n p.peripherals['TIMER']['COUNT'].value\nexcept IOError as e:\n print(e)\n",
               "Failed at address 0x100: the debugging session ended. The chip does not answer.\n"}});
}

TEST_F(DebuggerTest, Peripherals) {
    environment_.peripheralDescription = QStringLiteral(
        "<chip><peripheral name='TIMER' region='SRAM'>"
        "<register name='COUNT' addr='100' width='16'/>"
        "<register name='LOCK' addr='102' width='8' read='false' write='no'/></peripheral>"
        "<peripheral name='TIMER' region='SRAM'><register name='OTHER' addr='0' width='8'/></peripheral>"
        "<peripheral name='PORT' region='EXT'><register name='DIR' addr='1000' width='32'/></peripheral></chip>");
    // SRAM is little-endian: 0x34 at 0x100 and 0x12 at 0x101 read back as COUNT = 0x1234, and
    // writing 0xBEEF leaves 0xEF at 0x100.
    environment_.setUnit(4, 0x100, 0x34);
    environment_.setUnit(4, 0x101, 0x12);
    runCases({
        {"ps = p.peripherals\nt = ps['TIMER']\nprint(ps.keys, len(ps), t.keys, len(t))\n",
         "['TIMER', 'TIMER', 'PORT'] 3 ['COUNT', 'LOCK'] 2\n"},
        {"c = p.peripherals['TIMER']['COUNT']\nprint(c.name, hex(c.address), c.region, c.width, hex(c.value),"
         " c.isReadable, c.isWritable, c.isAvoidRead, c.isAvoidWrite)\n"
         "c.value = 0xBEEF\nprint(hex(c.value))\n",
         "COUNT 0x100 SRAM 16 0x1234 1 1 0 0\n0xbeef\n"},
        {"lock = p.peripherals['TIMER']['LOCK']\nfor f in (lambda: lock.value, lambda: setattr(lock, 'value', 1)):\n"
         " try:\n  f()\n except IOError as e:\n  print(e)\n",
         "Failed at address 0x102\nRegister is not writable\n"},
        {"d = p.peripherals['PORT']['DIR']\nd.value = 0x11223344\nprint(hex(d.value), d.region)\n", "0x11223344 EXT\n"},
        {"for f in (lambda: p.peripherals['UART'], lambda: p.peripherals['TIMER']['X']):\n try:\n  f()\n"
         " except KeyError as e:\n  print(e.args[0])\n",
         "Unknown peripheral 'UART'\nUnknown register 'X'\n"},
    });
    // Big-endian words in EXT: the first word holds the high half.
    EXPECT_EQ(environment_.unit(5, 0x1000), 0x1122u);
    EXPECT_EQ(environment_.unit(4, 0x100), 0xEFu);
    // Peripheral writes ask for the refresh recorded as "update 1".
    EXPECT_TRUE(host_.calls.contains("update 1"));
    host_.mainWindowState = 1;
    runCases(
        {{"c = p.peripherals['TIMER']['COUNT']\nprint(c.name)\n"
          "try:\n c.value\nexcept RuntimeError as e:\n print(e)\n",
          "COUNT\nProject associated with peripheral is not being debugged\n"}});
    // A description without the expected chip element makes p.peripherals raise KeyError.
    environment_.peripheralDescription = QStringLiteral("<chips/>");
    runCases({{"try:\n p.peripherals\nexcept KeyError as e:\n print(e.args[0])\n",
               "Error parsing peripherals specification. See debug output window for details\n"}});
}

TEST_F(DebuggerTest, EveryReferenceToTheEnvironmentIsReleased) {
    // Each object that holds the environment is made once, including a handler stored on the
    // processor.
    script(
        "m = p.memory\nr = p.registers\nx = p.peripherals\nb = p.breakpoints\n"
        "p.onRunStarted = lambda q: None\n");
    run("import gc\nfor name in ('p', 'm', 'r', 'x', 'b'):\n    globals().pop(name, None)\n");
    // Dropping the workspace and collecting lets the debugger and its processor go, so only the
    // fixture's and the project's references remain.
    host_.workspaceModel = nullptr;
    run("from morrow import app\napp.debugger\ngc.collect()\n");
    EXPECT_EQ(environment_.references(), 2);  // the test's and the project's
    host_.workspaceModel = &workspace_;
}

}  // namespace
