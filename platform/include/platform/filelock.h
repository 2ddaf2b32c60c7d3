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
//
// The lock is the file that the lock file's name names, not a file that was
// there once: a lock file removed or replaced while a program keeps it open
// (a clean-up of the runtime folder, a user tidying up) would otherwise leave
// that program locking the old file and every program started later a new
// one, both "holding" the lock at once.  So every lock, once taken, is
// checked against the file now at the lock file's place; a file no longer
// there is let go and the file there (made again when missing) is taken in
// its stead, within the time the caller gave.  A lock file is made with its
// sticky bit set, and one found without it gets it: the system's clean-up
// of the runtime folder leaves such files alone.
//
// One case no check of the lock file can close: a lock file removed while a
// program holds its lock.  The next program to open the name makes a new
// file and takes its lock while the holder still holds the old one.  The
// holder's next lock moves to the new file, so the two are apart again from
// then on; the sticky bit keeps the system's clean-up from causing it.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace platform {

class FileLock {
public:
    // Opens (creating when needed) the lock file; nothing is taken yet.
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether the lock file is open: not when it could not be opened (at
    // construction, or when a lock found another in its place and that one
    // could not be opened either).  An invalid lock tries the lock file
    // again at its next lock.
    bool valid() const { return fd_ >= 0; }
    // Why it could not: the lock file (or its folder) and what is wrong with
    // it.  Empty once the lock file opens again.
    const std::string& problem() const { return problem_; }

    // Takes the lock, waiting at most the given time; a negative time waits
    // without limit, zero only tries.  True when the lock is held afterwards.
    // A lock file that cannot be opened fails it (see problem).
    //
    // `descriptorGuard`, when given, is held whenever the lock changes its
    // descriptor (a lock file found replaced is closed, and the one in its
    // place opened), and only then.  A fork handler that holds it, to forget
    // a child's copies of the lock files (dropInheritedCopy), so never meets
    // a descriptor that is being opened, which the child would otherwise keep
    // unknown, and with it the parent's lock after the parent has died.
    bool lock(std::chrono::milliseconds timeout, std::mutex* descriptorGuard = nullptr);
    bool tryLock() { return lock(std::chrono::milliseconds(0)); }
    void unlock();
    bool held() const { return held_; }

    // For a copy inherited by a child process through fork: closes the
    // child's descriptor without releasing the lock, which belongs to the
    // parent.  Keeping the descriptor open would keep the parent's lock
    // alive after the parent has died.  The object never locks afterwards.
    void dropInheritedCopy();

private:
    using Deadline = std::chrono::steady_clock::time_point;
    bool open();
    bool take(bool unlimited, Deadline deadline);
    bool lockedFileIsInItsPlace() const;
    void close();

    std::filesystem::path file_;
    int fd_ = -1;
    bool held_ = false;
    bool dropped_ = false;
    std::string problem_;
};

// The lock file for a named lock: <runtime folder>/locks/<name>.
std::filesystem::path lockFilePath(const std::string& name);

}  // namespace platform
