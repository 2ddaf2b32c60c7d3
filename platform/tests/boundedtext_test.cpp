// Reading a text file that may be endless: the bounds stop it early.
#include "platform/files.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

namespace {

TEST(BoundedText, ReadsAFileWithinItsBounds) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "t.txt", "ab\ncdef\r\n\n");
    std::string bytes;
    // The 5 bounds a line and the 100 bounds the whole file. "cdef\r" is 5 bytes without its
    // newline, so a line of exactly the bound passes and the newline is not counted.
    const auto got = platform::readBoundedText(dir / "t.txt", bytes, 5, 100);
    EXPECT_EQ(got.outcome, platform::TextRead::Read);
    EXPECT_EQ(bytes, "ab\ncdef\r\n\n");
}

TEST(BoundedText, StopsAtTheFirstOverlongLine) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "t.txt", "ab\nabcdef\nx\n");
    // The output starts non-empty to show that a refused read clears it.
    std::string bytes = "old";
    const auto got = platform::readBoundedText(dir / "t.txt", bytes, 5, 100);
    EXPECT_EQ(got.outcome, platform::TextRead::LineTooLong);
    EXPECT_EQ(got.line, 2u);
    EXPECT_EQ(bytes, "");
    // An endless input without line ends ends the same way.
    const auto zero = platform::readBoundedText("/dev/zero", bytes, 1 << 20, size_t(1) << 30);
    EXPECT_EQ(zero.outcome, platform::TextRead::LineTooLong);
    EXPECT_EQ(zero.line, 1u);
}

TEST(BoundedText, StopsPastTheLargestSize) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "t.txt", std::string(1000, '\n'));
    std::string bytes;
    // 1000 bytes exceed a bound of 999 but not one of 1000, so the size bound is inclusive.
    EXPECT_EQ(platform::readBoundedText(dir / "t.txt", bytes, 5, 999).outcome, platform::TextRead::TooLarge);
    EXPECT_EQ(platform::readBoundedText(dir / "t.txt", bytes, 5, 1000).outcome, platform::TextRead::Read);
}

TEST(BoundedText, TellsAMissingFileFromOneThatCannotBeRead) {
    testsupport::TempDir dir;
    std::string bytes;
    EXPECT_EQ(platform::readBoundedText(dir / "none", bytes, 5, 100).outcome, platform::TextRead::Missing);
    // A folder opens but cannot be read; the error is the system's text for EISDIR.
    const auto folder = platform::readBoundedText(dir.path(), bytes, 5, 100);
    EXPECT_EQ(folder.outcome, platform::TextRead::CannotRead);
    EXPECT_EQ(folder.error, "Is a directory");
}

}  // namespace
