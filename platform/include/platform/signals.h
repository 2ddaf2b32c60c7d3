// Ending a long-running program cleanly on SIGINT and SIGTERM.
#pragma once

#include <atomic>

namespace platform {

// From now on SIGINT and SIGTERM set the flag (instead of ending the process
// at once), so that the program's loop can leave and clean up.
void stopOnTerminationSignals(std::atomic<bool>* flag);

}  // namespace platform
