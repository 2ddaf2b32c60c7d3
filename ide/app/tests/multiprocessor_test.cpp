// Several processors: the processor group all projects share, and a
// breakpoint hit that pauses the others as the debug options say.
#include "morrow/debugger/debugoptions.h"
#include "morrow/output/outputwindow.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "shellfixture.h"

namespace {

QString debugPage(MainWindow& window) {
    OutputWindow* output = window.outputWindow();
    OutputPage* page = output->page(output->pageForChannel(QStringLiteral("Debug")));
    QMetaObject::invokeMethod(page, "printMonitorTimeout");
    return page->toPlainText();
}

const QString kWarning = QStringLiteral("Warning: All processors are members of multiple groups. Using group ");

}  // namespace

TEST_F(ShellTest, TheGroupIsTheFirstNameEveryProcessorReports) {
    struct Case {
        QList<ProjectSpec> projects;
        QString group;
        bool warned;
    };
    const std::nullopt_t none = std::nullopt;
    const QList<Case> cases = {
        // Narrowed to the names the later ones report, in the first's order.
        {{{"one", none, "groups=b/a/c"}, {"two", none, "groups=c/a"}}, "a", true},
        {{{"one", none, "groups=b/a"}, {"two", none, "groups=a"}}, "a", false},
        // Projects without an environment do not count; one without groups
        // empties the list.
        {{{"one", none, "groups=a"}, {"two"}, {"three", none, "groups=a"}}, "a", false},
        {{{"one", none, "groups=a"}, {"two", none, "quiet"}}, "", false},
        {{{"one", none, "groups=a"}, {"two", none, "groups=b"}}, "", false},
        // A single processor belongs to no group.
        {{{"one", none, "groups=a"}}, "", false},
    };
    for (const Case& each : cases) {
        MainWindow& window = open(each.projects);
        EXPECT_EQ(window.multiProcessorGroupName(), each.group) << each.projects.size();
        EXPECT_EQ(debugPage(window).contains(kWarning + each.group + "\n"), each.warned) << each.group.toStdString();
        ASSERT_TRUE(window.closeWorkspace());
    }
}

// Every feature may be a whole simulator: a start makes each one once to
// learn the document types it offers and once for the debug options' groups
// and what they support, which are all asked of that one object.
TEST_F(ShellTest, AStartMakesEachFeatureOnceForTheDocumentTypesAndOnceForTheDebugOptions) {
    const QStringList keys = {kTestBuildKey, kTestExecutionKey, "{9794fe90-f400-11d7-be00-0050dadfe87d}"};
    QList<int> before;
    for (const QString& key : keys)
        before << objectsMade(key);
    MainWindow& window = build();
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(objectsMade(keys[i]) - before[i], 2) << keys[i].toStdString();
    // The groups of the environments never initialised, each asked once.
    EXPECT_EQ(window.debugOptions()->groups(), QStringList({"bits1", "bits2", "bits4", "bits6", ""}));
    EXPECT_EQ(window.debugOptions()->eventSupport("bits4", DebugOptions::Pause), 4);
}

// The default group pauses the others on AllProcessors only; the one that hit
// becomes the current project either way.
TEST_F(ShellTest, ABreakpointHitPausesTheOtherProcessorsOnlyForAllProcessors) {
    for (const int action : {DebugOptions::AllProcessors, DebugOptions::None, DebugOptions::Ask}) {
        MainWindow& window = open(
            {{"one", std::nullopt, "quiet"}, {"two", std::nullopt, "quiet"}, {"three", std::nullopt, "quiet"}});
        window.debugOptions()->setAction(QString(), DebugOptions::BreakpointHit, action);
        ProjectWorkspace* workspace = window.projectWorkspace();
        ASSERT_EQ(workspace->currentProject(), workspace->project(0));
        clearCallLog();
        window.breakpointHit(workspace->project(1)->executionEnvironment());
        const QStringList paused = action == DebugOptions::AllProcessors ? QStringList{"one: pause", "three: pause"}
                                                                         : QStringList{};
        EXPECT_EQ(callLog(), paused) << action;
        EXPECT_EQ(workspace->currentProject(), workspace->project(1)) << action;
        ASSERT_TRUE(window.closeWorkspace());
    }
}

// A named group pauses the others only when the options say AllProcessors
// for it; the test environments' groups are unknown to them (none of them
// was asked at start), which reads as CurrentProcessor.
TEST_F(ShellTest, ABreakpointHitInAGroupTheOptionsDoNotKnowPausesNothing) {
    MainWindow& window = open({{"one", std::nullopt, "groups=g"}, {"two", std::nullopt, "groups=g"}});
    ProjectWorkspace* workspace = window.projectWorkspace();
    clearCallLog();
    window.breakpointHit(workspace->project(1)->executionEnvironment());
    EXPECT_EQ(callLog(), QStringList{});
    EXPECT_EQ(workspace->currentProject(), workspace->project(1));
}
