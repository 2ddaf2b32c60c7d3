#include "platform/process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

}  // namespace platform
