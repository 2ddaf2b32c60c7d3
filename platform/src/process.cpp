#include "platform/process.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace platform
