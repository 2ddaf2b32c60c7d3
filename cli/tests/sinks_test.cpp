// The console event sinks, the build wait and the plug-in manager, in the
// test process.
#include "cli/consolesinks.h"
#include "cli/eventwait.h"
#include "installation.h"
#include "q3com/qgpluginmanager.h"

#include <QCoreApplication>

#include <sstream>

namespace {

using namespace std::chrono_literals;

// The sink starts with no reference of its own, so the two references from queryComponent and
// queryInterface are all it has: releasing one returns 1, and the last release at the end returns
// 0.
TEST(ConsoleSinks, QueryReferenceCountAndPrinting) {
    std::ostringstream printed;
    auto* sink = new IBuildEventsImpl(printed);
    IBuildEvents* events = queryComponent<IBuildEvents>(sink, IID_IBuildEvents);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(queryComponent<IExecutionEvents>(sink, IID_IExecutionEvents), nullptr);
    QUnknownInterface* unknown = nullptr;
    EXPECT_EQ(events->queryInterface(IID_QUnknown, &unknown), QS_OK);
    EXPECT_EQ(unknown->release(), 1UL) << "a release from a higher count leaves the sink alive";

    // The expected text has no "<project/>", so xmlFeedback prints nothing to the console. The
    // tags from feedbackHtml are kept. The é comes out as the single byte 0xE9, so text is written
    // as Latin-1, not UTF-8.
    events->feedback(QStringLiteral("no line end, "));
    events->feedbackHtml(QStringLiteral("<i>caf\u00e9</i>"));
    events->xmlFeedback(QStringLiteral("<project/>"));
    events->debugFeedback(QStringLiteral("\n"));
    EXPECT_EQ(printed.str(), "no line end, <i>caf\xe9</i>\n");

    // buildFinished both clears the running flag and records the result that succeeded() reports.
    sink->setRunning(true);
    events->buildFinished(true);
    EXPECT_FALSE(sink->isRunning());
    EXPECT_TRUE(sink->succeeded());
    EXPECT_EQ(events->release(), 0UL);
}

TEST(ConsoleSinks, ProgramStatusOneAloneMeansRunning) {
    std::ostringstream printed;
    auto* sink = new IExecutionEventsImpl(printed);
    IExecutionEvents* events = queryComponent<IExecutionEvents>(sink, IID_IExecutionEvents);
    // Cases go in order, so each check also shows that a status replaces the previous one: running
    // goes true, false, true, false. Only ProgramRunning counts as running; ProgramRunning2 does
    // not.
    const std::pair<IExecutionEnvironment::ProgramStatus, bool> cases[] = {
        {IExecutionEnvironment::ProgramRunning, true},   {IExecutionEnvironment::ProgramRunning2, false},
        {IExecutionEnvironment::ProgramRunning, true},   {IExecutionEnvironment::ProgramStopped, false},
        {IExecutionEnvironment::ProgramFinished, false}, {IExecutionEnvironment::ProgramPanicked, false},
    };
    for (const auto& [status, running] : cases) {
        events->programStatusChanged(status);
        EXPECT_EQ(sink->isRunning(), running) << status;
    }
    events->release();
}

// Both pointers are references to the one sink: mine stands for the host and environments for a
// build environment. A test may release environments early and set it to null, which is why the
// destructor checks it first.
struct BuildWait : ::testing::Test {
    std::ostringstream printed;
    IBuildEventsImpl* sink = new IBuildEventsImpl(printed);
    IBuildEvents* mine = queryComponent<IBuildEvents>(sink, IID_IBuildEvents);
    IBuildEvents* environments = queryComponent<IBuildEvents>(sink, IID_IBuildEvents);
    platform::TestClock clock;
    ~BuildWait() override {
        if (environments)
            environments->release();
        mine->release();
    }
};

TEST_F(BuildWait, EndsWhenTheEnvironmentReports) {
    sink->setRunning(true);
    int rounds = 0;
    // The callback runs once per round, and the test clock moves 100 ms between rounds. Trace:
    // rounds 1 and 2 run at 0 and 100 ms, and round 3 at 200 ms reports, so the wait ends without
    // a further step.
    const auto end = waitForBuild(*sink, 1, clock, 10min, [&] {
        if (++rounds == 3)
            environments->buildFinished(false);
    });
    EXPECT_EQ(end, BuildWaitEnd::Reported);
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(clock.now(), 200ms);
}

TEST_F(BuildWait, EndsWhenTheEnvironmentLetsGoOfTheSink) {
    sink->setRunning(true);
    const auto end = waitForBuild(*sink, 1, clock, 10min, [&] {
        // Setting the pointer to null makes the release happen once and keeps the fixture from
        // releasing it again. The sink is still marked running, so the end comes only from losing
        // that reference.
        if (clock.now() >= 1s && environments) {
            environments->release();
            environments = nullptr;
        }
    });
    EXPECT_EQ(end, BuildWaitEnd::Abandoned);
}

TEST_F(BuildWait, EndsAfterTheSilenceLimitButNotWhileOutputFlows) {
    sink->setRunning(true);
    // Output every 30 s for 15 minutes keeps the build alive past the limit.
    auto feed = [&] {
        // With 100 ms steps, the modulo test is true at exactly one step in each 30 s, so one
        // feedback goes out per half minute. An empty string still counts as output.
        if (clock.now() < 15min && clock.now() % 30s < 100ms)
            environments->feedback(QString());
    };
    EXPECT_EQ(waitForBuild(*sink, 1, clock, 10min, feed), BuildWaitEnd::Silent);
    // The last output came at 14:30; ten silent minutes later the wait ends.
    EXPECT_GT(clock.now(), 24min + 30s);
    EXPECT_LT(clock.now(), 24min + 31s);
}

TEST(PluginManager, LoadsLibrariesAndAnswersFeatures) {
    testsupport::TempDir dir;
    std::filesystem::copy_file(Installation::testPlugin(), dir / "testenvironments.so");
    testsupport::writeFile(dir / "junk.so", "not a library");
    QGPluginManager manager(IID_IExtensionPlugin,
                            {QString::fromStdString(dir.path().string()), QStringLiteral("/no/such/folder")});
    // The junk file is counted as a problem, but the missing folder is not: one library loads and
    // one problem is recorded.
    EXPECT_EQ(manager.libraryList().size(), 1);
    EXPECT_EQ(manager.problems().size(), 1);
    EXPECT_TRUE(manager.featureList().contains(QLatin1String(kTestBuildKey)));

    QUnknownInterface* out = nullptr;
    ASSERT_EQ(manager.queryUnknownInterface(QLatin1String(kTestBuildKey), &out), QS_OK);
    auto* plugin = static_cast<IExtensionPlugin*>(out);
    EXPECT_EQ(plugin->name(), QStringLiteral("Test"));
    IExtension* feature = plugin->create(QLatin1String(kTestBuildKey));
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->type(), BuildEnvironmentExtension);
    // This is the key the library lists but refuses to create, so create answers null.
    EXPECT_EQ(plugin->create(QStringLiteral("{7e0d5a4c-1b2f-4c3d-8e9f-0a1b2c3d4e5f}")), nullptr);
    EXPECT_EQ(feature->release(), 0UL);
    plugin->release();

    // A non-null value is set first, so the next check proves that a failed query writes null.
    out = reinterpret_cast<QUnknownInterface*>(1);
    // By default, feature keys match only with the same case.
    EXPECT_EQ(manager.queryUnknownInterface(QString(QLatin1String(kTestBuildKey)).toUpper(), &out), QE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // With the fourth argument false, the upper-cased key is found.
    QGPluginManager relaxed(IID_IExtensionPlugin, {QString::fromStdString(dir.path().string())}, QString(), false);
    EXPECT_EQ(relaxed.queryUnknownInterface(QString(QLatin1String(kTestBuildKey)).toUpper(), &out), QS_OK);
    out->release();

    // A manager asked for an interface that the library object lacks loads nothing.
    QGPluginManager other(IID_IMemory, {QString::fromStdString(dir.path().string())});
    EXPECT_TRUE(other.featureList().isEmpty());
}

}  // namespace

// The application object must exist before any test, since the test library posts its later
// reports to QCoreApplication::instance().
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
