#include "platform/filelock.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {

FileLock::FileLock(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
