/*
 * Tests the platform layer against the real system: where the per-user runtime folder goes and how
 * it is guarded, file locks within one process and across processes, the process id after fork,
 * library naming and loading with version tables, the two clocks, and whole-file writes and reads.
 * Tests that touch the runtime folder derive from RuntimeFolderTest, so XDG_RUNTIME_DIR points at
 * a fresh temporary folder before each test body runs. Tests that change HOME or XDG_RUNTIME_DIR
 * put the old value back, or unset it if it was unset, before they return.
 */
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/version.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Points XDG_RUNTIME_DIR at a fresh folder for the length of a test.
class RuntimeFolderTest : public ::testing::Test {
protected:
    // setenv with overwrite 1 replaces any value the environment already had for the variable.
    void SetUp() override { setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1); }
    // Constructed before SetUp runs, so the folder already exists when the variable is pointed at
    // it.
    testsupport::TempDir temp;
};

// The runtime folder is the fixed name zyk under XDG_RUNTIME_DIR, and it exists afterwards with
// owner-only permissions (0700).
TEST_F(RuntimeFolderTest, IsCreatedPrivateUnderXdgRuntimeDir) {
    const fs::path folder = platform::runtimeFolder();
    EXPECT_EQ(folder, temp.path() / "zyk");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A zyk folder that already exists and belongs to the user but is open to everyone (0777) is
// reused, and its mode is narrowed back to 0700.
TEST_F(RuntimeFolderTest, FolderOfOursOpenToOthersIsClosed) {
    ASSERT_EQ(mkdir((temp.path() / "zyk").c_str(), 0700), 0);
    ASSERT_EQ(chmod((temp.path() / "zyk").c_str(), 0777), 0);
    const fs::path folder = platform::runtimeFolder();
    EXPECT_EQ(folder, temp.path() / "zyk");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Somebody put a link where the runtime folder belongs (under /tmp anybody
// may): the link is not followed, the objects go to a private folder in the
// home folder instead.
TEST_F(RuntimeFolderTest, FolderThatIsNotARealFolderOfOursIsNotUsed) {
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, temp.path() / "zyk");
    // HOME is copied into a string because setenv may invalidate the pointer getenv returned;
    // savedHome still records whether HOME was set at all.
    const char* savedHome = std::getenv("HOME");
    const std::string keepHome = savedHome ? savedHome : "";
    setenv("HOME", (temp.path() / "home").c_str(), 1);
    // Whatever runtimeFolder writes to stderr is captured and discarded, so it stays out of the
    // test output.
    testing::internal::CaptureStderr();
    const fs::path folder = platform::runtimeFolder();
    testing::internal::GetCapturedStderr();
    if (savedHome)
        setenv("HOME", keepHome.c_str(), 1);
    else
        unsetenv("HOME");
    // The expected fallback is HOME/.cache/zyk-runtime-<uid>; for uid 1000 that is
    // .cache/zyk-runtime-1000 under the temporary home.
    EXPECT_EQ(folder, temp.path() / "home" / ".cache" / ("zyk-runtime-" + std::to_string(getuid())));
    struct stat st {};
    // lstat, not stat, is used so that a link at the fallback path shows as a link and fails the
    // S_ISDIR check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing was created through the planted link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A plain test without the fixture: with XDG_RUNTIME_DIR removed, the folder becomes
// /tmp/zyk-<uid>.
TEST(RuntimeFolder, FallsBackToTmpWhenXdgUnset) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string keep = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path expected = fs::path("/tmp") / ("zyk-" + std::to_string(getuid()));
    // This is recorded before the call, so the cleanup removes only a folder that this test made;
    // a folder that is not empty makes fs::remove fail into `ignored`.
    const bool existed = fs::exists(expected);
    EXPECT_EQ(platform::runtimeFolder(), expected);
    // The user's folder is left as it was found.
    if (!existed) {
        std::error_code ignored;
        fs::remove(expected, ignored);
    }
    if (saved)
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

// Exclusion holds between two objects on one path in the same process, not only between processes;
// lock with a 30 ms limit gives up and returns false.
TEST_F(RuntimeFolderTest, TwoLocksOfOneFileExcludeEachOtherInOneProcess) {
    platform::FileLock a(platform::lockFilePath("one"));
    platform::FileLock b(platform::lockFilePath("one"));
    ASSERT_TRUE(a.tryLock());
    EXPECT_FALSE(b.tryLock());
    EXPECT_FALSE(b.lock(30ms));
    a.unlock();
    EXPECT_TRUE(b.tryLock());
}

TEST_F(RuntimeFolderTest, LockOfADeadHolderIsFree) {
    const fs::path file = platform::lockFilePath("dead");
    // The pipe keeps the parent waiting until the child has tried the lock, so the parent's 50 ms
    // attempt really meets a held lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        platform::FileLock held(file);
        // The child reports its result through the pipe instead of asserting, because a gtest
        // failure in a forked child would not reach the parent's results.
        const char ok = held.tryLock() ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        pause();  // killed below, never unlocks
        // _exit rather than exit, so the child runs no atexit handlers or static destructors
        // inherited from the parent.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    platform::FileLock waiter(file);
    EXPECT_FALSE(waiter.lock(50ms));
    // SIGKILL gives the child no chance to unlock, and waitpid reaps it; the lock must then be
    // free within 2 s.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(waiter.lock(2000ms));
}

// A child made by fork has its own id,
// already inside the child's fork handlers.
uint32_t idSeenByChildHandler = 0;

TEST(ProcessId, ChildOfForkHasItsOwnEvenInItsForkHandlers) {
    ASSERT_EQ(platform::processId(), static_cast<uint32_t>(getpid()));
    // Only the child handler is given; it runs in the child right after the fork and records what
    // processId reports at that moment.
    platform::registerForkHandlers(nullptr, nullptr, [] { idSeenByChildHandler = platform::processId(); });
    const pid_t child = fork();
    if (child == 0) {
        const auto own = static_cast<uint32_t>(getpid());
        // The exit status carries the result: 0 only when both the direct call and the handler saw
        // the child's own pid.
        _exit(platform::processId() == own && idSeenByChildHandler == own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's value is not changed by the fork.
    EXPECT_EQ(platform::processId(), static_cast<uint32_t>(getpid()));
}

// The rule the cases show: a trailing .dll in any letter case becomes .so, a name already ending
// in .so is kept, and otherwise .so is appended; a dot in a folder part, as in a.b/x, does not
// count as an extension.
TEST(LibraryFileName, FollowsTheDllRule) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"pinlace", "pinlace.so"},    {"pinlace.dll", "pinlace.so"}, {"PINLACE.DLL", "PINLACE.so"},
        {"simlace.so", "simlace.so"}, {"dir/x", "dir/x.so"},         {"a.b/x", "a.b/x.so"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::libraryFileName(c.name), c.file) << c.name;
}

TEST(DynamicLibrary, LoadsFromOwnFolderFirst) {
    std::string error;
    // loadme.dll is mapped to loadme.so and looked up in TESTLIB_FOLDER.
    auto lib = platform::DynamicLibrary::load("loadme.dll", TESTLIB_FOLDER, &error);
    ASSERT_TRUE(lib) << error;
    // function<> looks up the symbol and casts it to the given pointer type; loadme_answer is the
    // function in testlib.cpp.
    auto answer = lib->function<int (*)()>("loadme_answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    // An unknown symbol gives nullptr.
    EXPECT_EQ(lib->symbol("no_such_symbol"), nullptr);

    // The library carries a table of its own, apart from the program's.
    const auto* table = platform::moduleVersionTable(reinterpret_cast<const void*>(answer));
    // The table is found from an address inside the loaded library.
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, platform::programVersionTable());
    // OriginalFilename names the .so file, not the .dll name that was asked for.
    EXPECT_EQ(platform::versionValue(table, "OriginalFilename"), "loadme.so");
    EXPECT_EQ(platform::versionValue(table, "InternalName"), "zyk_platform_testlib");
}

TEST(DynamicLibrary, MissingLibraryGivesLoaderText) {
    std::string error;
    EXPECT_FALSE(platform::DynamicLibrary::load("no_such_library_here", TESTLIB_FOLDER, &error));
    // The error text names the file name that the .dll rule produced, with its .so suffix.
    EXPECT_NE(error.find("no_such_library_here.so"), std::string::npos) << error;
}

// When the library in the own folder is there but cannot be loaded, that is
// the failure to report, not that no library of the name is elsewhere.
TEST(DynamicLibrary, BrokenLibraryInTheOwnFolderIsWhatTheErrorNames) {
    testsupport::TempDir folder;
    // The file has the right name but is not a shared object, so the loader rejects it.
    testsupport::writeFile(folder.path() / "broken.so", "not a library");
    std::string error;
    EXPECT_FALSE(platform::DynamicLibrary::load("broken", folder.path(), &error));
    // The error must name this full path rather than report that no such library was found
    // elsewhere.
    EXPECT_NE(error.find((folder.path() / "broken.so").string()), std::string::npos) << error;
}

TEST(Clock, TestClockMovesOnlyWhenTold) {
    // TestClock starts at the given time, and sleepFor advances it instead of blocking: 5 s plus
    // 250 ms gives 5250 ms, plus 1 ms gives 5251 ms.
    platform::TestClock clock(5s);
    EXPECT_EQ(clock.now(), 5s);
    clock.sleepFor(250ms);
    EXPECT_EQ(clock.now(), 5250ms);
    clock.advance(1ms);
    EXPECT_EQ(clock.now(), 5251ms);
}

TEST(Clock, MonotonicClockDoesNotGoBack) {
    // sleepFor on the system clock really blocks, so at least 1 ms passes between the two
    // readings.
    auto& clock = platform::systemClock();
    const auto a = clock.now();
    clock.sleepFor(1ms);
    EXPECT_GE(clock.now() - a, 1ms);
}

TEST(VersionTable, ProgramTableHasTheStandardKeys) {
    const auto* table = platform::programVersionTable();
    ASSERT_NE(table, nullptr);
    // These are values built into this test program.
    EXPECT_EQ(platform::versionValue(table, "InternalName"), "platform_tests");
    EXPECT_EQ(platform::versionValue(table, "ProductVersion"), "4.1-Release");
    // An unknown key and a null table both give an empty string.
    EXPECT_EQ(platform::versionValue(table, "NoSuchKey"), "");
    EXPECT_EQ(platform::versionValue(nullptr, "ProductName"), "");
    // versionValue is code in the program itself, so the table of its module is the program's
    // table.
    EXPECT_EQ(platform::moduleVersionTable(reinterpret_cast<const void*>(&platform::versionValue)), table);
}

}  // namespace

namespace {

// The second write is shorter than the first, yet it must replace the file entirely, with no tail
// of the old contents left behind.
TEST(Files, AtomicWriteReplacesWholeAndReadsBackBytes) {
    testsupport::TempDir temp;
    const auto target = temp / "out.bin";
    // The length 6 is given so the embedded NUL is kept; the CR LF pair checks that no newline
    // translation happens.
    std::string bytes("a\r\nb\0c", 6);
    std::string error;
    ASSERT_TRUE(platform::writeFileAtomically(target, "old contents", &error)) << error;
    ASSERT_TRUE(platform::writeFileAtomically(target, bytes, &error)) << error;
    std::string back;
    ASSERT_TRUE(platform::readWholeFile(target, back, &error)) << error;
    EXPECT_EQ(back, bytes);
    // Only the target is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// A file written whole is made as a plain create would make it, and the
// process's umask stays as it is meanwhile: another thread's files, created
// while writes go on, get the mode the umask gives them, never more.
TEST(Files, AtomicWritesLeaveOtherThreadsTheirUmask) {
    testsupport::TempDir temp;
    // With umask 022, a plain create with mode 0666 gives 0644; the old mask is restored at the
    // end.
    const mode_t saved = ::umask(022);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            while (!stop)
                platform::writeFileAtomically(temp / ("written" + std::to_string(w)), "bytes");
        });
    int otherModes = 0;  // files made with another mode than the umask gives
    // 30000 creates give the writers many chances to overlap with a create.
    for (int i = 0; i < 30000; ++i) {
        const auto file = temp / ("own" + std::to_string(i));
        // O_EXCL with mode 0666: the resulting mode is 0666 minus the umask, so 0644 while 022 is
        // in force.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        struct stat info {};
        ::fstat(fd, &info);
        ::close(fd);
        ::unlink(file.c_str());
        otherModes += (info.st_mode & 0777) != 0644;
    }
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    struct stat written {};
    // written0 is checked once the writers have stopped: its mode must be the same 0644 that a
    // plain create gets.
    ASSERT_EQ(::stat((temp / "written0").c_str(), &written), 0);
    ::umask(saved);
    EXPECT_EQ(otherModes, 0);
    EXPECT_EQ(written.st_mode & 0777, 0644u);
}

TEST(Files, FailedWriteLeavesTargetAlone) {
    testsupport::TempDir temp;
    std::string error;
    // The parent folder does not exist, so the write fails and the error names the missing part of
    // the path.
    EXPECT_FALSE(platform::writeFileAtomically(temp / "missing" / "x", "data", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    std::string back;
    // Reading a file that does not exist returns false.
    EXPECT_FALSE(platform::readWholeFile(temp / "nothing", back, &error));
}

}  // namespace
