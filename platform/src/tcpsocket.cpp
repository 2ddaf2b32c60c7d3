/*
 * IPv4 TCP connections and listeners built on the streamio helpers. Endpoints keep address and
 * port in host order and convert at the socket boundary. connect uses a non-blocking socket to
 * bound the connection wait, then hands back a blocking stream; it can publish the descriptor
 * under a caller's mutex so another thread can cut it short. Listeners bind, listen and read back
 * the bound endpoint, so port 0 yields the port the system chose; connected and accepted sockets
 * both send small messages at once.
 */
#include "platform/tcpsocket.h"

#include "streamio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {
namespace {

sockaddr_in socketAddress(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Ipv4Endpoint endpointOf(const sockaddr_in& address) {
    return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

void setError(std::string* error, const char* what, int code) {
    if (error)
        *error = std::string(what) + ": " + std::strerror(code);
}

// Small messages go out at once rather than waiting to be joined.
void sendPromptly(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

std::optional<uint32_t> Ipv4Endpoint::parseAddress(const std::string& text) {
    unsigned octets[4];
    char end = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &octets[0], &octets[1], &octets[2], &octets[3], &end) != 4)
        return std::nullopt;
    uint32_t address = 0;
    for (unsigned octet : octets) {
        if (octet > 255)
            return std::nullopt;
        address = address << 8 | octet;
    }
    // Each octet is plain digits (no sign, no blanks).
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9'))
            return std::nullopt;
    return address;
}

std::string Ipv4Endpoint::addressText(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string Ipv4Endpoint::text() const { return addressText(address) + ":" + std::to_string(port); }

TcpStream::TcpStream(int fd, Ipv4Endpoint peer) : fd_(fd), peer_(peer) {}

TcpStream::~TcpStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<TcpStream> TcpStream::connect(const Ipv4Endpoint& to, std::chrono::milliseconds timeout,
                                              std::string* error, std::mutex* descriptorGuard, int* descriptor) {
    // The descriptor is made, noted, closed and its note taken back while
    // the guard is held.
    const auto guarded = [descriptorGuard](auto change) {
        std::unique_lock<std::mutex> hold;
        if (descriptorGuard)
            hold = std::unique_lock<std::mutex>(*descriptorGuard);
        return change();
    };
    const int fd = guarded([&] {
        const int made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // errno is saved around the note so the caller still sees socket's own failure reason.
        const int why = errno;
        if (descriptor)
            *descriptor = made < 0 ? -1 : made;
        errno = why;
        return made;
    });
    if (fd < 0) {
        setError(error, "socket", errno);
        return nullptr;
    }
    // Closing and clearing the note under the same guard keeps another thread from acting on a
    // descriptor number after it is closed.
    const auto closeIt = [&] {
        guarded([&] {
            ::close(fd);
            if (descriptor)
                *descriptor = -1;
            return 0;
        });
    };
    const sockaddr_in address = socketAddress(to);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // EINPROGRESS is the usual answer from a non-blocking socket; becoming writable ends the
    // attempt and SO_ERROR says whether it succeeded. A negative timeout waits without limit.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            // A timeout is reported with ETIMEDOUT's message.
            setError(error, "connect", ETIMEDOUT);
            closeIt();
            return nullptr;
        }
        int code = 0;
        socklen_t length = sizeof code;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
        rc = code == 0 ? 0 : -1;
        // errno carries the socket's error to the shared failure path below.
        errno = code;
    }
    // The immediate and the waited outcomes meet here; on success the socket is switched back to
    // blocking, as streamio picks non-blocking per call with MSG_DONTWAIT.
    if (rc != 0) {
        setError(error, "connect", errno);
        closeIt();
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    sendPromptly(fd);
    return std::unique_ptr<TcpStream>(new TcpStream(fd, to));
}

void TcpStream::cutShort(int descriptor) { streamio::cutShort(descriptor); }

void TcpStream::closeInheritedCopy(int descriptor) {
    if (descriptor >= 0)
        ::close(descriptor);
}

bool TcpStream::sendAll(const void* data, size_t size, std::chrono::milliseconds timeout) {
    return streamio::sendAll(fd_, data, size, timeout);
}

bool TcpStream::receiveAll(void* data, size_t size, std::chrono::milliseconds timeout) {
    return streamio::receiveAll(fd_, data, size, timeout);
}

TcpListener::~TcpListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<TcpListener> TcpListener::listen(const Ipv4Endpoint& at, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setError(error, "socket", errno);
        return nullptr;
    }
    // SO_REUSEADDR lets a restarted listener bind a port still held by earlier connections in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = socketAddress(at);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setError(error, ("bind " + at.text()).c_str(), errno);
        ::close(fd);
        return nullptr;
    }
    if (::listen(fd, 16) != 0) {
        setError(error, "listen", errno);
        ::close(fd);
        return nullptr;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::unique_ptr<TcpListener>(new TcpListener(fd, endpointOf(address)));
}

std::unique_ptr<TcpStream> TcpListener::accept(std::string* error) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The listening socket is non-blocking, so with nothing pending accept4 fails with EAGAIN; the
    // accepted socket is blocking, since only SOCK_CLOEXEC is passed.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // A peer that left before it was taken, or nothing waiting, is no
        // failure of the listener's.
        const int why = errno;
        if (error && why != EAGAIN && why != EWOULDBLOCK && why != EINTR && why != ECONNABORTED)
            *error = std::string("accept: ") + std::strerror(why);
        return nullptr;
    }
    sendPromptly(fd);
    return std::unique_ptr<TcpStream>(new TcpStream(fd, endpointOf(address)));
}

}  // namespace platform
