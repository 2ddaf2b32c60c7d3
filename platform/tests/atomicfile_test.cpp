/*
 * Checks the platform's file helpers against a real temporary folder. AtomicFile is used as open,
 * write, optional startWriteOut, then commit. The target keeps its old bytes until commit, and the
 * folder ends with only the target whether the file was committed or abandoned.
 * writeFileAtomically and readRegularFile act on an opened Folder, so they follow that folder
 * through a rename and refuse links. examineEntry, runShellCommand and writeInPlace are checked
 * for how they report folders, links, exit statuses and refused writes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/atomicfile.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/shell.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;

namespace {

// The second piece holds a NUL byte, so the expected result is the 4 bytes of "new " plus the 9
// given bytes, 13 in all.
TEST(AtomicFile, PiecesReplaceTheTargetOnlyOnCommit) {
    testsupport::TempDir temp;
    const fs::path target = temp / "out.txt";
    testsupport::writeFile(target, "old");
    {
        platform::AtomicFile file(target);
        std::string error;
        ASSERT_TRUE(file.open(&error)) << error;
        EXPECT_TRUE(file.write("new "));
        file.startWriteOut();  // changes nothing that is written
        // The explicit length 9 keeps the embedded NUL; built from the literal alone, the string
        // would end at "con".
        EXPECT_TRUE(file.write(std::string("con\0tents", 9)));
        EXPECT_EQ(testsupport::readFile(target), "old");  // not yet
        ASSERT_TRUE(file.commit(&error)) << error;
    }
    EXPECT_EQ(testsupport::readFile(target), std::string("new con\0tents", 13));
    // Exactly one entry means no staged temporary file is left next to the target after commit.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AbandonedFileLeavesNothingBehind) {
    testsupport::TempDir temp;
    const fs::path target = temp / "out.txt";
    testsupport::writeFile(target, "old");
    {
        platform::AtomicFile file(target);
        ASSERT_TRUE(file.open());
        // The block ends without commit, so the destructor must drop the staged bytes and keep
        // "old".
        file.write("partial");
    }
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// Once open has failed, write and commit fail as well, and startWriteOut can still be called
// without harm.
TEST(AtomicFile, FailuresAreReported) {
    testsupport::TempDir temp;
    std::string error;
    platform::AtomicFile missingFolder(temp / "missing" / "x");
    EXPECT_FALSE(missingFolder.open(&error));
    // The message names the path, so the missing folder's name appears in it.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(missingFolder.write("x"));
    missingFolder.startWriteOut();
    EXPECT_FALSE(missingFolder.commit(&error));

    fs::create_directory(temp / "folder");  // a folder cannot be replaced by a file
    platform::AtomicFile overFolder(temp / "folder");
    // Open succeeds even though the target is a folder; the refusal only comes at commit.
    ASSERT_TRUE(overFolder.open());
    EXPECT_FALSE(overFolder.commit(&error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    // The single entry is the untouched folder, so the failed commit left no staged file.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// A file written whole in an open folder lands in the folder that was
// opened, whatever its name was given to meanwhile, and leaves no temporary
// file; a link at a name in the folder is not read through.
TEST(FolderFiles, AreWrittenAndReadInTheFolderThatWasOpened) {
    testsupport::TempDir temp;
    fs::create_directory(temp / "records");
    const platform::Folder folder(temp / "records", false);
    ASSERT_TRUE(folder.valid());
    // The handle was opened before the rename, and a new folder now has the old name; the write
    // must follow the handle, not the path.
    fs::rename(temp / "records", temp / "moved");
    fs::create_directory(temp / "records");
    std::string error;
    ASSERT_TRUE(platform::writeFileAtomically(folder, "record", "3 1\n", &error)) << error;
    EXPECT_EQ(testsupport::readFile(temp / "moved" / "record"), "3 1\n");
    EXPECT_FALSE(fs::exists(temp / "records" / "record"));
    // One entry in the moved folder: the record only, with no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "moved"), fs::directory_iterator()), 1);

    std::string bytes;
    // The 64 is a size bound; the 4-byte record fits within it.
    EXPECT_EQ(platform::readRegularFile(folder, "record", bytes, 64).outcome, platform::FileRead::Read);
    EXPECT_EQ(bytes, "3 1\n");
    testsupport::writeFile(temp / "elsewhere", "5 1\n");
    // A link inside the opened folder to a regular file outside it must be refused, not read
    // through.
    fs::create_symlink(temp / "elsewhere", temp / "moved" / "linked");
    const platform::RegularFileRead linked = platform::readRegularFile(folder, "linked", bytes, 64);
    EXPECT_EQ(linked.outcome, platform::FileRead::NotAFile);
    EXPECT_EQ(linked.error, "not a regular file");
    // A refused read leaves the output empty, not holding the previous record.
    EXPECT_EQ(bytes, "");

    // A Folder made from a missing path still lets the write be tried; it fails and names the
    // path.
    const platform::Folder missing(temp / "none", false);
    EXPECT_FALSE(platform::writeFileAtomically(missing, "record", "3 1\n", &error));
    EXPECT_NE(error.find("none"), std::string::npos) << error;
}

TEST(ExamineEntry, FoldersFilesAndLinksAsTheyStand) {
    testsupport::TempDir temp;
    testsupport::writeFile(temp / "f", "12345");
    fs::create_directory(temp / "d");
    fs::create_directory_symlink(temp / "d", temp / "link");
    platform::EntryInfo info;
    ASSERT_TRUE(platform::examineEntry(temp / "f", info));
    EXPECT_FALSE(info.folder);
    EXPECT_EQ(info.size, 5u);
    EXPECT_GT(info.created, 0);
    ASSERT_TRUE(platform::examineEntry(temp / "d", info));
    EXPECT_TRUE(info.folder);
    // A link to a folder is not followed.
    ASSERT_TRUE(platform::examineEntry(temp / "link", info));
    // The entry is the link itself, so it does not report as a folder.
    EXPECT_FALSE(info.folder);
    int error = 0;
    // The optional third argument receives the errno of the failed lookup.
    EXPECT_FALSE(platform::examineEntry(temp / "missing", info, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(ShellCommand, StatusOfTheCommand) {
    EXPECT_EQ(platform::runShellCommand("exit 0"), 0);
    EXPECT_EQ(platform::runShellCommand("exit 42"), 42);
    // The shell kills itself with SIGTERM (15), and that is reported as 128 + 15 = 143, the
    // shell's usual status for a signal.
    EXPECT_EQ(platform::runShellCommand("kill -TERM $$"), 128 + 15);
}

}  // namespace

namespace {

TEST(WriteInPlace, WritesARegularFileButNeverThroughALink) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "file", "abcdef");
    // Offset 2 replaces "cd" with "XY" and keeps the rest of the file.
    EXPECT_TRUE(platform::writeInPlace(dir / "file", 2, "XY"));
    EXPECT_EQ(testsupport::readFile(dir / "file"), "abXYef");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::string error;
    EXPECT_FALSE(platform::writeInPlace(dir / "link", 0, "ZZ", &error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    // After the refused write through the link, the file it points at is unchanged.
    EXPECT_EQ(testsupport::readFile(dir / "file"), "abXYef");
}

}  // namespace
