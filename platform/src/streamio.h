// Whole transfers on a connected stream descriptor (local or TCP socket).
#pragma once

#include <chrono>
#include <cstddef>

namespace platform::streamio {

// Send or receive exactly `size` bytes; false when the peer went away, the
// connection failed, or (with a time-out that is not negative) the whole
// transfer has not finished within it.  Sends never raise SIGPIPE.
bool sendAll(int fd, const void* data, size_t size, std::chrono::milliseconds timeout);
bool receiveAll(int fd, void* data, size_t size, std::chrono::milliseconds timeout);
// Whatever has arrived, up to `size` bytes, without waiting: the count, 0
// when nothing is waiting, -1 when the peer hung up or the connection failed.
long receiveAvailable(int fd, void* data, size_t size);
// Waits until the descriptor is ready for `events` (poll's) or the deadline
// passes: false when it passed or the wait failed.
bool waitUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);
// Whether the far end has hung up (closed its end, or the connection
// failed), looked at without waiting; what it sent before can still be read.
bool hungUp(int fd);
// Shuts both directions down: a transfer waiting on the descriptor in
// another thread fails at once.  The descriptor stays open for its owner.
void cutShort(int fd);

}  // namespace platform::streamio
