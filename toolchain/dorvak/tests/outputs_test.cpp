// dorasm2's outputs and the files it reads: no output replaces a file the
// run read (included files too), an include name holding a NUL is refused,
// and a write that fails says what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace fs = std::filesystem;

namespace {

// Runs the staged dorasm2 in the test's directory. args is taken by value so the -Fg and -Fd
// options, both naming g.asm, can be put in front of the caller's arguments; each test therefore
// writes an empty g.asm first.
testsupport::ProcessResult dorasm(const testsupport::TempDir& dir, std::vector<std::string> args,
                                  const fs::path& program = testsupport::stagedProgram("dorasm2")) {
    args.insert(args.begin(), {"-Fgg.asm", "-Fdg.asm"});
    return testsupport::runProcess(program, args, {dir.path(), {}, {}, 30});
}

// Each case is one way of naming part.inc as an output. name becomes the test-name suffix through
// the lambda below, and args is the rest of the command line.
struct IncludedCase {
    const char* name;
    std::vector<std::string> args;
};

// Lets gtest print a case as its argument list in failure messages.
void PrintTo(const IncludedCase& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class OutputNamesAnIncludedFile : public testing::TestWithParam<IncludedCase> {};

TEST_P(OutputNamesAnIncludedFile, IsRefusedAndTheFileKept) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "g.asm", "");
    testsupport::writeFile(dir / "a.asm", ".include \"part.inc\"\n");
    testsupport::writeFile(dir / "part.inc", "/* part */\n");
    const auto result = dorasm(dir, GetParam().args);
    EXPECT_NE(result.out.find("ERROR:   Output file part.inc would replace the input file part.inc\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(testsupport::readFile(dir / "part.inc"), "/* part */\n");
}

// There are five cases: the preprocessor output with and without -Po, the listing, the object (its
// name given as a separate argument after -Fo), and the linker output without -c.
INSTANTIATE_TEST_SUITE_P(Dorasm2, OutputNamesAnIncludedFile,
                         testing::Values(IncludedCase{"PreprocessorOutput", {"-c", "-Fppart.inc", "a.asm"}},
                                         IncludedCase{"PreprocessorOutputOnly", {"-c", "-Po", "-Fppart.inc", "a.asm"}},
                                         IncludedCase{"Listing", {"-c", "-Flpart.inc", "a.asm"}},
                                         IncludedCase{"Object", {"-c", "-Fo", "part.inc", "a.asm"}},
                                         IncludedCase{"LinkerOutput", {"-Fepart.inc", "a.asm"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// a.dobj is left from an earlier run. A -Po job writes no object, and the run must still remove
// that file.
TEST(Dorasm2Outputs, AStaleObjectStillGoesWhenTheJobWritesNone) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "g.asm", "");
    testsupport::writeFile(dir / "a.asm", "a_token;\n");
    testsupport::writeFile(dir / "a.dobj", "stale");
    const auto result = dorasm(dir, {"-c", "-Po", "a.asm"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_FALSE(fs::exists(dir / "a.dobj"));
}

TEST(Dorasm2Outputs, AnIncludeNameHoldingANulIsRefused) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "g.asm", "");
    testsupport::writeFile(dir / "q", "/* the name before the NUL */\n");
    // The length 15 keeps the NUL and the "x" after it in the source text; a plain literal would
    // be cut off at the NUL.
    testsupport::writeFile(dir / "n.asm", std::string(".include \"q\0x\"\n", 15));
    const auto result = dorasm(dir, {"-c", "-Po", "-Fp", "n.asm"});
    EXPECT_NE(result.out.find("ERROR:   n.asm 1: Include file name holds a NUL character\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitCode, 1);
    // q holds the text searched for here, so finding none of it in n.dpp shows that nothing was
    // included under the name cut at the NUL.
    EXPECT_EQ(testsupport::readFile(dir / "n.dpp").find("the name before"), std::string::npos);
}

// A file-size limit stands in for a full disk: writing fails part-way.
TEST(Dorasm2Outputs, AFailedWriteSaysWhatHappened) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "g.asm", "");
    std::string source;
    // 2000 lines make the preprocessor output larger than the size limit set below.
    for (int i = 0; i < 2000; ++i)
        source += "x" + std::to_string(i) + ";\n";
    testsupport::writeFile(dir / "big.asm", source);
    // ulimit -f 1 caps the size of files the shell's child writes. trap '' XFSZ ignores the
    // signal, so the write returns an error (File too large) instead of killing the program, and
    // exec makes dorasm2's status the shell's status.
    const std::string command = "trap '' XFSZ; ulimit -f 1; exec '" + testsupport::stagedProgram("dorasm2").string() +
                                "' -Fgg.asm -Fdg.asm -c -Po -Fpbig.dpp big.asm";
    const auto result = testsupport::runProcess("/bin/sh", {"-c", command}, {dir.path(), {}, {}, 30});
    EXPECT_NE(result.out.find("FATAL:   Unable to write file big.dpp: File too large\n"), std::string::npos)
        << result.out;
    // Opening the file succeeds and only the write fails, and the message must say exactly that.
    EXPECT_EQ(result.out.find("Unable to open file"), std::string::npos);
    // 255 is the status -1 of a FATAL stop, seen as an 8-bit exit status.
    EXPECT_EQ(result.exitCode, 255);
    // The partly written output must be removed.
    EXPECT_FALSE(fs::exists(dir / "big.dpp"));
}

// The object file is written as it is rendered: a failure part way through
// still gives the message and the status, and leaves no file.
TEST(Dorasm2Outputs, AnObjectFileThatFailsPartWaySaysWhatHappened) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "g.asm", "");
    std::string source = ".module $m;\n.codesegment CODE;\n";
    // 4000 instructions make the object file pass the size limit while it is being written.
    for (int i = 0; i < 4000; ++i)
        source += "r1 = r2 + r3;\n";
    source += ".endmodule;\n";
    testsupport::writeFile(dir / "big.asm", source);
    const std::string command = "trap '' XFSZ; ulimit -f 1; exec '" + testsupport::stagedProgram("dorasm2").string() +
                                "' -c big.asm";
    const auto result = testsupport::runProcess("/bin/sh", {"-c", command}, {dir.path(), {}, {}, 30});
    EXPECT_NE(result.out.find("FATAL:   Unable to write file big.dobj: File too large\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_FALSE(fs::exists(dir / "big.dobj"));
    // rfind with position 0 checks whether a name starts with ".big.dobj"; no file starting that
    // way may remain in the directory.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".big.dobj", 0), 0u) << entry.path();
}

}  // namespace
