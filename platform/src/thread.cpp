#include "platform/thread.h"

#include <sys/resource.h>

#include <cerrno>

namespace platform {

bool raiseThreadPriority(uint64_t threadId) {
    // On Linux a nice value belongs to a thread when addressed by its id.
    const id_t id = static_cast<id_t>(threadId);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id);
    if (current == -1 && errno != 0)
        return false;
    // Lowering the nice value needs privilege or a generous RLIMIT_NICE.
    return setpriority(PRIO_PROCESS, id, current - 2) == 0;
}

}  // namespace platform
