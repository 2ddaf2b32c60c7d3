// A lock file that is removed or replaced between two programs' locks: the
// programs never hold the lock at once, and the lock taken is the file now
// at the lock file's place.
#include "platform/filelock.h"
#include "platform/paths.h"

#include "testsupport/forkedchild.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Child = testsupport::ForkedChild;

// Whether another program could take a flock of the file now at the path.
bool freeAtItsPlace(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool sticky(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

struct ChangeCase {
    const char* what;
    // Done to the lock file (or its folder) between the first program's
    // locks.
    std::function<void(const fs::path& file, const fs::path& outside)> change;
    // What the first program's lock says of what is there now, or null when
    // it takes the lock; that thing is then removed, and the lock taken.
    std::function<std::string(const fs::path& file)> problem;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class FileLockChanged : public testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    testsupport::TempDir runtime;
    testsupport::TempDir outside;
};

// Program 1 (a forked child) has taken and let go of the lock once; the
// lock file changes; program 1 locks again and holds the lock.  Program 2,
// which opened the lock file before the change or opens it after, does not
// get the lock until program 1 lets go, and nobody else could take the file
// now at the lock file's place meanwhile: program 1's lock is that file's.
// The file has its sticky bit.  A link or a FIFO in the file's place (or a
// link in its folder's) fails program 1's lock and says what lies there;
// once it is gone, the lock is taken again.
TEST_P(FileLockChanged, NoTwoProgramsHoldTheLockAndTheLockIsTheFileAtItsPlace) {
    const ChangeCase& c = GetParam();
    for (const bool secondOpenedBefore : {false, true}) {
        SCOPED_TRACE(secondOpenedBefore ? "program 2 opened the lock file before the change"
                                        : "program 2 opens the lock file after the change");
        const fs::path file = platform::lockFilePath(secondOpenedBefore ? "changed-before" : "changed-after");
        const std::string problem = c.problem ? c.problem(file) : "";
        Child first([&](Child& self) {
            platform::FileLock lock(file);
            if (!lock.tryLock())
                ::_exit(2);
            lock.unlock();
            self.send('o');
            while (self.receive() == 'l') {
                if (lock.lock(10s)) {
                    self.send('L');
                    break;
                }
                self.send(!problem.empty() && lock.problem() == problem ? 'P' : 'F');
            }
            if (self.receive() != 'u')
                ::_exit(3);
            lock.unlock();
            self.send('U');
        });
        ASSERT_EQ(first.receive(), 'o');
        std::optional<platform::FileLock> second;
        if (secondOpenedBefore)
            second.emplace(file);
        c.change(file, outside.path());
        if (c.problem) {
            first.send('l');
            EXPECT_EQ(first.receive(), 'P') << "the lock was not refused with \"" << problem << "\"";
            const fs::path odd = fs::is_symlink(fs::symlink_status(file.parent_path())) ? file.parent_path() : file;
            fs::remove(odd);
            EXPECT_TRUE(fs::is_empty(outside.path())) << "something was made through a link";
        }
        first.send('l');
        ASSERT_EQ(first.receive(), 'L');
        if (!second)
            second.emplace(file);
        EXPECT_FALSE(second->tryLock()) << "two programs hold the lock";
        EXPECT_FALSE(second->lock(50ms)) << "two programs hold the lock";
        EXPECT_FALSE(freeAtItsPlace(file)) << "the lock held is not the file at the lock file's place";
        EXPECT_TRUE(sticky(file));
        first.send('u');
        ASSERT_EQ(first.receive(), 'U');
        EXPECT_TRUE(second->lock(5000ms));
        EXPECT_TRUE(second->problem().empty()) << second->problem();
        second->unlock();
        EXPECT_EQ(first.wait(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileLockChanged,
    testing::Values(
        ChangeCase{"the lock file removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }, nullptr},
        ChangeCase{"the lock file replaced by another file",
                   [](const fs::path& file, const fs::path&) {
                       const fs::path other = file.parent_path() / "another";
                       testsupport::writeFile(other, "");
                       fs::rename(other, file);
                   },
                   nullptr},
        ChangeCase{"its folder removed",
                   [](const fs::path& file, const fs::path&) { fs::remove_all(file.parent_path()); }, nullptr},
        ChangeCase{"its folder replaced by another folder",
                   [](const fs::path& file, const fs::path&) {
                       fs::rename(file.parent_path(),
                                  file.parent_path().string() + "." + file.filename().string() + ".old");
                       fs::create_directory(file.parent_path());
                   },
                   nullptr},
        ChangeCase{"a symbolic link in its place",
                   [](const fs::path& file, const fs::path& outside) {
                       fs::remove(file);
                       fs::create_symlink(outside / "made", file);
                   },
                   [](const fs::path& file) { return file.string() + ": it is a symbolic link"; }},
        ChangeCase{"a FIFO in its place",
                   [](const fs::path& file, const fs::path&) {
                       fs::remove(file);
                       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                   },
                   [](const fs::path& file) { return file.string() + ": it is not a regular file"; }},
        ChangeCase{"a symbolic link in its folder's place",
                   [](const fs::path& file, const fs::path& outside) {
                       fs::remove_all(file.parent_path());
                       fs::create_directory_symlink(outside, file.parent_path());
                   },
                   [](const fs::path& file) { return file.parent_path().string() + ": it is a symbolic link"; }}));

// A lock file is made with its sticky bit, and one found without it gets
// it: the system's clean-up of the runtime folder leaves it alone.
TEST(FileLockFile, IsKeptFromTheCleanUpOfTheRuntimeFolder) {
    testsupport::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const fs::path made = platform::lockFilePath("made");
    const fs::path found = platform::lockFilePath("found");
    fs::create_directories(found.parent_path());
    testsupport::writeFile(found, "");
    ASSERT_FALSE(sticky(found));
    for (const fs::path& file : {made, found}) {
        platform::FileLock lock(file);
        ASSERT_TRUE(lock.valid()) << lock.problem();
        EXPECT_TRUE(sticky(file)) << file;
    }
}

// The guard given to a lock is held while the lock changes its descriptor
// (the lock file replaced: the old one closed, the new one opened), and only
// then: a lock of the file still in its place takes nothing of it.
TEST(FileLockFile, ChangesItsDescriptorOnlyUnderTheGuard) {
    testsupport::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const fs::path file = platform::lockFilePath("guarded");
    platform::FileLock lock(file);
    ASSERT_TRUE(lock.valid()) << lock.problem();
    std::mutex guard;
    std::unique_lock<std::mutex> held(guard);
    ASSERT_TRUE(lock.lock(0ms, &guard)) << "a lock of the file in its place waited for the guard";
    lock.unlock();

    fs::remove(file);
    std::atomic<bool> taken{false};
    std::thread locking([&] { taken = lock.lock(-1ms, &guard); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(taken) << "the lock opened the new lock file without the guard";
    held.unlock();
    locking.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(freeAtItsPlace(file)) << "the lock is not the new file's";
}

}  // namespace
