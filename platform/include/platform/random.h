// Random bytes from the operating system's cryptographic source.
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer from getrandom(); false when the source fails.
bool systemRandomBytes(void* buffer, std::size_t size);

}  // namespace platform
