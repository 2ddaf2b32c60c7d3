// Small process services.
#pragma once

#include <cstdint>

namespace platform {

uint32_t processId();
// Identifier of the calling thread (the kernel's thread id).
uint64_t threadId();

}  // namespace platform
