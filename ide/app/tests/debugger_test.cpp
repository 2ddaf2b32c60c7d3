// The debugger commands through the main window, over the test environments:
// what is called in which order around the script hooks (recorded into the
// environments' own log), the processor-group dispatch, the rebuild question,
// flash programming, the program's status as IDE states, and where the
// program is.
#include "morrow/app/mainwindowscripthost.h"
#include "morrow/debugger/debugactiondialog.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/scripthooks.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "shellfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <functional>

namespace {

// A hook table that writes every event it is given into a log as
// "hook<event>", "hook<event> <project>" or "hook<event> <project> <value>".
class RecordingHooks : public morrow::ScriptHooks {
public:
    // Every hook event is passed to record_ as one formatted line.
    explicit RecordingHooks(std::function<void(const QString&)> record) : record_(std::move(record)) {}
    void fireGlobal(int event) override { record_(QStringLiteral("hook%1").arg(event)); }
    // Always returns true, and writes "-" in place of the name when the project is null.
    bool fire(int event, Project* project) override {
        record_(QStringLiteral("hook%1 %2").arg(event).arg(project ? project->baseName() : QStringLiteral("-")));
        return true;
    }
    void fireWithValue(int event, Project* project, int value) override {
        record_(QStringLiteral("hook%1 %2 %3")
                    .arg(event)
                    .arg(project ? project->baseName() : QStringLiteral("-"))
                    .arg(value));
    }

private:
    std::function<void(const QString&)> record_;
};

// Answers every DebugActionDialog by `act` while it lives, counting the
// questions.
class Answerer {
public:
    // Polls every 5 ms for an active modal DebugActionDialog. The timer fires from inside the
    // dialog's own modal event loop, so act can answer it there.
    explicit Answerer(std::function<void(DebugActionDialog*)> act) {
        // Not 0: a timer always due would keep the IDE's short event
        // loops busy to their limit.
        timer_.setInterval(5);
        // The callback belongs to timer_, which is a member. When the Answerer is destroyed, the
        // timer goes with it and the callback can no longer run.
        QObject::connect(&timer_, &QTimer::timeout, [this, act = std::move(act)] {
            if (auto* dialog = qobject_cast<DebugActionDialog*>(QApplication::activeModalWidget())) {
                // asked grows on each tick that finds a dialog. It counts one per question only
                // because every act given in this file clicks a button that closes the dialog.
                ++asked;
                act(dialog);
            }
        });
        timer_.start();
    }
    int asked = 0;

private:
    QTimer timer_;
};

// Reads Build/RebuildOnRun with a default of 0. The tests show what the values mean: 0 asks, 1
// rebuilds without asking, and 2 runs without rebuilding. The value stays -1 only if withSettings
// never calls the lambda.
int rebuildSetting() {
    int value = -1;
    morrow::withSettings(
        [&value](QSettings& settings) { value = settings.value(QStringLiteral("Build/RebuildOnRun"), 0).toInt(); });
    return value;
}

void setRebuildSetting(int value) {
    morrow::withSettings(
        [value](QSettings& settings) { settings.setValue(QStringLiteral("Build/RebuildOnRun"), value); });
}

class DebuggerTest : public ShellTest {
protected:
    // Clears the global hook table in the destructor body, which runs before the hooks_ member is
    // destroyed. This way the table never points at a freed RecordingHooks.
    ~DebuggerTest() override { morrow::setScriptHooks(nullptr); }

    // The window over the projects, its hooks recorded into the call log.
    MainWindow& debugOpen(const QList<ProjectSpec>& projects) {
        // The hooks are installed only after the window has opened, and the log is then cleared.
        // As a result, nothing from opening appears in the log.
        MainWindow& window = open(projects);
        hooks_ = std::make_unique<RecordingHooks>([this](const QString& line) { appendToLog(line); });
        morrow::setScriptHooks(hooks_.get());
        clearCallLog();
        return window;
    }
    void appendToLog(const QString& line) {
        // Hook lines are written through a function resolved from the environments library. They
        // share that library's log, which keeps hook events and environment calls in their true
        // order.
        auto append = reinterpret_cast<void (*)(const QString*)>(environments().resolve("testEnvironmentsAppendLog"));
        ASSERT_NE(append, nullptr);
        append(&line);
    }
    // The log after the environments were started (their start calls, the
    // behaviour they were told and hook 0 left out).
    QStringList logAfterStart() {
        // Finds the last line that is a start call, a setBehaviour, or "hook0", and returns
        // everything after it. If no such line exists, started stays -1 and the whole log is
        // returned.
        const QStringList log = callLog();
        qsizetype started = -1;
        for (qsizetype i = 0; i < log.size(); ++i)
            if (log.at(i).contains("start(") || log.at(i).contains("setBehaviour") || log.at(i) == "hook0")
                started = i;
        return log.mid(started + 1);
    }
    // Finds the page for the "Debug" channel and reads it the same way as the build page, after
    // invoking its printMonitorTimeout slot.
    QString debugPage(MainWindow& window) {
        OutputWindow* output = window.outputWindow();
        OutputPage* page = output->page(output->pageForChannel(QStringLiteral("Debug")));
        QMetaObject::invokeMethod(page, "printMonitorTimeout");
        return page->toPlainText();
    }

    std::unique_ptr<RecordingHooks> hooks_;
};

const std::nullopt_t none = std::nullopt;

// Run sends hook 0, starts the debugger, then places hooks 8 and 9 around the run. Stop places
// hooks 16 and 17 around the stop and ends with hook 1.
TEST_F(DebuggerTest, RunStartsTheDebuggerThenRunsBetweenItsHooks) {
    MainWindow& window = debugOpen({{"one", none, "quiet"}});
    window.debugRun();
    EXPECT_EQ(callLog(), (QStringList{"hook0", "one: start(false)", "hook8 one", "one: run", "hook9 one"}));
    EXPECT_EQ(window.state(), IdeState::Running);
    EXPECT_TRUE(debugPage(window).contains("Initialising execution environment for project '"));

    clearCallLog();
    window.debugStop();
    EXPECT_EQ(callLog(), (QStringList{"hook16 one", "one: stop", "hook17 one", "hook1"}));
    EXPECT_EQ(window.state(), IdeState::Idle);
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << boxTexts().join('\n').toStdString();
}

// The groups of the test environments are named after the bits they
// support ("bits4": one environment runs the whole group); flags=N gives
// one environment other event flags than its group's.
TEST_F(DebuggerTest, TheGroupTakesTheEventAsTheModeAndItsBitsSay) {
    // group is the groups= option given to both projects, mode is the Run action set for that
    // group, oneFlags is appended to project one's options only, and log is the expected log after
    // start.
    struct Case {
        const char* group;
        int mode;
        const char* oneFlags;
        QStringList log;
    };
    const QList<Case> cases = {
        // The current processor: the first (current first) with bit 1.
        {"bits1", DebugOptions::CurrentProcessor, "", {"hook8 one", "one: run", "hook9 one"}},
        {"bits1", DebugOptions::CurrentProcessor, ",flags=2", {"hook8 two", "two: run", "hook9 two"}},
        // No master: the command runs the current processor itself.
        {"bits2", DebugOptions::CurrentProcessor, "", {"hook8 one", "one: run", "hook9 one"}},
        // All processors at once through the first with bit 4.
        {"bits4",
         DebugOptions::AllProcessors,
         "",
         {"hook8 one", "hook8 two", "one: groupRun", "hook9 one", "hook9 two"}},
        {"bits4",
         DebugOptions::AllProcessors,
         ",flags=2",
         {"hook8 one", "hook8 two", "two: groupRun", "hook9 one", "hook9 two"}},
        {"bits6",
         DebugOptions::AllProcessors,
         "",
         {"hook8 one", "hook8 two", "one: groupRun", "hook9 one", "hook9 two"}},
        // All processors one by one, each that has bit 2.
        {"bits2",
         DebugOptions::AllProcessors,
         "",
         {"hook8 one", "hook8 two", "one: run", "two: run", "hook9 one", "hook9 two"}},
        {"bits2",
         DebugOptions::AllProcessors,
         ",flags=1",
         {"hook8 one", "hook8 two", "two: run", "hook9 one", "hook9 two"}},
        // The group cannot: after its hooks, each processor between its own.
        {"bits1",
         DebugOptions::AllProcessors,
         "",
         {"hook8 one", "hook8 two", "hook9 one", "hook9 two", "hook8 one", "one: run", "hook9 one", "hook8 two",
          "two: run", "hook9 two"}},
        // Nothing runs; the debugger has started.
        {"bits2", DebugOptions::None, "", {}},
    };
    for (const Case& c : cases) {
        const QString groups = QStringLiteral("quiet,groups=") + QLatin1String(c.group);
        MainWindow& window = debugOpen({{"one", none, groups + QLatin1String(c.oneFlags)}, {"two", none, groups}});
        // The workspace's group name must equal the groups= option, because the action below is
        // keyed by that name.
        ASSERT_EQ(window.multiProcessorGroupName(), QLatin1String(c.group));
        window.debugOptions()->setAction(QLatin1String(c.group), DebugOptions::Run, c.mode);
        window.debugRun();
        EXPECT_EQ(logAfterStart(), c.log) << c.group << " mode " << c.mode << c.oneFlags;
        // With the None mode nothing runs, so the state stays StartingDebugger instead of becoming
        // Running.
        EXPECT_EQ(window.state(), c.mode == DebugOptions::None ? IdeState::StartingDebugger : IdeState::Running);
        window_.reset();
    }
}

// The Run action is Ask. When debugRun is given true, all processors run without a question. When
// it is given false, the dialog is shown once, and Button1 runs the current processor only.
TEST_F(DebuggerTest, AskMeansAllProcessorsWhenTheCommandSaysSoElseTheUserChooses) {
    for (const bool assumeAll : {true, false}) {
        MainWindow& window = debugOpen({{"one", none, "quiet,groups=bits2"}, {"two", none, "quiet,groups=bits2"}});
        window.debugOptions()->setAction(QStringLiteral("bits2"), DebugOptions::Run, DebugOptions::Ask);
        // The Answerer is created before debugRun, so its timer is already running when the modal
        // dialog opens.
        Answerer answer([](DebugActionDialog* dialog) { dialog->Button1->click(); });
        window.debugRun(assumeAll);
        EXPECT_EQ(answer.asked, assumeAll ? 0 : 1);
        const QStringList all = {"hook8 one", "hook8 two", "one: run", "two: run", "hook9 one", "hook9 two"};
        const QStringList current = {"hook8 one", "one: run", "hook9 one"};
        EXPECT_EQ(logAfterStart(), assumeAll ? all : current);
        window_.reset();
    }
}

// The BreakpointHit action reaches each environment as setBehaviour: 1 for AllProcessors and 0 for
// CurrentProcessor.
TEST_F(DebuggerTest, TheEnvironmentsLearnWhetherABreakpointStopsTheirGroup) {
    for (const int action : {DebugOptions::AllProcessors, DebugOptions::CurrentProcessor}) {
        MainWindow& window = debugOpen({{"one", none, "quiet,groups=bits2"}, {"two", none, "quiet,groups=bits2"}});
        window.debugOptions()->setAction(QStringLiteral("bits2"), DebugOptions::BreakpointHit, action);
        // debugStart alone does not run the program, so the state stays StartingDebugger.
        ASSERT_TRUE(window.debugStart(false));
        const QString told = QStringLiteral("setBehaviour %1").arg(action == DebugOptions::AllProcessors ? 1 : 0);
        EXPECT_EQ(callLog().filter("setBehaviour"), (QStringList{"one: " + told, "two: " + told}));
        EXPECT_EQ(window.state(), IdeState::StartingDebugger);
        window_.reset();
    }
}

// A single project resets between hooks 6 and 7. The bits4 group with AllProcessors restarts
// through one groupRestart. Both cases end in Paused.
TEST_F(DebuggerTest, RestartEndsPausedEvenWhenTheGroupHandledIt) {
    const QList<QList<ProjectSpec>> workspaces = {
        {{"one", none, "quiet"}},
        {{"one", none, "quiet,groups=bits4"}, {"two", none, "quiet,groups=bits4"}},
    };
    for (const QList<ProjectSpec>& projects : workspaces) {
        MainWindow& window = debugOpen(projects);
        if (projects.size() > 1)
            window.debugOptions()->setAction(QStringLiteral("bits4"), DebugOptions::Restart,
                                             DebugOptions::AllProcessors);
        window.debugRestart();
        const QStringList group = {"hook6 one", "hook6 two", "one: groupRestart", "hook7 one", "hook7 two"};
        const QStringList single = {"hook6 one", "one: reset", "hook7 one"};
        const QStringList reset = projects.size() > 1 ? group : single;
        EXPECT_EQ(logAfterStart(), reset) << projects.size();
        EXPECT_EQ(window.state(), IdeState::Paused);
        window_.reset();
    }
}

TEST_F(DebuggerTest, PauseAndWakeUpReachTheProcessorsOnlyInTheirStates) {
    MainWindow& window = debugOpen({{"one", none, "quiet"}, {"two", none, "quiet"}});
    // Pause acts on the current processor and Wakeup on all of them. These projects have no groups
    // option, so the actions are set for the group name that the window has without one.
    window.debugOptions()->setAction(QString(), DebugOptions::Pause, DebugOptions::CurrentProcessor);
    window.debugOptions()->setAction(QString(), DebugOptions::Wakeup, DebugOptions::AllProcessors);
    window.debugPause();
    window.debugWakeup();
    // While Idle, neither command reaches any environment or hook.
    EXPECT_EQ(callLog(), QStringList{}) << "idle";
    window.debugOptions()->setAction(QString(), DebugOptions::Run, DebugOptions::CurrentProcessor);
    window.debugRun();
    clearCallLog();
    window.debugPause();
    window.debugWakeup();
    // Once running, pause reaches only project one, between hooks 4 and 5. Wakeup reaches both
    // projects, each between hooks 18 and 19.
    EXPECT_EQ(callLog(), (QStringList{"hook4 one", "one: pause", "hook5 one", "hook18 one", "one: wakeup", "hook19 one",
                                      "hook18 two", "two: wakeup", "hook19 two"}));
}

TEST_F(DebuggerTest, StepsAndRunToLineActOnTheCurrentProcessor) {
    MainWindow& window = debugOpen({{"one", none, "quiet"}, {"two", none, "quiet"}});
    window.runToLine(QStringLiteral("main.c"), 7);
    EXPECT_EQ(logAfterStart(), (QStringList{"hook10 one", "one: runTo main.c 7", "hook11 one"}));
    EXPECT_EQ(window.state(), IdeState::Running);
    // Reports the program stopped, which takes the state to Paused, before stepping.
    window.programStatusChanged(IExecutionEnvironment::ProgramStopped, window.currentProject()->executionEnvironment());
    clearCallLog();
    window.stepOverFile(QStringLiteral("main.c"));
    window.stepIntoFile(QString());
    // Step Over goes between hooks 14 and 15, and Step Into between hooks 12 and 13. The empty
    // file name still reaches the environment, which logs nothing after "stepInto ".
    EXPECT_EQ(callLog(), (QStringList{"hook14 one", "one: stepOver main.c", "hook15 one", "hook12 one",
                                      "one: stepInto ", "hook13 one"}));
}

TEST_F(DebuggerTest, TheCurrentProgramsStatusGivesTheState) {
    const struct {
        IExecutionEnvironment::ProgramStatus status;
        IdeState state;
    } cases[] = {
        {IExecutionEnvironment::ProgramStopped, IdeState::Paused},
        {IExecutionEnvironment::ProgramRunning, IdeState::Running},
        {IExecutionEnvironment::ProgramRunning2, IdeState::Running},
        {IExecutionEnvironment::ProgramUnknown, IdeState::Unknown},
        {IExecutionEnvironment::ProgramFinished, IdeState::Finished},
        {IExecutionEnvironment::ProgramPanicked, IdeState::Panicked},
    };
    MainWindow& window = debugOpen({{"one", none, "quiet"}, {"two", none, "quiet"}});
    IExecutionEnvironment* current = window.currentProject()->executionEnvironment();
    IExecutionEnvironment* other = window.projectWorkspace()->project(1)->executionEnvironment();
    // Before the debugger starts, a status report leaves the state Idle.
    window.programStatusChanged(IExecutionEnvironment::ProgramRunning, current);
    EXPECT_EQ(window.state(), IdeState::Idle) << "not debugging";
    ASSERT_TRUE(window.debugStart(false));
    for (const auto& c : cases) {
        clearCallLog();
        window.programStatusChanged(c.status, current);
        EXPECT_EQ(window.state(), c.state) << c.status;
        // Each report from the current processor also fires hook 23 with the project and the
        // status number.
        EXPECT_EQ(callLog().filter("hook23"), QStringList{QStringLiteral("hook23 one %1").arg(c.status)});
    }
    // A report from another processor does not change the state, which stays at the last case's
    // Panicked.
    window.programStatusChanged(IExecutionEnvironment::ProgramRunning, other);
    EXPECT_EQ(window.state(), IdeState::Panicked) << "another processor's status";
    clearCallLog();
    window.processorStatusChanged(IExecutionEnvironment::ProcessorSleeping, other);
    // A processor status fires hook 22 with the project and the status number, here 1 for
    // ProcessorSleeping.
    EXPECT_EQ(callLog(), QStringList{"hook22 two 1"});
    // Scripts read what each processor reported last; -1 where it reported nothing.
    MainWindowScriptHost host(window);
    EXPECT_EQ(host.programStatus(current), IExecutionEnvironment::ProgramPanicked);
    EXPECT_EQ(host.programStatus(other), IExecutionEnvironment::ProgramRunning);
    EXPECT_EQ(host.processorStatus(other), IExecutionEnvironment::ProcessorSleeping);
    EXPECT_EQ(host.processorStatus(current), -1);
}

TEST_F(DebuggerTest, TheRebuildQuestionNamesTheProjectsAndRemembersNo) {
    // The project is opened so that it needs rebuilding, and the question names it as "p - 'p'".
    MainWindow& window = debugOpen({{"p", "", "quiet"}});
    ASSERT_EQ(rebuildSetting(), 0);
    Answerer no([](DebugActionDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Morrow");
        EXPECT_EQ(dialog->QuestionLabel->text(),
                  "The following project needs rebuilding:\n\np - 'p'\n\nDo you want to rebuild the project before "
                  "continuing?");
        // Ticking DontAsk and answering with Button2 stores 2. That run then goes ahead without a
        // build.
        dialog->DontAskCheck->setChecked(true);
        dialog->Button2->click();
    });
    window.debugRun();
    EXPECT_EQ(no.asked, 1);
    EXPECT_EQ(rebuildSetting(), 2);
    EXPECT_TRUE(callLog().filter(" build ").isEmpty());
    EXPECT_EQ(window.state(), IdeState::Running);

    // Later starts do not ask and do not build.
    window.debugStop();
    clearCallLog();
    window.debugRun();
    // The count is still 1, so the second run asked nothing.
    EXPECT_EQ(no.asked, 1);
    EXPECT_TRUE(callLog().contains("p: run"));
}

TEST_F(DebuggerTest, YesRebuildsFirstAndCancelLeavesTheIdeIdle) {
    {
        // Button1 builds both projects in order. The second project's "fail" option fails its
        // build, which leaves the IDE Idle with no run.
        MainWindow& window = debugOpen({{"one", "", "quiet"}, {"two", "fail", "quiet"}});
        Answerer yes([](DebugActionDialog* dialog) {
            EXPECT_TRUE(dialog->QuestionLabel->text().startsWith(
                "The following projects need rebuilding:\n\none - 'one'\ntwo - 'two'\n"));
            dialog->Button1->click();
        });
        window.debugRun();
        EXPECT_EQ(callLog(), (QStringList{"one: build Debug rebuild=0", "two: build Debug rebuild=0"}));
        EXPECT_EQ(window.state(), IdeState::Idle) << "the second build failed";
        window_.reset();
    }
    MainWindow& window = debugOpen({{"one", "", "quiet"}});
    // Button3 cancels. Nothing reaches the environments, and the stored setting stays 0.
    Answerer cancel([](DebugActionDialog* dialog) { dialog->Button3->click(); });
    window.debugRun();
    EXPECT_EQ(cancel.asked, 1);
    EXPECT_EQ(callLog(), QStringList{});
    EXPECT_EQ(window.state(), IdeState::Idle);
    EXPECT_EQ(rebuildSetting(), 0);

    // Always and never rebuild without a question.
    for (const int setting : {1, 2}) {
        setRebuildSetting(setting);
        clearCallLog();
        window.debugRun();
        EXPECT_EQ(callLog().contains("one: build Debug rebuild=0"), setting == 1) << setting;
        EXPECT_TRUE(callLog().contains("one: run")) << setting;
        window.debugStop();
    }
    EXPECT_EQ(cancel.asked, 1);
}

TEST_F(DebuggerTest, FlashProgrammingComesFirstAndItsFailureEndsTheStart) {
    for (const bool fails : {false, true}) {
        // "programmer" makes the start program the flash first, before hook 0. "programfail" ends
        // the start right after that call, leaving the IDE Idle.
        MainWindow& window = debugOpen(
            {{"p", fails ? QStringLiteral("uptodate,programmer,programfail") : QStringLiteral("uptodate,programmer"),
              "quiet"}});
        window.debugRun();
        const QStringList started = {"p: program Debug", "hook0", "p: start(false)", "hook8 p", "p: run", "hook9 p"};
        EXPECT_EQ(callLog(), fails ? QStringList{"p: program Debug"} : started);
        EXPECT_EQ(window.state(), fails ? IdeState::Idle : IdeState::Running);
        clearCallLog();
        if (!fails) {
            // Attaching does not program.
            window.debugStop();
            clearCallLog();
            // Starting with true attaches: it logs only hook 0 and start(true), and no programming
            // call.
            EXPECT_TRUE(window.debugStart(true));
            EXPECT_EQ(callLog(), (QStringList{"hook0", "p: start(true)"}));
        }
        window_.reset();
    }
}

TEST_F(DebuggerTest, AStartThatFailsSaysSoAndLeavesTheIdeIdle) {
    {
        // "nostart" makes the start fail. The user gets a box pointing to the Debug output, and no
        // run is logged.
        MainWindow& window = debugOpen({{"one", none, "nostart"}});
        window.debugRun();
        EXPECT_EQ(boxTexts(), QStringList{"Cannot start debugger.\n\nPlease see Debug Output window for details."});
        EXPECT_EQ(window.state(), IdeState::Idle);
        EXPECT_TRUE(callLog().filter(": run").isEmpty());
        window_.reset();
    }
    prompter_.clear();
    // Project two has no environment. The start then writes its caption to the Debug page, shows
    // no box, and leaves the IDE Idle.
    MainWindow& window = debugOpen({{"one", none, "quiet"}, {"two"}});
    window.debugRun();
    EXPECT_TRUE(debugPage(window).contains(QStringLiteral("No execution environment available for project '%1'\n")
                                               .arg(window.projectWorkspace()->project(1)->caption())));
    EXPECT_EQ(window.state(), IdeState::Idle);
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

// The location markers and the next statement over a source file of the
// project.
TEST_F(DebuggerTest, TheProgramsPlaceIsMarkedAndShown) {
    MainWindow& window = debugOpen({{"p", none, "quiet,location=main.c:3,alternate=main.c:2"}});
    const QString path = writeFile(QStringLiteral("main.c"), "one\ntwo\nthree\nfour\n");
    writeFile(QStringLiteral("other.c"), "x\n");
    window.currentProject()->addFiles({path});
    ASSERT_TRUE(window.openFile(QDir(root()).filePath("work/other.c"), false));
    // other.c is the active file, but showing the next statement opens main.c and makes it active.
    window.showNextStatement(true);
    ASSERT_NE(window.viewManager()->activeDocument(), nullptr);
    EXPECT_EQ(window.viewManager()->activeDocument()->path(), path);
    View* view = window.viewManager()->activeView();
    auto* markers = viewInterface<IViewWithMarkers>(view, "IViewWithMarkers");
    ASSERT_NE(markers, nullptr);
    window.updateDebugWindows({});
    EXPECT_TRUE(markers->hasMarker(3, CurrentLocationMarker));
    EXPECT_TRUE(markers->hasMarker(2, AlternateLocationMarker));
    EXPECT_FALSE(markers->hasMarker(3, AlternateLocationMarker));
    EXPECT_TRUE(prompter_.boxes().isEmpty());

    // Once the program has finished no line is the current one.
    window.setState(IdeState::Running);
    // Moving from Running to Finished clears both markers.
    window.setState(IdeState::Finished);
    EXPECT_FALSE(markers->hasMarker(3, CurrentLocationMarker));
    EXPECT_FALSE(markers->hasMarker(2, AlternateLocationMarker));
}

TEST_F(DebuggerTest, WithoutASourceFileTheNextStatementCannotShow) {
    MainWindow& window = debugOpen({{"p", none, "quiet"}});
    // With no location reported, no source file is found, and a box says so.
    window.showNextStatement(false);
    EXPECT_EQ(boxTexts(), QStringList{"Cannot display next statement.\n\nNo corresponding source file found."});
}

}  // namespace
