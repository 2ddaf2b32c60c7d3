// Small process services.
#pragma once

#include <cstdint>

namespace platform {

uint32_t processId();
// Ends a process at once (SIGKILL), as a crash or a power cut would; false
// when it cannot be signalled.
bool killProcess(uint32_t pid);
// Identifier of the calling thread (the kernel's thread id).
uint64_t threadId();

// Handlers run around fork (as pthread_atfork): `prepare` in the forking
// thread before the fork, `parent` and `child` after it in each process.
void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

// How many descriptors (files, sockets) the process may hold at once.
uint64_t descriptorLimit();

}  // namespace platform
