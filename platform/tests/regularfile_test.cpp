// Reading a file whose name came from elsewhere: only a regular file of a
// bounded size is read; a device, a FIFO or a folder is refused at once.
#include "platform/files.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileRead;

TEST(RegularFile, OnlyARegularFileWithinTheBoundIsRead) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "ten.txt", "0123456789");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // nobody writes: an open that waits never returns
    fs::create_symlink(dir / "ten.txt", dir / "to-ten");
    fs::create_symlink("/dev/zero", dir / "to-zero");
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    const struct {
        fs::path file;
        size_t maxSize;
        FileRead outcome;
        std::string bytes;
        std::string error;
    } cases[] = {
        {dir / "ten.txt", 10, FileRead::Read, "0123456789", ""},
        {dir / "to-ten", 10, FileRead::Read, "0123456789", ""},
        {dir / "ten.txt", 9, FileRead::TooLarge, "", "larger than 9 bytes"},
        {dir / "none", 10, FileRead::Missing, "", "No such file or directory"},
        {dir / "folder", 10, FileRead::NotAFile, "", "Is a directory"},
        {"/dev/zero", 1 << 20, FileRead::NotAFile, "", "not a regular file"},
        {dir / "to-zero", 1 << 20, FileRead::NotAFile, "", "not a regular file"},
        {dir / "fifo", 1 << 20, FileRead::NotAFile, "", "not a regular file"},
        {dir / "to-fifo", 1 << 20, FileRead::NotAFile, "", "not a regular file"},
    };
    for (const auto& c : cases) {
        std::string bytes = "old";
        const platform::RegularFileRead got = platform::readRegularFile(c.file, bytes, c.maxSize);
        EXPECT_EQ(got.outcome, c.outcome) << c.file;
        EXPECT_EQ(bytes, c.bytes) << c.file;
        EXPECT_EQ(got.error, c.error) << c.file;
    }
}

}  // namespace
