/*
 * SIGINT and SIGTERM set a caller's atomic flag rather than ending the process; the flag must
 * outlive the handlers, which stay installed.
 */
#include "platform/signals.h"

#include <csignal>

namespace platform {
namespace {

std::atomic<bool>* stopFlag = nullptr;

extern "C" void onTerminationSignal(int) {
    if (stopFlag)
        stopFlag->store(true);
}

}  // namespace

void stopOnTerminationSignals(std::atomic<bool>* flag) {
    stopFlag = flag;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
