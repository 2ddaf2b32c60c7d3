// inquira and desheafer on endless or overlong input: refused promptly with
// what is wrong, never read until memory runs out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "imagetools/wordimagefile.h"
#include "testsupport/process.h"
#include "tooltest.h"

using namespace tooltest;

namespace {

// One tool run on a name that leads to /dev/zero; the expected error output is the line-1 length
// message followed by lastLine, which differs per tool and per extension.
struct EndlessCase {
    const char* program;
    const char* link;  // a name the tool takes, pointing at /dev/zero
    const char* lastLine;  // the tool's own message
};

// Lets gtest show a failing parameter as program and link name instead of its raw bytes.
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.program << " " << c.link; }

class EndlessInput : public testing::TestWithParam<EndlessCase> {};

// /dev/zero yields NUL bytes without end and never a newline, so only a tool that caps line length
// can stop; the 30-second timeout turns endless reading into a failure, and no output file may be
// left behind.
TEST_P(EndlessInput, IsRefusedAtTheFirstOverlongLine) {
    const EndlessCase& c = GetParam();
    testsupport::TempDir dir;
    fs::create_symlink("/dev/zero", dir / c.link);
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    options.timeoutSeconds = 30;
    const auto r = testsupport::runProcess(testsupport::stagedProgram(c.program), {c.link, "out"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string(c.link) + ", line 1: longer than " + std::to_string(WordImageFile::kMaxLineLength) +
                         " characters\n" + c.lastLine);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Test names take link[5], the first character after "zero.", so the three cases are named
// inquira_a, inquira_v and desheafer_f.
INSTANTIATE_TEST_SUITE_P(Tools, EndlessInput,
                         testing::Values(EndlessCase{"inquira", "zero.app", "zero.app is not a valid application.\n"},
                                         EndlessCase{"inquira", "zero.vdv",
                                                     "zero.vdv is not a valid firmware image.\n"},
                                         EndlessCase{"desheafer", "zero.fs", "Error reading zero.fs\n"}),
                         [](const auto& info) { return std::string(info.param.program) + "_" + info.param.link[5]; });

// Both lines carry a 1 MiB comment and the second ends in CR LF; the line with data still yields
// exactly one word and no read error.
TEST(WordImageBounds, AValidLongCommentIsStillRead) {
    testsupport::TempDir dir;
    const std::string comment(1 << 20, 'c');
    testsupport::writeFile(dir / "a.vpv", "// " + comment + "\n@000000 1234 // " + comment + "\r\n");
    WordImageFile image;
    EXPECT_EQ(image.read(dir / "a.vpv", -1, WordImageFile::kNoHighBound), 0);
    EXPECT_EQ(image.size(), 1u);
    EXPECT_TRUE(image.readError().empty());
}

// Without read permission the tool must report the system error rather than call the file invalid;
// skipped when access() still grants reading.
TEST(Inquira, AFileThatCannotBeReadIsNotCalledInvalid) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "locked.app", "@008001 0000\n");
    fs::permissions(dir / "locked.app", fs::perms::none);
    if (::access((dir / "locked.app").c_str(), R_OK) == 0)
        GTEST_SKIP() << "permissions do not bind this user";
    const auto r = runTool("inquira", {"locked.app"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot read locked.app: Permission denied\n");
}

}  // namespace
