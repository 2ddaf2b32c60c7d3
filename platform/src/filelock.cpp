#include "platform/filelock.h"

#include "platform/folder.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// Times the lock file is made again when its folder goes between the
// folder's open and the file's creation (a clean-up at work).
constexpr int kMostLockFileMakings = 100;

// What is wrong with the place of a lock file or its folder, from the error
// of its open (0: it opened, as something else than a regular file).
std::string lockPlaceProblem(const std::filesystem::path& place, int error) {
    const std::string what = error == ELOOP ? "it is a symbolic link"
                             : error == 0   ? "it is not a regular file"
                                            : std::strerror(error);
    return place.string() + ": " + what;
}

// Files of the runtime folder that have not been used for some hours may be
// removed by the system's periodic clean-up, unless their sticky bit is set
// (the XDG base directory rules): a lock file must stay where its users are.
void keepFromTheCleanUp(int fd, const struct stat& info) {
    if ((info.st_mode & S_ISVTX) == 0)
        ::fchmod(fd, (info.st_mode & 07777) | S_ISVTX);
}

std::filesystem::path lockFolderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : ".";
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& file) : file_(file) { open(); }

FileLock::~FileLock() {
    unlock();
    close();
}

// Opens the lock file where it lies, making it and its folder when missing.
bool FileLock::open() {
    for (int attempt = 0;; ++attempt) {
        const Folder folder(lockFolderOf(file_), true);
        if (!folder.valid()) {
            problem_ = lockPlaceProblem(folder.path(), folder.error());
            return false;
        }
        // Not blocking, so that a FIFO in the file's place cannot hold the
        // open up.
        const int fd = ::openat(folder.descriptor(), file_.filename().c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600 | S_ISVTX);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT && attempt < kMostLockFileMakings)
                continue;  // the folder went since its open
            problem_ = lockPlaceProblem(file_, error);
            return false;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            problem_ = lockPlaceProblem(file_, 0);
            return false;
        }
        keepFromTheCleanUp(fd, info);
        fd_ = fd;
        problem_.clear();
        return true;
    }
}

void FileLock::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Whether the open file is the one at the lock file's place now, looked at
// without following a link there or in the folder's place.
bool FileLock::lockedFileIsInItsPlace() const {
    struct stat locked {
    }, there{};
    if (::fstat(fd_, &locked) != 0)
        return false;
    const Folder folder(lockFolderOf(file_), false);
    if (!folder.valid() || ::fstatat(folder.descriptor(), file_.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (there.st_dev != locked.st_dev || there.st_ino != locked.st_ino)
        return false;
    keepFromTheCleanUp(fd_, locked);
    return true;
}

bool FileLock::lock(std::chrono::milliseconds timeout, std::mutex* descriptorGuard) {
    if (held_)
        return true;
    if (dropped_)
        return false;
    const auto guarded = [descriptorGuard](auto change) {
        std::unique_lock<std::mutex> hold;
        if (descriptorGuard)
            hold = std::unique_lock<std::mutex>(*descriptorGuard);
        return change();
    };
    const bool unlimited = timeout.count() < 0;
    const Deadline deadline = std::chrono::steady_clock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
    for (bool again = false;; again = true) {
        if (fd_ < 0 && !guarded([&] { return open(); }))
            return false;
        if (!take(unlimited, deadline))
            return false;
        if (lockedFileIsInItsPlace()) {
            held_ = true;
            return true;
        }
        // The file was removed or replaced since it was opened: whoever
        // opens the name now takes another file.  It is let go, and the file
        // at its place taken instead; a try (or a time that is up) has that
        // one more try.
        ::flock(fd_, LOCK_UN);
        guarded([&] {
            close();
            return true;
        });
        if (!unlimited && again && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

// Takes the flock of the open file, waiting until the deadline at most (one
// try when it has passed).
bool FileLock::take(bool unlimited, Deadline deadline) {
    if (unlimited) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    // flock has no time-out: poll with a short, growing pause.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        if (pause < std::chrono::milliseconds(5))
            pause *= 2;
    }
}

void FileLock::unlock() {
    if (held_ && fd_ >= 0)
        ::flock(fd_, LOCK_UN);
    held_ = false;
}

void FileLock::dropInheritedCopy() {
    // close() releases a flock only with the last descriptor of the open
    // file, which the parent still has.
    close();
    held_ = false;
    dropped_ = true;
}

std::filesystem::path lockFilePath(const std::string& name) { return runtimeFolder() / "locks" / name; }

}  // namespace platform
