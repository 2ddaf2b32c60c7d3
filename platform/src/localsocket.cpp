#include "platform/localsocket.h"

#include "streamio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address, std::string* error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        if (error)
            *error = "socket path too long: " + text;
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

void setError(std::string* error, const char* what) {
    if (error)
        *error = std::string(what) + ": " + std::strerror(errno);
}

// Whether a server listens at the address: a connection that is not refused
// (taken, or waiting in a full backlog) says so.  Never waits.
bool answers(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    int rc;
    do {
        rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    const bool listening = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return listening;
}

}  // namespace

LocalSocket::~LocalSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<LocalSocket> LocalSocket::connect(const std::filesystem::path& path, std::string* error) {
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return nullptr;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        setError(error, "connect");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LocalSocket>(new LocalSocket(fd));
}

bool LocalSocket::sendAll(const void* data, size_t size) { return sendAll(data, size, std::chrono::milliseconds(-1)); }

bool LocalSocket::receiveAll(void* data, size_t size) { return receiveAll(data, size, std::chrono::milliseconds(-1)); }

// Without a limit (negative time-out) the calls block; with one they never
// block past the deadline.
bool LocalSocket::sendAll(const void* data, size_t size, std::chrono::milliseconds timeout) {
    return streamio::sendAll(fd_, data, size, timeout);
}

bool LocalSocket::receiveAll(void* data, size_t size, std::chrono::milliseconds timeout) {
    return streamio::receiveAll(fd_, data, size, timeout);
}

uint32_t LocalSocket::peerProcess() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return 0;
    return static_cast<uint32_t>(peer.pid);
}

long LocalSocket::receiveAvailable(void* data, size_t size) { return streamio::receiveAvailable(fd_, data, size); }

long LocalSocket::sendAvailable(const void* data, size_t size) {
    for (;;) {
        const ssize_t sent = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<long>(sent);
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

bool LocalSocket::hungUp() const { return streamio::hungUp(fd_); }

void LocalSocket::shutdownSending() { ::shutdown(fd_, SHUT_WR); }

void LocalSocket::cutShort(int descriptor) { streamio::cutShort(descriptor); }

LocalServer::~LocalServer() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Only the socket file this server made: one removed meanwhile may
        // have been replaced by another server's, which stays.
        if (stillNamed())
            ::unlink(path_.c_str());
    }
}

bool LocalServer::stillNamed() const {
    struct stat info;
    return ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

std::unique_ptr<LocalServer> LocalServer::listen(const std::filesystem::path& path, std::string* error) {
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, "socket");
        return nullptr;
    }
    // A socket file left by a server that died refuses connections; only
    // such a file (not any other kind) is replaced.  One that a server still
    // answers at stays its own: taking its place would leave that server
    // serving the programs connected to it while newcomers reach this one.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        if (answers(address)) {
            if (error)
                *error = path.string() + ": another program serves there";
            ::close(fd);
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        setError(error, "bind");
        ::close(fd);
        return nullptr;
    }
    // The owner's alone, and kept from the runtime folder's clean-up.
    ::chmod(path.c_str(), S_ISVTX | 0600);
    struct stat made {};
    ::lstat(path.c_str(), &made);
    if (::listen(fd, 16) != 0) {
        setError(error, "listen");
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<LocalServer>(new LocalServer(fd, path, made.st_dev, made.st_ino));
}

std::unique_ptr<LocalSocket> LocalServer::accept() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<LocalSocket>(new LocalSocket(fd));
}

std::vector<bool> waitReadable(const std::vector<int>& descriptors, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polls;
    polls.reserve(descriptors.size());
    for (int fd : descriptors)
        polls.push_back(pollfd{fd, POLLIN, 0});
    std::vector<bool> ready(descriptors.size(), false);
    int rc;
    do {
        rc = ::poll(polls.data(), polls.size(), timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return ready;
    for (size_t i = 0; i < polls.size(); ++i)
        ready[i] = (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return ready;
}

}  // namespace platform
