#include "platform/filelock.h"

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

// What is wrong with the place of a lock file or its folder, from the error
// of its open (0: it opened, as something else than a regular file).
std::string lockPlaceProblem(const std::filesystem::path& place, int error) {
    const std::string what = error == ELOOP ? "it is a symbolic link"
                             : error == 0   ? "it is not a regular file"
                                            : std::strerror(error);
    return place.string() + ": " + what;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        problem_ = lockPlaceProblem(folder, errno);
        return;
    }
    // Not blocking, so that a FIFO in the file's place cannot hold the open up.
    const int fd = ::openat(folderFd, file.filename().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0600);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        problem_ = lockPlaceProblem(file, openError);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        problem_ = lockPlaceProblem(file, 0);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock() {
    unlock();
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileLock::lock(std::chrono::milliseconds timeout) {
    if (fd_ < 0)
        return false;
    if (held_)
        return true;
    if (timeout.count() < 0) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        held_ = true;
        return true;
    }
    // flock has no time-out: poll with a short, growing pause.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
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
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_ = false;
}

std::filesystem::path lockFilePath(const std::string& name) { return runtimeFolder() / "locks" / name; }

}  // namespace platform
