// Breakpoints from the editor through the main window, over the test
// execution environment's IBreakpoints: the toggle cycle, the refusals, the
// markers of several projects and the margin's tool tip; and the
// disassembly's name and view.
#include "morrow/app/commands/commands.h"
#include "morrow/document.h"
#include "morrow/editor/disassemblerdocument.h"
#include "morrow/editor/disassemblermargin.h"
#include "morrow/editor/disassemblerview.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "morrow/shell/applicationhooks.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "shellfixture.h"

namespace {

class BreakpointsTest : public ShellTest {
protected:
    // A source file of the project, open in the active view.
    IViewWithMarkers* openSource(MainWindow& window, Project* project, const char* name = "x.c") {
        const QString path = writeFile(QLatin1String(name), "one\ntwo\nthree\nfour\n");
        project->addFiles({path});
        EXPECT_TRUE(window.openFile(path, false));
        return viewInterface<IViewWithMarkers>(window.viewManager()->activeView(), "IViewWithMarkers");
    }
};

TEST_F(BreakpointsTest, ClicksEnableDisableAndRemoveWithTheirMarkersAndToolTips) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("breakpoints"))});
    IViewWithMarkers* view = openSource(window, window.currentProject());
    ASSERT_NE(view, nullptr);
    const QString caption = window.currentProject()->caption();
    clearCallLog();
    const struct {
        int marker;
        const char* status;
    } steps[] = {{BreakpointEnabledMarker, "Enabled"}, {BreakpointDisabledMarker, "Disabled"}, {0, nullptr}};
    for (const auto& step : steps) {
        window.toggleBreakpoint(2);
        EXPECT_EQ(view->hasMarker(2, BreakpointMarkerMask), step.marker != 0);
        if (step.marker) {
            EXPECT_TRUE(view->hasMarker(2, step.marker)) << step.status;
        }
        EXPECT_EQ(morrow::breakpointStatusHtml(2),
                  step.status
                      ? QStringLiteral("<b>Breakpoint status</b><br>%1 [%2]").arg(QLatin1String(step.status), caption)
                      : QString());
    }
    EXPECT_EQ(callLog(),
              (QStringList{"p: setBreakpoint x.c 2 1", "p: setBreakpoint x.c 2 2", "p: setBreakpoint x.c 2 0"}));
    EXPECT_TRUE(morrow::breakpointStatusHtml(3).isEmpty());
    EXPECT_TRUE(prompter_.boxes().isEmpty());
}

TEST_F(BreakpointsTest, RefusalsSayWhy) {
    const struct {
        const char* option;
        int state;
        const char* text;
    } cases[] = {
        {"querysetup", MainWindow::Idle,
         "The breakpoint cannot be set.\n\nBreakpoints are not supported in this file."},
        {"breakpoints,refusebreakpoints", MainWindow::Idle, "The breakpoint could not be modified."},
        {"breakpoints,refusebreakpoints", MainWindow::Running,
         "Breakpoints can only be modified while the processor is paused.\n\nPlease pause the processor and try "
         "again."},
    };
    for (const auto& c : cases) {
        MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QLatin1String(c.option))});
        openSource(window, window.currentProject());
        window.setState(c.state);
        prompter_.clear();
        window.toggleBreakpoint(1);
        EXPECT_EQ(boxTexts(), QStringList{QLatin1String(c.text)}) << c.option;
        window.setState(MainWindow::Idle);
        window_.reset();
    }
}

TEST_F(BreakpointsTest, AnotherProjectsBreakpointsShowInTheSecondIconSetAndTwoStatesAsMultiple) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("one"), std::nullopt, QStringLiteral("breakpoints")),
                               ProjectSpec(QStringLiteral("two"), std::nullopt,
                                           QStringLiteral("breakpoints=x.c:3:1:1/x.c:3:2:2/x.c:4:0:1"))});
    IViewWithMarkers* view = openSource(window, window.projectWorkspace()->project(1));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->hasMarker(3, BreakpointMultipleMarker));
    EXPECT_FALSE(view->hasMarker(3, BreakpointEnabledMarker | BreakpointDisabledMarker));
    EXPECT_TRUE(view->hasMarker(4, BreakpointPendingEnabledMarker));
    EXPECT_TRUE(view->hasMarker(3, SecondIconSetMarker));
    EXPECT_EQ(morrow::breakpointStatusHtml(4), QStringLiteral("<b>Breakpoint status</b><br>Pending Enabling [%1]")
                                                   .arg(window.projectWorkspace()->project(1)->caption()));

    window.projectWorkspace()->setCurrentProject(1);
    EXPECT_TRUE(view->hasMarker(3, BreakpointMultipleMarker));
    EXPECT_FALSE(view->hasMarker(3, SecondIconSetMarker));
}

TEST_F(BreakpointsTest, TheDisassemblyIsNamedByARunIdThatIsNeverGivenAgain) {
    MainWindow& window = open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly"))});
    DebugCommands& debug = *window.commands().debug;
    Project* project = window.currentProject();
    const QString first = debug.disassemblyName(project);
    EXPECT_EQ(first, QStringLiteral("disassembler:0x00000001:%1").arg(project->caption()));
    EXPECT_EQ(debug.environmentOfId(1), project->executionEnvironment());
    ASSERT_TRUE(window.closeWorkspace());
    open({ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly"))});
    EXPECT_EQ(debug.environmentOfId(1), nullptr) << "a stale id finds nothing";
    EXPECT_EQ(debug.disassemblyName(window.currentProject()),
              QStringLiteral("disassembler:0x00000002:%1").arg(window.currentProject()->caption()));
}

TEST_F(BreakpointsTest, ViewDisassemblyOpensTheEnvironmentsDisassemblyOnceAndItsMarginTogglesBreakpoints) {
    MainWindow& window = open(
        {ProjectSpec(QStringLiteral("p"), std::nullopt, QStringLiteral("disassembly,breakpoints"))});
    window.commands().debug->debugViewDisassembly();
    auto* view = qobject_cast<DisassemblerView*>(window.viewManager()->activeView());
    ASSERT_NE(view, nullptr);
    auto* document = qobject_cast<DisassemblerDocument*>(view->document());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->paragraphCount(), 256);
    EXPECT_EQ(document->title(), QStringLiteral("Disassembly: %1").arg(window.currentProject()->caption()));
    EXPECT_EQ(document->paragraph(3), QStringList{QStringLiteral("nop ; 3")});

    window.commands().debug->debugViewDisassembly();
    EXPECT_EQ(window.workspace()->documents().size(), 1) << "the open disassembly is found again";

    clearCallLog();
    // A click on the margin's row of paragraph 5.
    emit view->widget()->margin()->itemClicked(view->widget()->margin()->item(5));
    EXPECT_EQ(callLog(), QStringList{"p: setBreakpoint disassembler: 6 1"});
    EXPECT_TRUE(view->hasMarker(6, BreakpointEnabledMarker));
    int line = -1;
    int column = -1;
    view->cursorPosition(line, column);
    EXPECT_EQ(line, 5);
}

}  // namespace
