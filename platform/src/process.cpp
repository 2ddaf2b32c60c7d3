#include "platform/process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

bool killProcess(uint32_t pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

uint64_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
