/*
 * Checks BackgroundRemoval. remove() frees the name at once, while the file itself is let go by
 * wait() or by the destructor. Both the entries left in the folder and the descriptors this
 * process still holds are checked. remove() accepts and refuses the same entries as std::remove,
 * and it reports failure through its result and errno.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backgroundremoval.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;

namespace {

// The files this process still holds that have lost their names (the
// kernel shows them as "<name> (deleted)"): what a removal has not let go.
std::vector<std::string> unnamedFilesHeld(const fs::path& folder) {
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The non-throwing form lets a descriptor whose link cannot be read be skipped instead of
        // ending the test.
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // rfind at position 0 is a prefix test, so only descriptors of files under the folder
        // count.
        if (!error && target.rfind(folder.string(), 0) == 0 && target.find(" (deleted)") != std::string::npos)
            held.push_back(target);
    }
    return held;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting gives a fixed order to compare against the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BackgroundRemoval, TheNameGoesAtOnceAndTheFileWhenWaitedFor) {
    testsupport::TempDir temp;
    // A 1 MiB file, large enough that letting it go is worth doing in the background.
    testsupport::writeFile(temp / "big.out", std::string(1 << 20, 'x'));
    testsupport::writeFile(temp / "other", "kept");
    platform::BackgroundRemoval removal;
    ASSERT_TRUE(removal.remove(temp / "big.out"));
    // symlink_status is used so that no entry of any kind, not even a dangling link, may remain at
    // the name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "big.out")));
    // The name is free for a new file at once.
    testsupport::writeFile(temp / "big.out", "new");
    removal.wait();
    // After wait, no descriptor to the removed file is still held.
    EXPECT_EQ(unnamedFilesHeld(temp.path()), std::vector<std::string>{});
    EXPECT_EQ(entries(temp.path()), (std::vector<std::string>{"big.out", "other"}));
    EXPECT_EQ(testsupport::readFile(temp / "big.out"), "new");
}

TEST(BackgroundRemoval, RemovesWhatStdRemoveRemovesAndNothingElse) {
    testsupport::TempDir temp;
    testsupport::writeFile(temp / "target", "target");
    fs::create_symlink(temp / "target", temp / "link");
    fs::create_directory(temp / "empty");
    fs::create_directory(temp / "full");
    testsupport::writeFile(temp / "full" / "inside", "x");
    {
        platform::BackgroundRemoval removal;
        EXPECT_TRUE(removal.remove(temp / "link"));  // the link, not what it points at
        EXPECT_TRUE(removal.remove(temp / "empty"));
        // errno is cleared first so the check below sees the value set by this failing remove.
        errno = 0;
        EXPECT_FALSE(removal.remove(temp / "missing"));
        EXPECT_EQ(errno, ENOENT);
        // A folder that is not empty is refused, as std::remove refuses it, with errno set.
        EXPECT_FALSE(removal.remove(temp / "full"));
        EXPECT_NE(errno, 0);
    }  // (the destructor waits)
    EXPECT_EQ(unnamedFilesHeld(temp.path()), std::vector<std::string>{});
    // The link and the empty folder are gone, while the link's target and the full folder with its
    // contents remain.
    EXPECT_EQ(entries(temp.path()), (std::vector<std::string>{"full", "target"}));
    EXPECT_EQ(testsupport::readFile(temp / "target"), "target");
    EXPECT_EQ(testsupport::readFile(temp / "full" / "inside"), "x");
}

}  // namespace
