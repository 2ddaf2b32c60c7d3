// vekrun with the staged simulator and emulator plug-ins, on programs that
// the staged vekasmzyk assembles.
#include "veksimtest.h"

namespace {

using testsupport::ProcessResult;
using veksimtest::assembleSource;

// Every run in this file goes through this helper except the one from the other folder: it starts
// the staged vekrun in the test's temporary folder and gives it 30 seconds.
ProcessResult vekrun(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 30;
    return testsupport::runProcess(testsupport::stagedProgram("vekrun"), args, options);
}

// Each run of the hello example, on any kind and variant, must print exactly this text.
const std::string kHelloOutput = "Hello from the Vek!\n3 left\n2 left\n1 left\n";

TEST(VeksimPlugin, EveryVariantAndKindRunsTheExample) {
    testsupport::TempDir dir;
    assembleSource(dir, "hello", testsupport::readFile(testsupport::sourceDir() / "examples/vek/hello.asm"));
    // Two kinds times seven variants make fourteen runs of the same assembled program. Each
    // failure message names the kind and variant that failed.
    for (const char* kind : {"-s", "-e"})
        for (const char* variant : {"vek1", "vek2", "vek2b", "vek3", "vek4", "vek5", "vek6"}) {
            const ProcessResult result = vekrun(dir, {kind, variant, "hello.vpv"});
            EXPECT_EQ(result.exitCode, 0) << kind << variant << result.err;
            EXPECT_EQ(result.out, kHelloOutput) << kind << variant;
        }
    // The default is the vek5 simulator; the program may be named without a
    // suffix and from another folder.
    std::filesystem::create_directories(dir / "elsewhere");
    testsupport::ProcessOptions options;
    options.workingDirectory = dir / "elsewhere";
    const ProcessResult result = testsupport::runProcess(testsupport::stagedProgram("vekrun"), {"../hello"}, options);
    EXPECT_EQ(result.out, kHelloOutput);
}

TEST(VeksimPlugin, PrintActions) {
    testsupport::TempDir dir;
    assembleSource(dir, "p", R"(
        MODULE p
        .CPACK {CODE}, H'0100
        .CODE
$main:  LD      AL,#300
        PRINT   AL,#1
        PRINT   AL,#1
done:   BRA     done
        ENDMOD
)");
    // With no -p option the ascii action prints the value as text, so two prints give 300300 with
    // no separator. In hex mode, 300 is printed as 012c, four digits followed by a newline.
    EXPECT_EQ(vekrun(dir, {"p.vpv"}).out, "300300");
    EXPECT_EQ(vekrun(dir, {"-p", "hex", "p.vpv"}).out, "012c\n012c\n");
    // In exception mode PRINT stops the program and vekrun still exits 0. The code is packed at
    // H'0100, so the stop address that hex4 formats begins with 0x01.
    const ProcessResult stopped = vekrun(dir, {"-p", "exception", "p.vpv"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_TRUE(stopped.out.starts_with("Stopped at 0x01")) << stopped.out;
}

TEST(VeksimPlugin, EndsOfARun) {
    testsupport::TempDir dir;
    assembleSource(dir, "spin", R"(
        MODULE spin
        .CPACK {CODE}, H'0100
        .CODE
$main:  LD      AL,#1
again:  ADD     AL,#1
        BRA     again
        ENDMOD
)");
    assembleSource(dir, "bad", R"(
        MODULE bad
        .CPACK {CODE}, H'0100
        .CODE
$main:  PRINT   AL,#7
        ENDMOD
)");
    // -x caps the run in milliseconds, so the endless loop in spin ends with an abort message and
    // exit code 0.
    ProcessResult result = vekrun(dir, {"-x", "300", "spin.vpv"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Aborting after 300 ms\n");
    result = vekrun(dir, {"bad.vpv"});
    EXPECT_EQ(result.exitCode, 0);
    // A panic is reported on the output and the exit code stays 0.
    EXPECT_TRUE(result.out.starts_with("Program panicked: PRINT format 7")) << result.out;
    // A program that cannot be loaded is the one case here that exits with 255. The message
    // carries the environment's name, the variant with its first letter raised and the kind
    // appended.
    result = vekrun(dir, {"-s", "vek2", "missing.vpv"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.out.starts_with("Vek2 Simulator: ")) << result.out;
    EXPECT_TRUE(result.out.ends_with("The program could not be loaded.\n")) << result.out;
}

TEST(VeksimPlugin, BlinkSleepsAfterItsPrint) {
    testsupport::TempDir dir;
    assembleSource(dir, "blink", testsupport::readFile(testsupport::sourceDir() / "examples/vek/blink.asm"));
    // The 20000 ms cap ends a run that would otherwise not return. Only the one print may appear.
    const ProcessResult result = vekrun(dir, {"-x", "20000", "blink.vpv"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Blinked!");
}

TEST(VeksimPlugin, TheCharacterBufferComesFromDataMemory) {
    testsupport::TempDir dir;
    assembleSource(dir, "buffer", R"(
        MODULE buffer
        .CPACK {CODE}, H'0100
        .CODE
$main:  LD      AL,#2
        ST      AL,@H'0300
        LD      AL,#79
        ST      AL,@H'0301
        LD      AL,#75
        ST      AL,@H'0302
done:   BRA     done
        ENDMOD
)");
    // 768 is H'0300 written in decimal, the data address that the program fills.
    const ProcessResult result = vekrun(dir, {"-c", "768", "buffer.vpv"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "OK");
}

}  // namespace
