/*
 * Implements the stream helpers on plain poll, send and recv; waitUntil is the shared wait behind
 * the timed transfers.
 */
#include "streamio.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace platform::streamio {

bool waitUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Adding one millisecond keeps poll from returning just short of the deadline, and the
        // wait is capped at a minute; the loop measures again each time, so 90 seconds left is
        // waited out as 60 and then about 30.
        const int wait = static_cast<int>(std::min<long long>(left.count() + 1, 60000));
        pollfd poll{fd, events, 0};
        const int rc = ::poll(&poll, 1, wait);
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// Without a limit (negative time-out) the calls block; with one they never
// block past the deadline.
bool sendAll(int fd, const void* data, size_t size, std::chrono::milliseconds timeout) {
    // MSG_DONTWAIT is used only with a limit, so the deadline made from a negative timeout is
    // never consulted.
    const bool limited = timeout.count() >= 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0));
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (limited && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntil(fd, POLLOUT, deadline))
                continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size, std::chrono::milliseconds timeout) {
    const bool limited = timeout.count() >= 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, limited ? MSG_DONTWAIT : 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (limited && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntil(fd, POLLIN, deadline))
                continue;
            return false;
        }
        // Zero bytes means the peer closed before the whole size arrived.
        if (got == 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

long receiveAvailable(int fd, void* data, size_t size) {
    for (;;) {
        const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
        if (got > 0)
            return static_cast<long>(got);
        if (got == 0)
            return size == 0 ? 0 : -1;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

bool hungUp(int fd) {
    pollfd entry{fd, 0, 0};
    // No events are asked for; POLLHUP and POLLERR are reported regardless.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR));
}

void cutShort(int fd) {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

}  // namespace platform::streamio
