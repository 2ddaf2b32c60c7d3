// A named lock shared between threads and processes that one object may take
// several times.
//
// It behaves as a Windows named mutex did: the mutex is owned by a thread, an
// object counts its own holds, two objects of one name exclude each other
// whether they live in one process or in two, and a thread that already owns
// the mutex through one object also gets it through a second.  A holder that
// dies without releasing leaves the mutex abandoned, and the next waiter gets
// it as if it had been released.
//
// Across processes the mutex is a flock on a lock file named after the object
// (the kernel drops it when the holding process dies), always the file now
// at that name: one removed or replaced meanwhile is taken anew
// (platform::FileLock).  Inside a process a table keyed by the lock file
// records the owning thread, so that the file lock is taken once per
// process: by the process's first holder, released by its last.  A thread
// that ends while owning a mutex abandons it, as the thread of a Windows
// mutex would; an object whose holds were abandoned that way can no longer
// release anything (not even a later hold of its own thread).  An
// object copied into a child process by fork belongs to the parent: in the
// child it neither locks nor releases, and the child does not keep the
// parent's lock alive once the parent has died.  A child that wants the
// mutex for itself makes an object of its own (see usable).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hostlink {

// The name of the system object behind a named mutex: "zyk_mutex_" followed by
// the name in which every '.', '\', '/', '"' and '*' is replaced by '-'.
std::string namedMutexObjectName(const std::string& name);

class NamedMutex {
public:
    // Creates (or opens) the mutex of that name, not taken.  With `takeNow`
    // it tries once to take it without waiting.
    explicit NamedMutex(const std::string& name, bool takeNow = false);
    // The same for a wide name (narrowed by toNarrow).
    explicit NamedMutex(const std::wstring& name, bool takeNow = false);
    // Releases every hold of this object, then closes it.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex.  When this object holds it already the hold count
    // rises at once; otherwise waits at most `timeoutMs` milliseconds (a
    // negative time waits without limit, 0 only tries).  An abandoned mutex
    // counts as taken.  True when this object holds the mutex afterwards.
    bool lock(int timeoutMs);
    // Gives back one hold; the mutex is released when the last hold of this
    // object goes.  A release refused (the calling thread does not own the
    // mutex) leaves the object holding it once.  Nothing when not held.
    void unlock();
    // Whether this object holds the mutex.
    bool isLocked() const { return holds_ != 0; }
    // Whether this object can ever take the mutex: not when the mutex could
    // not be created (see problem), nor when the object was copied into a
    // child process by fork.  A user that keeps an object for later calls
    // replaces an unusable one by a new object of the same name, which
    // belongs to the calling process and tries the lock file again.
    bool usable() const;
    // Why the mutex could not be created, or why this object's last lock
    // could not take it (its lock file, removed or replaced meanwhile,
    // could not be made again): the lock file and what is wrong with it.
    // Empty otherwise.
    const std::string& problem() const { return problem_; }

    // The system object's name (see namedMutexObjectName).
    const std::string& objectName() const { return objectName_; }

    struct Shared;

private:
    bool releaseOnce();

    std::string objectName_;
    std::shared_ptr<Shared> shared_;  // null when the mutex could not be created
    std::string problem_;  // why it could not be created, or taken last time
    unsigned holds_ = 0;
    uint64_t ownership_ = 0;  // which ownership of the process the holds belong to
};

}  // namespace hostlink
