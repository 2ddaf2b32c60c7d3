#include <gtest/gtest.h>

#include <filesystem>

#include "platform/atomicfile.h"
#include "platform/files.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;

namespace {

TEST(AtomicFile, PiecesReplaceTheTargetOnlyOnCommit) {
    testsupport::TempDir temp;
    const fs::path target = temp / "out.txt";
    testsupport::writeFile(target, "old");
    {
        platform::AtomicFile file(target);
        std::string error;
        ASSERT_TRUE(file.open(&error)) << error;
        EXPECT_TRUE(file.write("new "));
        EXPECT_TRUE(file.write(std::string("con\0tents", 9)));
        EXPECT_EQ(testsupport::readFile(target), "old");  // not yet
        ASSERT_TRUE(file.commit(&error)) << error;
    }
    EXPECT_EQ(testsupport::readFile(target), std::string("new con\0tents", 13));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AbandonedFileLeavesNothingBehind) {
    testsupport::TempDir temp;
    const fs::path target = temp / "out.txt";
    testsupport::writeFile(target, "old");
    {
        platform::AtomicFile file(target);
        ASSERT_TRUE(file.open());
        file.write("partial");
    }
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailuresAreReported) {
    testsupport::TempDir temp;
    std::string error;
    platform::AtomicFile missingFolder(temp / "missing" / "x");
    EXPECT_FALSE(missingFolder.open(&error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(missingFolder.write("x"));
    EXPECT_FALSE(missingFolder.commit(&error));

    fs::create_directory(temp / "folder");  // a folder cannot be replaced by a file
    platform::AtomicFile overFolder(temp / "folder");
    ASSERT_TRUE(overFolder.open());
    EXPECT_FALSE(overFolder.commit(&error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

}  // namespace
