// mrwbuild end to end: the command line, its messages and exit statuses, and
// builds through the test build environment.
#include "installation.h"

#include <QString>

#include <sys/stat.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Must match printUsage byte for byte. Every help case and every wrong-line case compares the
// whole output with it.
const std::string kUsage =
    "Morrow command line builder, 3.22\n"
    "\n"
    "mrwbuild [-b | -f | -c] [-d | -a | -n configuration] project\n"
    "\n"
    "Operation Selection:\n"
    "     -b: Standard Build (default)\n"
    "     -f: Rebuild All\n"
    "     -c: Clean\n"
    "Configuration Selection:\n"
    "     -d: Build/clean default build configuration (default)\n"
    "     -a: Build/clean all build configurations\n"
    "     -n: Build/clean a named build configuration\n"
    "\n"
    "project: project to build (.mrw file)\n";

// Writes a project file for the test build environment. The option string is passed to initialise
// and steers what the test environment does. The default body has main.c with its own Debug
// cflags, plus two configurations: Debug, which is current, and an empty Default.
std::string project(const std::string& option, const std::string& key = kTestBuildKey,
                    const std::string& body =
                        "<file path=\"main.c\"><properties><configuration name=\"Debug\"><property "
                        "key=\"cflags\">-g -O0</property></configuration></properties></file>"
                        "<properties currentconfiguration=\"Debug\"><configuration name=\"Debug\"><property "
                        "key=\"cflags\">-g</property></configuration><configuration name=\"Default\"/>"
                        "</properties>") {
    return "<project name=\"Blinky\" buildenvironment=\"" + key +
           "\" buildenvironmentname=\"Test Build Environment\" buildenvironmentoption=\"" + option + "\">" + body +
           "</project>";
}

TEST(MrwbuildCommandLine, UsageCases) {
    // Runs without plugins, so every case must stop at the usage text before any environment is
    // needed.
    Installation install(false);
    writeFile(install / "p.mrw", project(""));
    // Status 255 is kFailureStatus -1 as the process sees it. Help always exits 0, and every case
    // prints the same usage.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 255},
        {{"-h"}, 0},
        {{"-b", "-f", "p.mrw"}, 255},
        {{"-z", "-b", "-f", "/help"}, 0},  // help wins, even after wrong arguments
        {{"p.mrw", "-n"}, 255},
        {{"-a", "-d", "p.mrw"}, 255},
        {{"--help"}, 0},
        {{"p.mrw", "-help"}, 0},
        {{"/h", "p.mrw"}, 0},
        {{"/b", "/f", "p.mrw"}, 255},
        {{"/d", "/a", "p.mrw"}, 255},
        {{"p.mrw", "-n", "Debug", "/n", "Default"}, 255},
        {{"-b"}, 255},  // no project file
    };
    for (const Case& c : cases) {
        const auto result = install.run("mrwbuild", c.args);
        EXPECT_EQ(result.exitCode, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(result.out, kUsage) << ::testing::PrintToString(c.args);
    }
}

// Every case ends before a build starts, so each one expects status 255 and exactly the message
// shown.
TEST(MrwbuildCommandLine, ErrorMessagesBeforeTheBuild) {
    Installation install;
    writeFile(install / "p.mrw", project(""));
    writeFile(install / "bad.mrw", "<project><file>");
    // Folders nested far past any real project, which the reader refuses at
    // once instead of taking time that grows with the square of the depth.
    std::string deep = "<project>";
    // 20000 levels go far past the reader's 1000-level limit quoted in the expected message.
    for (int i = 0; i < 20000; ++i)
        deep += "<folder name=\"f\">";
    writeFile(install / "deep.mrw", deep);
    // Names that lead to no project file at all: never read, nor waited on.
    ASSERT_EQ(::mkfifo((install / "pipe.mrw").c_str(), 0600), 0);
    // This file names an environment but gives no key, so the message quotes the name. nothing.mrw
    // gives neither, which leaves two blanks between "the" and "build".
    writeFile(install / "noenv.mrw", "<project buildenvironmentname=\"Dorvak Make\"/>");
    writeFile(install / "nothing.mrw", "<project/>");
    // One key is well formed but offered by no plug-in; the other belongs to a feature without a
    // build interface. Both end with the same load message.
    writeFile(install / "unknown.mrw", project("", "{00000000-0000-0000-0000-000000000001}"));
    writeFile(install / "wrong.mrw", project("", kTestExecutionOnlyKey));
    // The option "refuse" makes the test environment fail initialise after printing its own line,
    // and that line must come before mrwbuild's.
    writeFile(install / "refuse.mrw", project("refuse"));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"missing.mrw"}, "Failed to open project file: missing.mrw \n"},
        {{"-B"}, "Failed to open project file: -B \n"},  // switches are compared exactly
        // A file that opens but is no project says so, with the reader's line.
        {{"bad.mrw"}, "Cannot read project file bad.mrw as a project (line 1: Premature end of document.)\n"},
        {{"deep.mrw"},
         "Cannot read project file deep.mrw as a project (line 1: elements nested deeper than 1000 levels)\n"},
        {{"/dev/zero"}, "Cannot read project file /dev/zero as a project (not a regular file)\n"},
        {{"pipe.mrw"}, "Cannot read project file pipe.mrw as a project (not a regular file)\n"},
        {{"-n", "Release", "p.mrw"},
         "Non-default configuration speficied on command line does not exist in project.\n\n"
         "Valid configurations are: Debug, Default\n"},
        {{"-n", "debug", "p.mrw"},
         "Non-default configuration speficied on command line does not exist in project.\n\n"
         "Valid configurations are: Debug, Default\n"},
        {{"noenv.mrw"},
         "This project uses the Dorvak Make build environment, which is not installed.\n"
         "You will not be able to build the project.\n"},
        {{"nothing.mrw"},
         "This project uses the  build environment, which is not installed.\nYou will not be able to build the "
         "project.\n"},
        {{"unknown.mrw"}, "The build environment could not be loaded.\n"},
        {{"wrong.mrw"}, "The build environment could not be loaded.\n"},
        {{"refuse.mrw"}, "refusing to start\nThe build system could not be initialised.\n"},
    };
    // args.back() names the case when an expectation fails.
    for (const Case& c : cases) {
        const auto result = install.run("mrwbuild", c.args);
        EXPECT_EQ(result.exitCode, 255) << c.args.back();
        EXPECT_EQ(result.out, c.out) << c.args.back();
    }
}

// The plug-in sits only where QT_PLUGIN_PATH and LD_LIBRARY_PATH point. The tool searches its own
// plugins folder alone, so the load must fail.
TEST(MrwbuildBinding, OnlyTheInstallationsPluginsFolderCounts) {
    Installation install(false);
    writeFile(install / "p.mrw", project(""));
    // A folder that Qt's own library path list would pick up.
    std::filesystem::create_directories(install / "elsewhere");
    std::filesystem::copy_file(Installation::testPlugin(), install / "elsewhere" / "testenvironments.so");
    testsupport::ProcessOptions options;
    options.environment["QT_PLUGIN_PATH"] = (install / "elsewhere").string();
    options.environment["LD_LIBRARY_PATH"] = (install / "elsewhere").string();
    const auto result = install.run("mrwbuild", {"p.mrw"}, options);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, "The build environment could not be loaded.\n");
}

TEST(MrwbuildBuild, BuildsTheCurrentConfigurationByDefault) {
    Installation install;
    // With the default body, the current configuration Debug is built. The options make the
    // environment send an HTML report, a debug line without a newline, and an XML report that
    // prints nothing. The summary therefore follows the debug text on the same line.
    writeFile(install / "p.mrw", project("first,html,debug,xml"));
    const auto result = install.run("mrwbuild", {"p.mrw"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "initialise: first,html,debug,xml\n"
              "project: Blinky - 'p' base=p configuration=Debug modified=0\n"
              "build Debug rebuild=0\n"
              "cflags[Debug]=-g\n"
              "file main.c cflags[Debug]=-g -O0\n"
              "<b>html</b>\n"
              "debug line, Build completed sucessfully.\n");
}

TEST(MrwbuildBuild, TheProjectAnswersAsTheToolsHandItOver) {
    Installation install;
    std::filesystem::create_directories(install / "sub");
    // A project in sub/ with no name and no configurations: it reads as configuration Default, and
    // its path is the folder holding the file.
    writeFile(install / "sub" / "p.mrw", "<project buildenvironment=\"" + std::string(kTestBuildKey) +
                                             "\" buildenvironmentoption=\"host\" "
                                             "executionenvironmentoption=\"run fast\"/>");
    const auto result = install.run("mrwbuild", {"sub/p.mrw"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // canonical resolves symbolic links in the temporary root, so the path compares equal with
    // what the project reports.
    const std::string root = std::filesystem::canonical(install.root()).string();
    // No workspace: the workspace's folder is the current one.
    const std::string expected =
        "project:  - 'p' base=p configuration=Default modified=0\n"
        "host: path=" +
        root + "/sub workspace=[] workspacePath=" + root + " active=1,0 build=[host] execution=[run fast]\n";
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

TEST(MrwbuildBuild, OperationsAndSelections) {
    Installation install;
    writeFile(install / "p.mrw", project(""));
    // bare.mrw has an empty body, so its only configuration is Default, even with -a.
    writeFile(install / "bare.mrw", project("", kTestBuildKey, ""));
    struct Case {
        std::vector<std::string> args;
        std::string request;
    } cases[] = {
        {{"-f", "-a", "p.mrw"}, "build Debug,Default rebuild=1\n"},
        {{"/c", "/n", "Default", "p.mrw"}, "clean Default\n"},
        {{"-b", "-d", "bare.mrw"}, "build Default rebuild=0\n"},
        {{"-a", "bare.mrw"}, "build Default rebuild=0\n"},
        {{"bare.mrw", "p.mrw"}, "build Debug rebuild=0\n"},  // the last project argument wins
    };
    for (const Case& c : cases) {
        const auto result = install.run("mrwbuild", c.args);
        EXPECT_EQ(result.exitCode, 0) << c.request;
        // Only the request line the environment prints is checked, wherever it appears in the
        // output.
        EXPECT_NE(result.out.find(c.request), std::string::npos) << result.out;
    }
}

TEST(MrwbuildBuild, PropertiesTheProjectDoesNotSetReadEmpty) {
    Installation install;
    // The test environment's definitions give cflags the default -O1; the
    // tools never attach an environment, so nobody sees it.
    writeFile(install / "p.mrw", project(""));
    // -n Default picks a configuration with no cflags, neither on the project nor on main.c, so
    // both read empty.
    const auto result = install.run("mrwbuild", {"-n", "Default", "p.mrw"});
    EXPECT_NE(result.out.find("cflags[Default]=\nfile main.c cflags[Default]=\n"), std::string::npos) << result.out;
}

// "fail" makes the environment report failure, which gives exit 1. "async" reports from another
// thread, and those reports must reach the sink through the events the wait processes.
TEST(MrwbuildBuild, FailureAndReportsFromAnotherThread) {
    Installation install;
    writeFile(install / "fail.mrw", project("fail"));
    writeFile(install / "async.mrw", project("async"));
    writeFile(install / "asyncfail.mrw", project("async,fail"));
    auto result = install.run("mrwbuild", {"fail.mrw"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.ends_with("cflags[Debug]=-g\nfile main.c cflags[Debug]=-g -O0\nBuild failed.\n"))
        << result.out;
    result = install.run("mrwbuild", {"async.mrw"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.ends_with("finished on the main thread\nBuild completed sucessfully.\n")) << result.out;
    result = install.run("mrwbuild", {"asyncfail.mrw"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.ends_with("finished on the main thread\nBuild failed.\n")) << result.out;
}

TEST(MrwbuildBuild, AnEnvironmentThatLetsGoWithoutReportingEndsTheWait) {
    Installation install;
    writeFile(install / "p.mrw", project("abandon"));
    testsupport::ProcessOptions options;
    // The timeout bounds the test in case the wait does not end.
    options.timeoutSeconds = 20;
    const auto result = install.run("mrwbuild", {"p.mrw"}, options);
    // "abandon" makes the environment let go of the sink without reporting. That counts as a
    // failed build, so the exit status is 1, not 255.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        result.out.ends_with("The build environment ended the build without reporting its result.\nBuild failed.\n"))
        << result.out;
}

// "save" makes the environment save the project. The file must then differ from what was written
// and hold the properties line as rewritten.
TEST(MrwbuildBuild, APluginThatSavesRewritesTheProjectFile) {
    Installation install;
    const std::string original = project("save");
    writeFile(install / "p.mrw", original);
    const auto result = install.run("mrwbuild", {"p.mrw"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("save=1\n"), std::string::npos);
    const std::string rewritten = readFile(install / "p.mrw");
    EXPECT_NE(rewritten, original);
    EXPECT_NE(rewritten.find(" <properties currentconfiguration=\"Debug\">\n"), std::string::npos) << rewritten;
}

}  // namespace
