// The main every test program shares: the folders it gives each program and
// what it leaves behind.
#include "platform/filelock.h"
#include "platform/paths.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

fs::path variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isEmptyFolder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

TEST(TestMain, LocksAndSettingsGoToFoldersOfTheProgramsOwn) {
    const fs::path runtime = variable("XDG_RUNTIME_DIR");
    const fs::path config = variable("XDG_CONFIG_HOME");
    ASSERT_TRUE(fs::is_directory(runtime)) << runtime;
    ASSERT_TRUE(fs::is_directory(config)) << config;
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    platform::FileLock lock(platform::lockFilePath("probe"));
    ASSERT_TRUE(lock.tryLock());
    EXPECT_TRUE(fs::exists(runtime / "zyk/locks/probe"));
    testsupport::writeFile(config / "settings.ini", "[probe]\n");
}

TEST(TestMain, LeavesTheUsersFoldersAsTheyWere) {
    // The test above, run as a program of its own by a "user" whose folders
    // are these (and whose temporary folder too, to see the clean-up).
    testsupport::TempDir user;
    for (const char* folder : {"runtime", "config", "tmp"})
        fs::create_directory(user / folder);
    testsupport::ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", (user / "runtime").string()},
                           {"XDG_CONFIG_HOME", (user / "config").string()},
                           {"TMPDIR", (user / "tmp").string()}};
    const auto run = testsupport::runProcess(
        "/proc/self/exe", {"--gtest_filter=TestMain.LocksAndSettingsGoToFoldersOfTheProgramsOwn"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    for (const char* folder : {"runtime", "config", "tmp"})
        EXPECT_TRUE(isEmptyFolder(user / folder)) << folder << " is not as it was";
}

}  // namespace
