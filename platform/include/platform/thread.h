// Scheduling of threads.
#pragma once

#include <cstdint>

namespace platform {

// Raises a thread of this process (by its kernel thread id) two steps above
// the normal priority, as far as the user may.  False when the system
// refused; the thread then keeps its priority.
bool raiseThreadPriority(uint64_t threadId);

}  // namespace platform
