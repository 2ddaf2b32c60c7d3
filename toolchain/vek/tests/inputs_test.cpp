// vekasmzyk and the files it reads: outputs never replace an input, a file
// that cannot be read fails the run and says why, and odd input (overlong
// lines, NUL bytes in include names, a byte-order mark) is handled plainly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sourceloc.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The smallest source that assembles: one NOP at origin 0 in the code segment.
const std::string kSource = "\t.CODE\n\tORG 0\n\tNOP\n";

// Runs the staged vekasmzyk with dir as its working folder, so the relative names in args resolve
// inside the temporary folder.
testsupport::ProcessResult runOnInputs(const TempDir& dir, const std::vector<std::string>& args) {
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    return testsupport::runProcess(testsupport::stagedProgram("vekasmzyk"), args, options);
}

// One command line whose output name matches an input, the input that must be unchanged
// afterwards, and text that must appear on standard error.
struct GuardCase {
    const char* name;
    std::vector<std::string> args;
    const char* kept;  // the input that must survive
    const char* message;
};

// Lets gtest show a case by its argument list when a test fails.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class OutputNamesAnInput : public testing::TestWithParam<GuardCase> {};

TEST_P(OutputNamesAnInput, IsRefusedAndTheInputKept) {
    const GuardCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "q.asm", kSource);
    // i.asm pulls in part.sym, so part.sym is also an input even though the command line never
    // names it.
    writeFile(dir / "i.asm", "\t.CODE\n\tORG 0\n\tINCLUDE \"part.sym\"\n");
    writeFile(dir / "part.sym", "\tNOP\n");
    // prog.vpv holds assembly source so that it can be given as an input whose own code table
    // would have the same name.
    writeFile(dir / "prog.vpv", kSource);
    // Read before the run so the file can be compared byte for byte afterwards.
    const std::string before = readFile(dir / c.kept);
    const auto result = runOnInputs(dir, c.args);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir / c.kept), before);
}

// The clashes come from -c and -s with an -o of q.asm or ./q.asm, where ./q.asm must still be seen
// as q.asm; from an input named prog.vpv; and from part.asm with i.asm, where the clash is with
// the part.sym that i.asm includes. The last field names each instantiated test.
INSTANTIATE_TEST_SUITE_P(Vek, OutputNamesAnInput,
                         testing::Values(GuardCase{"GlobalList",
                                                   {"-quiet", "-c", "-o", "q.asm", "q.asm"},
                                                   "q.asm",
                                                   "Output file q.asm would replace the input file q.asm\n"},
                                         GuardCase{"SegmentSizes",
                                                   {"-quiet", "-s", "-o", "./q.asm", "q.asm"},
                                                   "q.asm",
                                                   "Output file ./q.asm would replace the input file q.asm\n"},
                                         GuardCase{"TableOverSource",
                                                   {"-quiet", "prog.vpv"},
                                                   "prog.vpv",
                                                   "Output file prog.vpv would replace the input file prog.vpv\n"},
                                         GuardCase{"TableOverInclude",
                                                   {"-quiet", "part.asm", "i.asm"},
                                                   "part.sym",
                                                   "Output file part.sym would replace the input file part.sym\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VekInputs, MissingOrUnreadableFilesFailTheRunAndSayWhy) {
    TempDir dir;
    writeFile(dir / "b.asm", kSource);
    fs::create_directory(dir / "folder.asm");
    writeFile(dir / "inc.asm", "\t.CODE\n\tORG 0\n\tINCLUDE \"gone.inc\"\n\tNOP\n");

    // folder.asm is a directory listed before b.asm, so the run must fail even though b.asm on its
    // own would assemble.
    auto result = runOnInputs(dir, {"-quiet", "folder.asm", "b.asm"});
    // All of standard error is compared, so nothing may follow the message except the progress
    // text "Pass 1 (0)  ".
    EXPECT_EQ(result.err, "File folder.asm cannot be read: it is a folder.\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);

    result = runOnInputs(dir, {"-quiet", "inc.asm"});
    EXPECT_EQ(result.err, "File gone.inc does not exist.\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);

    // /dev/zero exists but is a device, and it must be refused instead of read.
    result = runOnInputs(dir, {"-quiet", "/dev/zero", "b.asm"});
    EXPECT_EQ(result.err, "File /dev/zero cannot be read: it is a device.\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);

    // Permissions bind only users other than root.
    if (::geteuid() != 0) {
        writeFile(dir / "locked.asm", kSource);
        fs::permissions(dir / "locked.asm", fs::perms::none);
        result = runOnInputs(dir, {"-quiet", "locked.asm", "b.asm"});
        EXPECT_EQ(result.err, "File locked.asm cannot be read: Permission denied.\nPass 1 (0)  ");
        EXPECT_EQ(result.exitCode, 1);
    }
}

TEST(VekInputs, AnOverlongLineIsRefusedWithItsLocation) {
    TempDir dir;
    std::string text = "\t.CODE\n\tORG 0\n;";
    text.append(vek::kMaximumLineLength, 'x');
    text += "\n\tNOP\n";
    writeFile(dir / "long.asm", text);
    const auto result = runOnInputs(dir, {"-quiet", "long.asm"});
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "[long.asm:3] Line longer than " + std::to_string(vek::kMaximumLineLength) + " characters\n");
    EXPECT_EQ(result.exitCode, 1);

    // A line of exactly the limit is taken.
    text = "\t.CODE\n\tORG 0\n;";
    // With one x fewer, the ';' line is exactly kMaximumLineLength characters long, and the run
    // must succeed.
    text.append(vek::kMaximumLineLength - 1, 'x');
    text += "\n\tNOP\n";
    writeFile(dir / "fits.asm", text);
    EXPECT_EQ(runOnInputs(dir, {"-quiet", "fits.asm"}).exitCode, 0);
}

TEST(VekInputs, AnIncludeNameWithANulIsRefused) {
    TempDir dir;
    writeFile(dir / "q.inc", "\tNOP\n");
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL and the bytes after it in the std::string, so they reach
    // the file.
    writeFile(dir / "nul.asm", "\t.CODE\n\tORG 0\n\tINCLUDE \"q.inc\0x\"\n"s);
    const auto result = runOnInputs(dir, {"-quiet", "nul.asm"});
    EXPECT_EQ(result.err, "[nul.asm:3] INCLUDE file name holds a NUL character\nPass 1 (0)  ");
    EXPECT_EQ(result.exitCode, 1);
    // The same without quotes, where the name token would end at the NUL.
    writeFile(dir / "bare.asm", "\t.CODE\n\tORG 0\n\tINCLUDE q.inc\0x\n"s);
    const auto bare = runOnInputs(dir, {"-quiet", "bare.asm"});
    EXPECT_EQ(bare.err, "[bare.asm:3] INCLUDE file name holds a NUL character\nPass 1 (0)  ");
    EXPECT_EQ(bare.exitCode, 1);
}

TEST(VekInputs, AByteOrderMarkIsSkipped) {
    TempDir dir;
    writeFile(dir / "plain.asm", kSource);
    // The three bytes are the UTF-8 byte-order mark, placed before the same source.
    writeFile(dir / "bom.asm", "\xEF\xBB\xBF" + kSource);
    const auto plain = runOnInputs(dir, {"-quiet", "plain.asm"});
    const auto marked = runOnInputs(dir, {"-quiet", "bom.asm"});
    // Skipping the mark must leave standard error the same as for the plain file.
    EXPECT_EQ(marked.err, plain.err);
    EXPECT_EQ(marked.exitCode, 0);
    // The code table must carry no trace of the mark and must still contain "@000000".
    const std::string code = readFile(dir / "bom.vpv");
    EXPECT_EQ(code.find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_NE(code.find("@000000"), std::string::npos);
}

}  // namespace
