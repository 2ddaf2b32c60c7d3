#include "platform/process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

// The process id, asked of the kernel once per process (getpid is a system
// call, and locks ask for it on every take).  Zero until asked; a child made
// by fork forgets its parent's.
std::atomic<uint32_t> knownProcessId{0};

void forgetProcessId() { knownProcessId.store(0, std::memory_order_relaxed); }

// Registered before any handler that registerForkHandlers adds, so that the
// child's handlers already see the child's id.
void watchForkForProcessId() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, forgetProcessId);
        return true;
    }();
    (void)registered;
}

}  // namespace

uint32_t processId() {
    uint32_t pid = knownProcessId.load(std::memory_order_relaxed);
    if (pid == 0) {
        watchForkForProcessId();
        pid = static_cast<uint32_t>(getpid());
        knownProcessId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    watchForkForProcessId();
    pthread_atfork(prepare, parent, child);
}

}  // namespace platform
