// vekrun end to end: the command line, its messages, the run project it
// hands over, memory traffic and the wait, through the test environments.
#include "installation.h"

namespace {

using testsupport::writeFile;

// The usage text expected byte for byte. It must change together with the text printUsage writes,
// since every usage case compares the whole output.
const std::string kVekrunUsage =
    "Vek command line runner, 3. 22\n"
    "\n"
    "vekrun [-s simulator | -e emulator] [-m mapFile] [-p printAction] [-c putcharBuf] [-t trap] [-aa addr] "
    "[-a arg] [-x timeout] [-i initOptionString] vekProg\n"
    "\n"
    "simulator: vek1, vek2, vek2b, vek3, vek4, vek5 (default) or vek6\n"
    "emulator: vek1, vek2, vek2b, vek3, vek4, vek5 (default) or vek6\n"
    "mapFile: specify a map file, (vekProg directory will be searched if omitted\n"
    "printAction: ascii (default), hex or exception\n"
    "putcharBuf: specify value for memory location of character output\n"
    "trap: normal (default), unix or unixverbose (vek3 sim only)\n"
    "arg: specify value for argv[] in simulator (vek3 sim only)\n"
    "addr: specify address to store argc/argv at in simulator (vek3 sim only)\n"
    "timeout: number of ms to run simulator before exiting\n"
    "initOptionString: option string to be passed to the plugin\n"
    "vekProg: vek program to execute\n";

// A help switch in any position ends the parse with status 0. Every other case is a command line
// that fails, either in parsing or in a later check such as the unknown variant or print action,
// and still prints the whole usage with status 255.
TEST(VekrunCommandLine, UsageCases) {
    Installation install;
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"-h"}, 0},
        {{"/help"}, 0},
        {{"p", "-help"}, 0},
        {{"/h"}, 0},
        {{"/s", "vek3", "/e", "vek3", "p"}, 255},
        {{"/s", "vek3", "/t", "odd", "p"}, 255},
        {{"-s"}, 255},
        {{"-s", "vek3", "-s", "vek3", "p"}, 255},
        {{"-s", "vek3", "-e", "vek3", "p"}, 255},
        {{"-a", "x", "p"}, 255},  // arguments for the vek5 simulator
        {{"-e", "vek3", "-a", "x", "p"}, 255},  // arguments for an emulator
        {{"-aa", "100", "p"}, 255},
        {{"-s", "vek9", "p"}, 255},  // unknown variant
        {{"-x"}, 255},  // a value is missing
        {{"-s", "vek3", "-t", "odd", "p"}, 255},  // wrong trap mode for the vek3 simulator
        {{"-p", "fancy", "p"}, 255},  // wrong print action
    };
    // Each expectation prints the case's arguments, so a failing case can be told from the others.
    for (const Case& c : cases) {
        const auto result = install.run("vekrun", c.args);
        EXPECT_EQ(result.exitCode, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(result.out, kVekrunUsage) << ::testing::PrintToString(c.args);
    }
}

// Nothing binds in this installation, so no check made after binding is reached. A wrong print
// action, an empty command line and "--help" (not in the help list, so it becomes the program
// file) all end with the load message instead of the usage.
TEST(VekrunCommandLine, FailuresAfterTheCommandLine) {
    Installation none(false);
    auto result = none.run("vekrun", {"-p", "fancy", "p.vpv"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, "The debugger could not be loaded.\n") << "the print action is checked after binding";
    result = none.run("vekrun", {});
    EXPECT_EQ(result.out, "The debugger could not be loaded.\n");
    result = none.run("vekrun", {"--help"});  // not a help switch here: the program file
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, "The debugger could not be loaded.\n");

    Installation install;
    result = install.run("vekrun", {"-s", "vek2", "p.vpv"});  // the test plug-in offers no vek2
    EXPECT_EQ(result.out, "The debugger could not be loaded.\n");
    // With the init option "refuse", the run is expected to end at initialise, with status 255 and
    // no load message.
    result = install.run("vekrun", {"-i", "refuse", "p.vpv"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, "The debugger could not be initialised.\n");
    // The plug-in's start report is expected before the failure text, because pending events are
    // processed before the message is printed; attach=0 follows from start(false).
    result = install.run("vekrun", {"-i", "nostart", "p.vpv"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.out.ends_with("start attach=0\nThe program could not be loaded.\n")) << result.out;
}

// No map file is given, so the search runs in the program's folder. Names sort ignoring case, so
// A.map comes before b.map and is taken, and the project file's path is that bare name, not
// prog/A.map. outputDir is the folder as given.
TEST(VekrunRun, TheRunProjectDescribesTheProgram) {
    Installation install;
    std::filesystem::create_directories(install / "prog");
    writeFile(install / "prog" / "b.map", "");
    writeFile(install / "prog" / "A.map", "");
    writeFile(install / "prog" / "c.MAP", "");
    const auto result = install.run("vekrun", {"prog/hello.vpv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The project path is the current folder, so the expected text is built from the root in
    // canonical form.
    const std::string root = std::filesystem::canonical(install.root()).string();
    EXPECT_EQ(result.out,
              "initialise:  isNull=1\n"
              "project: base=hello path=" +
                  root +
                  " configuration= modified=1 save=0\n"
                  "outputDir=prog\nprintMode=0\neReadX=0\neShiftVal=0\n"
                  "file: name=A.map path=A.map\n"
                  "start attach=0\nrun\nprogram output\nstop\n");
}

// With the "host" init option, the expected text shows the project interface as reported by the
// environment: the root path, an empty workspace, and empty build and execution lists.
TEST(VekrunRun, TheRunProjectHasNoWorkspaceAndNoOptions) {
    Installation install;
    const auto result = install.run("vekrun", {"-i", "host", "p.vpv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string root = std::filesystem::canonical(install.root()).string();
    const std::string expected = "project: base=p path=" + root +
                                 " configuration= modified=1 save=0\n"
                                 "host: path=" +
                                 root + " workspace=[] workspacePath=" + root + " active=1,0 build=[] execution=[]\n";
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

// hex and exception become printMode 1 and 2 by their place in the list. An empty -m adds no file
// line. unixverbose is trap mode 2 for the vek3 simulator, and for any other target the trap mode
// is not checked at all.
TEST(VekrunRun, MapFilePrintActionAndTrapMode) {
    Installation install;
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"-m", "maps/x.map", "-p", "hex", "p.vpv"},
         "outputDir=.\nprintMode=1\neReadX=0\neShiftVal=0\nfile: name=x.map path=maps/x.map\n"},
        {{"-m", "", "-p", "exception", "p.vpv"}, "outputDir=.\nprintMode=2\neReadX=0\neShiftVal=0\nstart"},
        {{"-s", "vek3", "-t", "unixverbose", "p"}, "printMode=0\neReadX=0\neShiftVal=0\ntrapMode=2\neBranchSelf=0\n"},
        {{"-e", "vek1", "-t", "odd", "p"}, "eShiftVal=0\nstart"},  // the trap mode is for the vek3 simulator only
    };
    for (const Case& c : cases) {
        const auto result = install.run("vekrun", c.args);
        EXPECT_EQ(result.exitCode, 0) << ::testing::PrintToString(c.args);
        EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
    }
}

// found.map sits next to p.vpv, whose folder is ".", so the search finds it. An empty -m is still
// a given map file, which skips the search and adds no file.
TEST(VekrunRun, AnEmptyMapFileGivenStopsTheSearch) {
    Installation install;
    writeFile(install / "found.map", "");
    auto result = install.run("vekrun", {"p.vpv"});
    EXPECT_NE(result.out.find("eShiftVal=0\nfile: name=found.map path=found.map\nstart"), std::string::npos)
        << result.out;
    result = install.run("vekrun", {"-m", "", "p.vpv"});
    EXPECT_NE(result.out.find("eShiftVal=0\nstart"), std::string::npos) << result.out;
}

// Layout for base 100 and three arguments: argc 3 at 100, pointers at 104, 108 and 112, and texts
// from 100+4+3*4 = 116. "a" takes 116 and 117, "pq" takes 118 to 120, and the empty argument is
// only its zero byte at 121. All writes come before run.
TEST(VekrunRun, ArgumentsAreWrittenForTheVek3Simulator) {
    Installation install;
    const auto result = install.run("vekrun", {"-s", "vek3", "-aa", "100", "-a", "a", "-a", "pq", "-a", "", "p"});
    EXPECT_EQ(result.exitCode, 0);
    const std::string expected =
        "write space=0 mode=4 address=100 value=3 flag=1\n"
        "write space=0 mode=4 address=104 value=116 flag=1\n"
        "write space=0 mode=1 address=116 value=97 flag=1\n"
        "write space=0 mode=1 address=117 value=0 flag=1\n"
        "write space=0 mode=4 address=108 value=118 flag=1\n"
        "write space=0 mode=1 address=118 value=112 flag=1\n"
        "write space=0 mode=1 address=119 value=113 flag=1\n"
        "write space=0 mode=1 address=120 value=0 flag=1\n"
        "write space=0 mode=4 address=112 value=121 flag=1\n"
        "write space=0 mode=1 address=121 value=0 flag=1\n"
        "run\n";
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

// For a variant other than vek3, the count is a 16-bit unit in space 1 and the text starts one
// address later. For vek3, the count is a 32-bit word in space 0 and the bytes start four
// addresses later.
TEST(VekrunRun, TheCharacterBufferIsPrintedAtTheEnd) {
    Installation install;
    auto result = install.run("vekrun", {"-c", "200", "p"});
    EXPECT_TRUE(
        result.out.ends_with("stop\nread space=1 mode=2 address=200\n"
                             "read block space=1 mode=2 address=201 count=3\nABC"))
        << result.out;
    result = install.run("vekrun", {"-s", "vek3", "-c", "200", "p"});
    EXPECT_TRUE(
        result.out.ends_with("stop\nread space=0 mode=4 address=200\n"
                             "read block space=0 mode=1 address=204 count=3\nABC"))
        << result.out;
    // A count beyond reason is read in slices, each unit printed in order.
    result = install.run("vekrun", {"-i", "bigcount", "-c", "200", "p"});
    EXPECT_NE(result.out.find("stop\nread space=1 mode=2 address=200\n"
                              "read block space=1 mode=2 address=201 count=65536\n"),
              std::string::npos);
    // The expected count of 140000 units is read as 65536 + 65536 + 8928, at 201, 201+65536 =
    // 65737 and 201+131072 = 131273.
    const std::string secondRead = "read block space=1 mode=2 address=65737 count=65536\n";
    const std::string thirdRead = "read block space=1 mode=2 address=131273 count=8928\n";
    const auto second = result.out.find(secondRead);
    const auto third = result.out.find(thirdRead);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    // One character is printed per unit, so the second slice's 65536 characters sit exactly
    // between the second and third read lines.
    EXPECT_EQ(third, second + secondRead.size() + 65536);
    EXPECT_EQ(result.out.substr(third + thirdRead.size(), 27), "ABCDEFGHIJKLMNOPQRSTUVWXYZA");
    // The output ends right after the last slice's 8928 characters.
    EXPECT_EQ(result.out.size(), third + thirdRead.size() + 8928);

    // Here the output is expected to end at stop, with no buffer reads at all.
    result = install.run("vekrun", {"-i", "nomemory", "-c", "200", "p"});
    EXPECT_TRUE(result.out.ends_with("stop\n")) << result.out;
}

// With -x 0, the wait ends at the first round whose elapsed time exceeds 0 ms. The environment is
// still stopped, the abort message follows stop, and the status stays 0.
TEST(VekrunRun, TheTimeOutEndsTheWaitOfARunningProgram) {
    Installation install;
    auto result = install.run("vekrun", {"-i", "forever", "-x", "0", "p"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.ends_with("run\nstop\nAborting after 0 ms\n")) << result.out;
    // A program that is never reported running ends the wait at once.
    result = install.run("vekrun", {"-i", "quiet", "-x", "0", "p"});
    EXPECT_TRUE(result.out.ends_with("run\nstop\n")) << result.out;
    // Status 2 ends the wait like a stop.
    result = install.run("vekrun", {"-i", "status2", "p"});
    EXPECT_TRUE(result.out.ends_with("run\nprogram output\nstop\n")) << result.out;
}

}  // namespace
