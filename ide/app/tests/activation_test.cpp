// Project activation: each project's environments made through the plug-in
// registry, handed the host's objects, wired to the windows; the plug-ins'
// widgets as docks and output pages; everything let go when the workspace
// closes.
#include "morrow/app/hostevents.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "shellfixture.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QTabWidget>

namespace {

// Calls the page's printMonitorTimeout slot by name first, which runs at once because the page
// lives in this thread, so whatever that slot writes is already in the text returned.
QString pageText(MainWindow& window, uint page) {
    OutputPage* output = window.outputWindow()->page(page);
    QMetaObject::invokeMethod(output, "printMonitorTimeout");
    return output->toPlainText();
}

// Two projects, each with a build and an execution environment, so four environments are alive
// before the workspace closes.
TEST_F(ShellTest, EveryReferenceIsLetGoOnceTheWorkspaceCloses) {
    MainWindow& window = build();
    // Option strings for the test environments: the second element of each project entry
    // configures the build environment and the third the execution environment.
    const QString both = QStringLiteral("commands=2,querysetup");
    const QString widgets = QStringLiteral("commands=1,querysetup,widgets=Trace,watches=Vars,pages=Log,peripherals=x");
    open({{QStringLiteral("one"), both, widgets}, {QStringLiteral("two"), both, widgets}});
    EXPECT_EQ(environmentsAlive(), 4);
    // Each holds its event sink and its project; the query interfaces too.
    EXPECT_EQ(hostReferencesHeld(), 4 * 3);
    // The menus have asked them for their commands meanwhile.
    emit window.findChild<QMenu*>(QStringLiteral("debugMenu"))->aboutToShow();
    emit window.findChild<QMenu*>(QStringLiteral("buildMenu"))->aboutToShow();

    // Emptied here so that the comparison after closing sees only the calls made while the
    // workspace closes.
    clearCallLog();
    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_EQ(environmentsAlive(), 0);
    EXPECT_EQ(hostReferencesHeld(), 0);
    // The docks took the plug-ins' widgets with them before their
    // environments went; the output pages too (the command window stays).
    EXPECT_EQ(callLog(), (QStringList{"one: gone with 0 widgets left", "two: gone with 0 widgets left"}));
    EXPECT_TRUE(window.pluginDocks().isEmpty());
    // After closing, the tab widget holds exactly one tab more than the pages the output window
    // still counts; that extra tab is the command window.
    EXPECT_EQ(window.outputWindow()->tabs()->count(), window.outputWindow()->pageCount() + 1);
}

TEST_F(ShellTest, EnvironmentsAreInitialisedWiredAndStoredOnTheirProjects) {
    MainWindow& window = build();
    // Project two passes nullopt for its build environment, so only an execution environment is
    // created for it, as the null check below expects.
    open({{QStringLiteral("one"), QStringLiteral("querysetup"), QStringLiteral("querysetup")},
          {QStringLiteral("two"), std::nullopt, QStringLiteral("querysetup")}});
    ProjectWorkspace* workspace = window.projectWorkspace();
    ASSERT_NE(workspace, nullptr);
    EXPECT_NE(workspace->project(0)->buildEnvironment(), nullptr);
    EXPECT_NE(workspace->project(0)->executionEnvironment(), nullptr);
    EXPECT_EQ(workspace->project(1)->buildEnvironment(), nullptr);
    // On failure the texts of any boxes shown are printed, to show which environment complained.
    EXPECT_TRUE(prompter_.boxes().isEmpty()) << boxTexts().join('\n').toStdString();
    // Build steps first, then the execution environment, project by project;
    // once all are there each looks for its peers (the execution
    // environments of the other projects).
    EXPECT_EQ(callLog(), (QStringList{"?: initialise build", "one: setProject", "one: setQueryPluginInterface",
                                      "one: initialise execution", "one: setQueryPluginInterface",
                                      "two: initialise execution", "two: setQueryPluginInterface",
                                      "one: refresh peers=1", "one: refresh peers=1", "two: refresh peers=1"}));
    // Their output: the build environment's on the "Build" page, the
    // execution environment's (no page named) on the "Debug" page.
    EXPECT_TRUE(pageText(window, 0).contains("initialise: querysetup")) << pageText(window, 0).toStdString();
    // Passing false shows up in the page text as attach=0.
    workspace->project(0)->executionEnvironment()->start(false);
    EXPECT_TRUE(pageText(window, 1).contains("start attach=0")) << pageText(window, 1).toStdString();
}

TEST_F(ShellTest, FeaturesThatNoPlugInOffersAreNamedOncePerProject) {
    MainWindow& window = build();
    // The registry offers nothing for this identifier, which the messages below confirm by calling
    // both features not installed.
    const QString missing = QStringLiteral("{0badbad0-0000-0000-0000-000000000000}");
    // The same identifier is named for both environments; the display names given here are the
    // ones the messages quote.
    const QString path = writeFile(QStringLiteral("gone.mrw"),
                                   QStringLiteral("<project name=\"Gone\" buildenvironment=\"%1\" "
                                                  "buildenvironmentname=\"Fancy\" executionenvironment=\"%1\" "
                                                  "executionenvironmentname=\"Swift\"/>")
                                       .arg(missing)
                                       .toUtf8());
    // A project that names no environments, so it causes no message.
    writeFile(QStringLiteral("none.mrw"), "<project name=\"None\"/>");
    // The first project file is listed twice, once relative and once by the path writeFile
    // returned. That makes two project entries that need the missing features.
    const QString workspace = writeFile(
        QStringLiteral("ws.mrk"),
        QStringLiteral("<workspace><project path=\"gone.mrw\"/><project path=\"none.mrw\"/><project path=\"%1\"/>"
                       "</workspace>")
            .arg(path)
            .toUtf8());
    ASSERT_TRUE(window.openWorkspace(workspace, false));
    const QString build = QStringLiteral(
        "The workspace contains a project that requires the Fancy build environment, which is not installed.\nYou "
        "will not be able to build the project.");
    const QString execution = QStringLiteral(
        "The workspace contains a project that requires the Swift execution environment, which is not "
        "installed.\nYou will not be able to debug or run the project.");
    // Build then execution for each entry that needs them: two entries give four boxes, and the
    // project without environments gives none.
    EXPECT_EQ(boxTexts(), (QStringList{build, execution, build, execution}));
    for (const prompter::Box& box : prompter_.boxes()) {
        EXPECT_EQ(box.title, "Morrow");
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(box.parent, &window);
    }
    // The second entry is the project naming no environments, so it has no execution environment.
    EXPECT_EQ(window.projectWorkspace()->project(1)->executionEnvironment(), nullptr);
}

TEST_F(ShellTest, AnEnvironmentThatRefusesIsStillWiredAndKept) {
    MainWindow& window = build();
    // Hidden beforehand, so its being visible afterwards comes from this environment offering
    // peripherals, even though it refused.
    window.action(QStringLiteral("debugTogglePeripheralWindow"))->setVisible(false);
    open({{QStringLiteral("one"), QStringLiteral("refuse"),
           QStringLiteral("refuse,peripherals=regs,widgets=Trace,querysetup")}});
    // Each refusal gets its own box, pointing at the output page of that environment.
    EXPECT_EQ(boxTexts(),
              (QStringList{"The build system could not be initialised.\n\nPlease see Build Output window for details.",
                           "The debugger could not be initialised.\n\nPlease see Debug Output window for details."}));
    Project* project = window.projectWorkspace()->project(0);
    EXPECT_NE(project->buildEnvironment(), nullptr);
    EXPECT_NE(project->executionEnvironment(), nullptr);
    EXPECT_TRUE(window.action(QStringLiteral("debugTogglePeripheralWindow"))->isVisible());
    // The single dock comes from the widgets=Trace option.
    EXPECT_EQ(window.pluginDocks().size(), 1);
    EXPECT_TRUE(callLog().contains("one: setQueryPluginInterface"));
}

TEST_F(ShellTest, PeripheralAndWatchCommandsFollowWhatThePlugInsOffer) {
    // option configures the execution environment; peripheralsBefore is the action's visibility
    // set before opening; peripherals and watches are the visibilities expected afterwards. An
    // empty peripherals list hides a visible action, and watches=Vars leaves both commands hidden.
    const struct {
        const char* option;
        bool peripheralsBefore;
        bool peripherals;
        bool watches;
    } cases[] = {
        {"peripherals=regs", false, true, true}, {"peripherals=", true, false, true},
        {"commands=1", true, true, true},        {"widgets=Trace", true, true, true},
        {"watches=Vars", false, false, false},
    };
    for (const auto& c : cases) {
        MainWindow& window = build();
        window.action(QStringLiteral("debugTogglePeripheralWindow"))->setVisible(c.peripheralsBefore);
        open({{QStringLiteral("one"), std::nullopt, QLatin1String(c.option)}});
        EXPECT_EQ(window.action(QStringLiteral("debugTogglePeripheralWindow"))->isVisible(), c.peripherals) << c.option;
        EXPECT_EQ(window.action(QStringLiteral("debugToggleWatchWindow"))->isVisible(), c.watches) << c.option;
        // Destroys this window so that the next case's build() starts from a fresh one.
        window_.reset();
    }
}

TEST_F(ShellTest, PlugInDocksAreNamedOnceEachAndCarryTheirProjectWithSeveralProjects) {
    MainWindow& window = build();
    // Shown so that isVisible below reflects the docks themselves: they are added to the right
    // area but stay hidden.
    window.show();
    // The last string, First, becomes this project's caption in the dock and page titles. Project
    // two has no caption and is titled by its name.
    open({{QStringLiteral("one"),
           std::nullopt,
           QStringLiteral("widgets=Trace/Scope,watches=Vars,pages=Log"),
           {QStringLiteral("Debug")},
           QStringLiteral("First")},
          {QStringLiteral("two"), std::nullopt, QStringLiteral("widgets=Trace,pages=Log")}});
    QStringList names;
    QStringList titles;
    for (QDockWidget* dock : window.pluginDocks()) {
        names << dock->objectName();
        titles << dock->windowTitle();
        EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);
        EXPECT_FALSE(dock->isVisible()) << dock->objectName().toStdString();
    }
    // The second project's Trace widget finds pluginTrace taken and gets the suffix 1.
    EXPECT_EQ(names, (QStringList{"pluginTrace", "pluginScope", "pluginVars", "pluginTrace1"}));
    EXPECT_EQ(titles, (QStringList{"Trace (First - 'one')", "Scope (First - 'one')", "Vars (First - 'one')",
                                   "Trace (two - 'two')"}));
    QTabWidget* tabs = window.outputWindow()->tabs();
    // The plug-in pages are the last tabs, in project order.
    EXPECT_EQ(tabs->tabText(tabs->count() - 2), "Log (First - 'one')");
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), "Log (two - 'two')");

    // The names start again with the next workspace; one project: no
    // caption.
    ASSERT_TRUE(window.closeWorkspace());
    open({{QStringLiteral("three"), std::nullopt, QStringLiteral("widgets=Trace")}});
    ASSERT_EQ(window.pluginDocks().size(), 1);
    EXPECT_EQ(window.pluginDocks().first()->objectName(), "pluginTrace");
    EXPECT_EQ(window.pluginDocks().first()->windowTitle(), "Trace");
}

TEST_F(ShellTest, AWidgetItsPlugInDeletesTakesItsDockAndIsNotDeletedAgain) {
    MainWindow& window = build();
    window.show();
    open({{QStringLiteral("one"), std::nullopt, QStringLiteral("commands=1,widgets=Trace,pages=Log")}});
    ASSERT_EQ(window.pluginDocks().size(), 1);
    // A QPointer, because it turns null when the dock is deleted, which is checked below.
    const QPointer<QDockWidget> dock = window.pluginDocks().first();
    dock->show();
    // Tab count with the plug-in's Log page present, compared after the widgets are dropped.
    const int tabs = window.outputWindow()->tabs()->count();
    // The commands interface comes from the execution environment. The reference taken here is
    // given back with release once the command has run.
    auto* commands = queryComponent<IExtensionCommands>(window.projectWorkspace()->project(0)->executionEnvironment(),
                                                        IID_IExtensionCommands);
    ASSERT_NE(commands, nullptr);
    commands->executeCommand(QStringLiteral("dropWidgets"));
    commands->release();
    // The dock is hidden at once, but it is only deleted when the deferred deletions are delivered
    // on the next line.
    EXPECT_FALSE(dock->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dock.isNull());
    EXPECT_TRUE(window.pluginDocks().isEmpty());
    // The plug-in's Log page goes with its widgets, taking one tab away.
    EXPECT_EQ(window.outputWindow()->tabs()->count(), tabs - 1);
    // Closing deletes nothing twice (the sanitizer build would see it).
    ASSERT_TRUE(window.closeWorkspace());
    EXPECT_EQ(environmentsAlive(), 0);
}

TEST(HostEvents, LinesWithoutAPageNameGoToTheDebugPage) {
    // Built without a parent, so nothing else owns it; the release at the end accounts for it.
    auto* events = new morrow::IExecutionEventsImpl(nullptr);
    IExecutionEvents* sink = queryComponent<IExecutionEvents>(events, IID_IExecutionEvents);
    QStringList pages;
    QObject::connect(events, &morrow::IExecutionEventsImpl::sigFeedback,
                     [&](const QString& page, const QString& text, bool) { pages << page + ":" + text; });
    QObject::connect(events, &morrow::IExecutionEventsImpl::sigFeedbackHtml,
                     [&](const QString& page, const QString& text, bool) { pages << page + ":" + text; });
    // An empty page name is reported as Debug, while a named page passes through unchanged. HTML
    // lines follow the same rule.
    sink->feedback(QStringLiteral("a"), QString(), false);
    sink->feedback(QStringLiteral("b"), QStringLiteral("Build"), true);
    sink->feedbackHtml(QStringLiteral("<i>c</i>"), QString(), false);
    EXPECT_EQ(pages, (QStringList{"Debug:a", "Build:b", "Debug:<i>c</i>"}));
    // Casting the object to the interface gives the same pointer that queryComponent returned.
    EXPECT_EQ(qobject_cast<IExecutionEvents*>(events), sink);
    // Release reports zero references left.
    EXPECT_EQ(sink->release(), 0UL);
}

}  // namespace
