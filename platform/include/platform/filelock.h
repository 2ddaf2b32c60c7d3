// A cross-process lock on a file, held through flock.
//
// The kernel drops the lock when its holder dies, which is how an abandoned
// lock becomes free.  Locks taken through two FileLock objects exclude each
// other even inside one process, since each object opens the file itself.
//
// The lock file is taken only as a regular file where it lies: a symbolic
// link in its place (or in its folder's) is not followed, since the file it
// names may lie anywhere and another program of the user may take its lock
// through the real name, and a FIFO, a device or a folder there makes no
// lock (and holds nobody up).  Such a lock is invalid and says why.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace platform {

class FileLock {
public:
    // Opens (creating when needed) the lock file; nothing is taken yet.
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether the lock file could be opened; an invalid lock never locks.
    bool valid() const { return fd_ >= 0; }
    // Why it could not: the lock file and what is wrong with it.
    const std::string& problem() const { return problem_; }

    // Takes the lock, waiting at most the given time; a negative time waits
    // without limit, zero only tries.  True when the lock is held afterwards.
    bool lock(std::chrono::milliseconds timeout);
    bool tryLock() { return lock(std::chrono::milliseconds(0)); }
    void unlock();
    bool held() const { return held_; }

    // For a copy inherited by a child process through fork: closes the
    // child's descriptor without releasing the lock, which belongs to the
    // parent.  Keeping the descriptor open would keep the parent's lock
    // alive after the parent has died.  The object is invalid afterwards.
    void dropInheritedCopy();

private:
    int fd_ = -1;
    bool held_ = false;
    std::string problem_;
};

// The lock file for a named lock: <runtime folder>/locks/<name>.
std::filesystem::path lockFilePath(const std::string& name);

}  // namespace platform
