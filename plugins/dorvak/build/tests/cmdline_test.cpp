/*
 * Tests DorCmdLineBuildEnvironment by loading a small project whose configuration properties hold
 * shell lines, handing the environment the recording sink and checking the exact feedback, finish
 * results, debug output and XML the sink receives. Builds, rebuilds, single-file compiles,
 * up-to-date checks, repopulation, programming and stop are each driven through the host
 * interfaces, mostly waiting for the finish event with waitFinished. Further cases cover macro and
 * environment-variable expansion, the choice of captured output channels and the property keys the
 * definitions resource declares.
 */
#include "dorvak/plugin/build/cmdlinebuildenvironment.h"

#include "buildfixture.h"

#include <QDomDocument>

namespace {

// A project whose commands are shell lines: each configuration's build
// exits with the code its property "code" holds.
QByteArray projectXml(const QByteArray& debugProperties, const QByteArray& releaseProperties = {}) {
    // The three files give CompileOneFile an accepted source (MAIN.C), a listed file of an unknown
    // type (main.cpp) and a header (util.h).
    return R"(<project name="cmd">
 <file path="MAIN.C"/>
 <file path="main.cpp"/>
 <file path="util.h"/>
 <properties currentconfiguration="Debug">
  <configuration name="Debug">)" +
           debugProperties + R"(</configuration>
  <configuration name="Release">)" +
           releaseProperties + R"(</configuration>
 </properties>
</project>
)";
}

QByteArray property(const char* key, const char* value) {
    QByteArray text(value);
    // The ampersand is escaped first so the entities added after it are not escaped again; ">&2"
    // becomes "&gt;&amp;2".
    text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return QByteArray("<property key=\"") + key + "\">" + text + "</property>";
}

class CommandLine : public BuildFixture {
protected:
    void SetUp() override {
        // "<defs/>" comes back from propertiesXml and "/opt/kit" is what $(installDir) and
        // MORROW_INSTALL_DIR expand to, as NothingBeforeInitialise and MacrosAndEnvironment check.
        environment = new DorCmdLineBuildEnvironment(QStringLiteral("<defs/>"), QStringLiteral("/opt/kit"));
        environment->addRef();
    }
    void TearDown() override { environment->release(); }

    void start(const QByteArray& debug, const QByteArray& release = {}) {
        project = loadProject(QStringLiteral("proj"), QStringLiteral("cmd"), projectXml(debug, release));
        ASSERT_TRUE(environment->initialise(events(), QString()));
        environment->setProject(project);
    }
    // The project folder in canonical form, the form in which $(projectDir) and $PWD are expected
    // to appear.
    QString folder() const { return QFileInfo(path(QStringLiteral("proj"))).canonicalFilePath(); }

    DorCmdLineBuildEnvironment* environment = nullptr;
    IProject* project = nullptr;
};

TEST_F(CommandLine, BuildOfTwoConfigurationsGoesOnAfterAFailure) {
    // Both commands write to stderr, which a build shows when no buildOutput property is set.
    // Debug reads the variable MORROW_CONFIG, Release the macro $(config), which already appears
    // expanded in the echoed command line; Debug's failure does not stop Release, yet the run
    // finishes once with false.
    start(property("build", "sh -c \"echo built $MORROW_CONFIG >&2; exit 2\""),
          property("build", "sh -c \"echo built $(config) >&2\""));
    environment->build({QStringLiteral("Debug"), QStringLiteral("Release")}, false);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(sink->finished, QList<bool>{false});
    EXPECT_EQ(sink->output, QStringLiteral("Building cmd [Debug]\n"
                                           "sh -c \"echo built $MORROW_CONFIG >&2; exit 2\"\n"
                                           "built Debug\n"
                                           "Build failed (Exit code 2).\n"
                                           "Building cmd [Release]\n"
                                           "sh -c \"echo built Release >&2\"\n"
                                           "built Release\n"
                                           "Build finished.\n"));
    // The variables are the children's: the IDE's own environment stays.
    EXPECT_TRUE(qgetenv("MORROW_CONFIG").isEmpty());
}

TEST_F(CommandLine, RebuildStopsBuildingAfterAFailedClean) {
    // Release's clean still runs after Debug's failed, but no configuration is built at all.
    start(property("clean", "false") + property("build", "true"),
          property("clean", "true") + property("build", "true"));
    environment->build({QStringLiteral("Debug"), QStringLiteral("Release")}, true);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(sink->finished, QList<bool>{false});
    EXPECT_TRUE(sink->output.contains(QLatin1String("Clean failed (Exit code 1).\n")));
    EXPECT_TRUE(
        sink->output.contains(QLatin1String("Deleting intermediate files and output files for cmd [Release].\n")));
    EXPECT_FALSE(sink->output.contains(QLatin1String("Building")));
}

// An empty or unstartable command fails the step.
TEST_F(CommandLine, EmptyOrUnstartableCommandFails) {
    // Debug has no build property and Release's program does not exist; both fail with exit code
    // -1, and each configuration is still tried.
    start(QByteArray(), property("build", "/nonexistent/tool --flag"));
    environment->build({QStringLiteral("Debug"), QStringLiteral("Release")}, false);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(sink->finished, QList<bool>{false});
    EXPECT_EQ(sink->output, QStringLiteral("Building cmd [Debug]\n"
                                           "You must specify a command in the project properties\n"
                                           "Build failed (Exit code -1).\n"
                                           "Building cmd [Release]\n"
                                           "/nonexistent/tool --flag\n"
                                           "Could not start process\n"
                                           "Build failed (Exit code -1).\n"));
}

struct CaptureCase {
    const char* name;
    const char* mode;
    const char* shown;
};

// Test names and messages show the case by its name.
void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.name; }

class Capture : public CommandLine, public testing::WithParamInterface<CaptureCase> {};

// section keeps the lines between the echoed command and the closing failure line: for "both" the
// sections are header, command, out, err, failure line and an empty tail, so 2 to -3 gives
// "out\nerr"; for "none" section 2 lies past -3 and the result is empty.
TEST_P(Capture, ChoosesTheChannels) {
    start(property("build", "sh -c \"echo out; echo err >&2; exit 3\"") + property("buildOutput", GetParam().mode));
    environment->build({QStringLiteral("Debug")}, false);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(sink->output.section('\n', 2, -3), QLatin1String(GetParam().shown));
    EXPECT_TRUE(sink->output.endsWith(QLatin1String("Build failed (Exit code 3).\n")));
}

// The mode string is the buildOutput value: as the shown texts require, 0 shows stderr, 1 stdout,
// 2 both and 3 neither.
const CaptureCase kCaptureCases[] = {
    {"stderr", "0", "err"},
    {"stdout", "1", "out"},
    {"both", "2", "out\nerr"},
    {"none", "3", ""},
};

INSTANTIATE_TEST_SUITE_P(Modes, Capture, testing::ValuesIn(kCaptureCases),
                         [](const testing::TestParamInfo<CaptureCase>& info) { return info.param.name; });

TEST_F(CommandLine, MacrosAndEnvironment) {
    // Each value appears twice, once by macro and once by environment variable; $(file) has no
    // value in a build and stays literal, and $PWD shows the child runs in the project folder.
    start(property("build",
                   "sh -c \"echo $(project) $(projectDir) $(installDir) $(config) $MORROW_PROJECT $MORROW_PROJECT_DIR "
                   "$MORROW_INSTALL_DIR $MORROW_CONFIG '$(file)' $PWD\"") +
          property("buildOutput", "1"));
    environment->build({QStringLiteral("Debug")}, false);
    ASSERT_TRUE(waitFinished());
    const QString expected = QStringLiteral("cmd %1 /opt/kit Debug cmd %1 /opt/kit Debug $(file) %1\n").arg(folder());
    EXPECT_TRUE(sink->output.contains(expected)) << sink->output.toStdString();
}

TEST_F(CommandLine, MacrosExpandInsideTheArgumentsTheyStandIn) {
    // A project folder with a blank: each macro stays within its argument.
    project = loadProject(QStringLiteral("my proj"), QStringLiteral("cmd"),
                          projectXml(property("build", "printf [%s] $(projectDir) \"two words\" $(projectDir)/sub") +
                                     property("buildOutput", "1")));
    ASSERT_TRUE(environment->initialise(events(), QString()));
    environment->setProject(project);
    environment->build({QStringLiteral("Debug")}, false);
    ASSERT_TRUE(waitFinished());
    const QString folder = QFileInfo(path(QStringLiteral("my proj"))).canonicalFilePath();
    EXPECT_TRUE(sink->output.contains(QStringLiteral("[%1][two words][%1/sub]").arg(folder)))
        << sink->output.toStdString();
}

TEST_F(CommandLine, CompileOneFile) {
    start(property("compileFile", "sh -c \"echo $(file) $(filePath) $MORROW_FILE\"") +
          property("compileFileOutput", "1"));
    // The upper-case .C file in the project is accepted; a header in the project and a .c file
    // outside it are refused.
    EXPECT_TRUE(environment->canCompile(path(QStringLiteral("proj/MAIN.C")), QString()));
    EXPECT_FALSE(environment->canCompile(path(QStringLiteral("proj/util.h")), QString()));
    EXPECT_FALSE(environment->canCompile(path(QStringLiteral("proj/other.c")), QString()));
    environment->compileFile(path(QStringLiteral("proj/MAIN.C")), QStringLiteral("Debug"));
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(sink->finished, QList<bool>{true});
    EXPECT_TRUE(sink->output.startsWith(QLatin1String("Compiling MAIN.C [Debug]\n")));
    EXPECT_TRUE(sink->output.contains(QLatin1String("MAIN.C MAIN.C MAIN.C\nCompilation finished.\n")));

    // finished grows here without processing events, so refusing a file of unknown type, like a
    // file outside the project, reports its end to the sink at once.
    environment->compileFile(path(QStringLiteral("proj/main.cpp")), QStringLiteral("Debug"));
    EXPECT_EQ(sink->finished, (QList<bool>{true, false}));
    EXPECT_TRUE(sink->output.endsWith(
        QStringLiteral("Cannot compile unknown file type (%1).\n").arg(path(QStringLiteral("proj/main.cpp")))));
    environment->compileFile(QStringLiteral("elsewhere.c"), QStringLiteral("Debug"));
    EXPECT_EQ(sink->finished.size(), 3);
    EXPECT_TRUE(sink->output.endsWith(QLatin1String("File not found in project (elsewhere.c)\n")));
}

TEST_F(CommandLine, UpToDateQuestion) {
    // With no upToDate command Debug counts as up to date and Release's exit code 1 as out of
    // date; after the change Debug's test succeeds with $(config) expanded to Debug, and Release's
    // unstartable program also counts as out of date.
    start(QByteArray(), property("upToDate", "sh -c \"exit 1\""));
    EXPECT_TRUE(environment->isUpToDate(QStringLiteral("Debug")));  // no command: up to date
    EXPECT_FALSE(environment->isUpToDate(QStringLiteral("Release")));
    IProjectProperties* properties = project->properties();
    properties->setProperty(QStringLiteral("upToDate"), QStringLiteral("test $(config) = Debug"),
                            QStringLiteral("Debug"));
    properties->setProperty(QStringLiteral("upToDate"), QStringLiteral("/nonexistent"), QStringLiteral("Release"));
    properties->release();
    EXPECT_TRUE(environment->isUpToDate(QStringLiteral("Debug")));
    EXPECT_FALSE(environment->isUpToDate(QStringLiteral("Release")));
}

TEST_F(CommandLine, UpToDateRightAfterAGoodBuildInAFolderWithABlank) {
    // The check's line is split before its macros expand, as a build step's
    // is: the project folder stays one argument of `test`.
    project = loadProject(QStringLiteral("my proj"), QStringLiteral("cmd"),
                          projectXml(property("build", "touch $(projectDir)/drive.vpv") +
                                     property("upToDate", "test -f $(projectDir)/drive.vpv")));
    ASSERT_TRUE(environment->initialise(events(), QString()));
    environment->setProject(project);
    // Before the build drive.vpv is missing, so test -f fails; afterwards it exists inside the
    // folder with a blank.
    EXPECT_FALSE(environment->isUpToDate(QStringLiteral("Debug")));
    environment->build({QStringLiteral("Debug")}, false);
    ASSERT_TRUE(waitFinished());
    ASSERT_EQ(sink->finished, QList<bool>{true}) << sink->output.toStdString();
    ASSERT_TRUE(QFileInfo::exists(path(QStringLiteral("my proj/drive.vpv"))));
    EXPECT_TRUE(environment->isUpToDate(QStringLiteral("Debug")));
}

TEST_F(CommandLine, RepopulateHandsTheHostTheProjectContent) {
    start(property("fileList", "printf \"<file path='a.c'/><file path='b.c'/>\"") + property("fileListOutput", "1") +
          property("configList", "printf \"<configuration name='$(config)'/>\"") + property("configListOutput", "1"));
    // The file-list and configuration-list outputs arrive wrapped in one project element as a
    // single xmlFeedback; $(config) stays literal there, and the whole must parse as XML.
    environment->update(QStringLiteral("Debug"));
    ASSERT_TRUE(waitFinished());
    ASSERT_EQ(sink->xml.size(), 1);
    EXPECT_EQ(sink->xml.first(), QStringLiteral("<project><file path='a.c'/><file path='b.c'/>"
                                                "<configuration name='$(config)'/></project>"));
    EXPECT_TRUE(sink->output.contains(QLatin1String("Repopulate finished.\n")));
    QDomDocument document;
    EXPECT_TRUE(document.setContent(sink->xml.first()));
}

TEST_F(CommandLine, ProgrammingGoesToTheDebugOutput) {
    // Programming is reached through IProgrammer, and its feedback goes only to the debug output,
    // leaving the build output empty.
    start(property("flashProg", "sh -c \"echo burning >&2\""));
    QUnknownInterface* out = nullptr;
    ASSERT_EQ(environment->queryInterface(IID_IProgrammer, &out), QS_OK);
    static_cast<IProgrammer*>(out)->program(QStringLiteral("Debug"));
    out->release();
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(sink->debugOutput, QStringLiteral("Loading Flash cmd [Debug]\n"
                                                "sh -c \"echo burning >&2\"\n"
                                                "burning\n"
                                                "Load Flash finished.\n"));
    EXPECT_TRUE(sink->output.isEmpty());
}

TEST_F(CommandLine, StopKillsTheChild) {
    start(property("build", "sh -c \"echo going >&2; exec sleep 30\""));
    environment->build({QStringLiteral("Debug")}, false);
    QDeadlineTimer deadline(10000);
    // Waiting for "going" ensures the child has started; stop must then end a thirty-second sleep
    // within the five seconds waitFinished allows, and the run reports failure.
    while (!sink->output.contains(QLatin1String("going")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    environment->stop();
    ASSERT_TRUE(waitFinished(1, 5000));
    EXPECT_EQ(sink->finished, QList<bool>{false});
}

TEST_F(CommandLine, NothingBeforeInitialise) {
    // Without initialise there is no programmer interface, no compiling and no up-to-date answer,
    // and build starts no thread, while IProjectUpdate, name and propertiesXml already work.
    QUnknownInterface* out = nullptr;
    EXPECT_EQ(environment->queryInterface(IID_IProgrammer, &out), QE_NOINTERFACE);
    EXPECT_FALSE(environment->canCompile(QStringLiteral("a.c"), QString()));
    EXPECT_FALSE(environment->isUpToDate(QStringLiteral("Debug")));
    environment->build({QStringLiteral("Debug")}, false);
    EXPECT_FALSE(environment->isRunning());
    ASSERT_EQ(environment->queryInterface(IID_IProjectUpdate, &out), QS_OK);
    out->release();
    EXPECT_EQ(environment->name(), QStringLiteral("Command Line Build Environment"));
    EXPECT_EQ(environment->propertiesXml(), QStringLiteral("<defs/>"));
}

TEST(CommandLineDefinitions, ResourceDeclaresTheCommands) {
    // The definitions resource must parse as XML and declare exactly these property keys in this
    // order.
    QFile resource(DorCmdLineBuildEnvironment::kDefinitionsResource);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly | QIODevice::Text));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(resource.readAll()));
    EXPECT_EQ(document.documentElement().attribute(QStringLiteral("envId")), QStringLiteral("{............}"));
    const QDomNodeList properties = document.elementsByTagName(QStringLiteral("property"));
    QStringList keys;
    for (int i = 0; i < properties.size(); ++i)
        keys << properties.at(i).toElement().attribute(QStringLiteral("key"));
    EXPECT_EQ(keys, QStringList({"outputDir", "outputFile", "runAtProjectLoad", "runAtProjectClose", "compileFile",
                                 "compileFileOutput", "build", "buildOutput", "clean", "cleanOutput", "upToDate",
                                 "buildMatch", "fileList", "fileListOutput", "configList", "configListOutput",
                                 "projectAutoPopulate"}));
}

}  // namespace
