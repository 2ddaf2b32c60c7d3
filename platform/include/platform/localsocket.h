// Local stream sockets (AF_UNIX), the transport between a program and a
// helper daemon on the same machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One connected stream.  Sends never raise SIGPIPE; a peer that went away
// shows as a failed send or receive.
class LocalSocket {
public:
    ~LocalSocket();
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // Connects to a listening socket.  Null (with `error`) when nobody listens.
    static std::unique_ptr<LocalSocket> connect(const std::filesystem::path& path, std::string* error = nullptr);

    // Send or receive exactly `size` bytes, waiting as long as it takes.
    bool sendAll(const void* data, size_t size);
    bool receiveAll(void* data, size_t size);
    // The same, giving up (false) when the whole transfer has not finished
    // within `timeout` (negative: no limit).
    bool sendAll(const void* data, size_t size, std::chrono::milliseconds timeout);
    bool receiveAll(void* data, size_t size, std::chrono::milliseconds timeout);
    // Takes whatever has arrived, up to `size` bytes, without waiting: the
    // number of bytes, 0 when nothing is waiting, -1 when the peer hung up
    // or the connection failed.
    long receiveAvailable(void* data, size_t size);
    // Sends what the socket takes now, up to `size` bytes, without waiting:
    // the number of bytes, 0 when it takes nothing now, -1 when the peer
    // hung up or the connection failed.
    long sendAvailable(const void* data, size_t size);
    // Whether the peer has hung up (closed its end, or died) or the
    // connection failed, without waiting: what it sent before can still be
    // taken.
    bool hungUp() const;
    // Ends this side's sending: the peer reads the end of the stream once it
    // has taken what was sent.  Receiving goes on.
    void shutdownSending();
    // Cuts short a transfer that another thread waits for on the stream of
    // this descriptor (which the caller keeps from being closed meanwhile):
    // both directions are shut down, the transfer fails at once, and the
    // descriptor stays open for its owner.
    static void cutShort(int descriptor);

    int descriptor() const { return fd_; }
    // The process at the other end (as it was when it connected); 0 when
    // not known.
    uint32_t peerProcess() const;
    // Hands the descriptor over to the caller, who closes it from now on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    friend class LocalServer;
    explicit LocalSocket(int fd) : fd_(fd) {}
    int fd_;
};

// A listening socket bound to a path.  The path is removed again when the
// server goes.  The socket file carries the sticky bit: the system's periodic
// clean-up of the runtime folder (the XDG base directory rules) leaves it,
// so a server is not cut off from its clients while it serves.
class LocalServer {
public:
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Binds and listens, replacing a stale socket file left at the path (one
    // nobody answers at); null, with `error`, while another server answers.
    static std::unique_ptr<LocalServer> listen(const std::filesystem::path& path, std::string* error = nullptr);

    // Takes one waiting connection; null when none is waiting.
    std::unique_ptr<LocalSocket> accept();

    int descriptor() const { return fd_; }

    // Whether the path still names the socket file this server made: not
    // once that was removed, nor once another server's took its name (no
    // client that connects by the name reaches this server any more).
    bool stillNamed() const;

private:
    LocalServer(int fd, std::filesystem::path path, uint64_t device, uint64_t inode)
        : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
    int fd_;
    std::filesystem::path path_;
    uint64_t device_;  // the socket file it made
    uint64_t inode_;
};

// Waits until at least one of the descriptors is readable (or hung up) or
// the time-out passes (negative: no limit).  The result has one flag per
// descriptor; all false after a time-out.
std::vector<bool> waitReadable(const std::vector<int>& descriptors, std::chrono::milliseconds timeout);

}  // namespace platform
