#include "platform/process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

struct KeptMutex {
    std::mutex* mutex;
    AfterFork how;
};

// The mutexes kept usable after fork, in the order made.  The lock is a
// leaf of its own, taken first by the forking thread.  Never destroyed, as
// the mutexes are not.  The handlers reach it through this pointer alone,
// set before they are registered.
struct KeptMutexes {
    std::mutex lock;
    std::vector<KeptMutex> entries;
};
KeptMutexes* gKept = nullptr;

void quiesceKept() {
    gKept->lock.lock();
    for (const KeptMutex& kept : gKept->entries)
        if (kept.how == AfterFork::Quiesce)
            kept.mutex->lock();
}

void releaseKeptInParent() {
    for (auto it = gKept->entries.rbegin(); it != gKept->entries.rend(); ++it)
        if (it->how == AfterFork::Quiesce)
            it->mutex->unlock();
    gKept->lock.unlock();
}

void releaseKeptInChild() {
    for (const KeptMutex& kept : gKept->entries) {
        if (kept.how == AfterFork::Quiesce)
            kept.mutex->unlock();
        else
            new (kept.mutex) std::mutex;  // whoever held it is not in this process
    }
    gKept->lock.unlock();
}

}  // namespace

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

bool killProcess(uint32_t pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

void keepForLife(const void* object) {
#ifdef __SANITIZE_ADDRESS__
    __lsan_ignore_object(object);
#else
    (void)object;
#endif
}

std::mutex& mutexKeptAfterFork(AfterFork how) {
    static const bool registered = [] {
        gKept = &keptForLife<KeptMutexes>();
        registerForkHandlers(quiesceKept, releaseKeptInParent, releaseKeptInChild);
        return true;
    }();
    (void)registered;
    auto* mutex = &keptForLife<std::mutex>();
    std::lock_guard<std::mutex> guard(gKept->lock);
    gKept->entries.push_back({mutex, how});
    return *mutex;
}

uint64_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
