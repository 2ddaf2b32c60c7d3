// TCP streams over IPv4, between a program and a peer on another host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// An IPv4 address and port, in host byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    // "a.b.c.d" (four decimal octets); nothing for anything else.
    static std::optional<uint32_t> parseAddress(const std::string& text);
    static std::string addressText(uint32_t address);
    // "a.b.c.d:port"
    std::string text() const;
    // An address of the loopback network 127.0.0.0/8.
    bool loopback() const { return (address >> 24) == 127; }
};

// One connected stream.  Sends never raise SIGPIPE; a peer that went away
// shows as a failed send or receive.
class TcpStream {
public:
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects, giving up after `timeout`.  Null (with `error`) when refused,
    // unreachable or not answered in time.
    //
    // `descriptorGuard` and `descriptor`, when given: `*descriptor` holds the
    // stream's descriptor from the moment it is made (-1 again when the
    // connection fails), and changes only while the guard is held.  A fork
    // handler that holds the guard finds there every descriptor a child
    // would otherwise keep unknown of a connection being made
    // (closeInheritedCopy).
    static std::unique_ptr<TcpStream> connect(const Ipv4Endpoint& to, std::chrono::milliseconds timeout,
                                              std::string* error = nullptr, std::mutex* descriptorGuard = nullptr,
                                              int* descriptor = nullptr);

    // For a copy inherited by a child process through fork: closes the
    // child's descriptor of a stream by its number alone, touching no object
    // (another thread of the parent may have left one half-way through a
    // change).  Nothing is shut down: the parent's connection goes on, and
    // ends once the parent's own descriptor is closed, also when the parent
    // dies while the child lives.
    static void closeInheritedCopy(int descriptor);
    // Cuts short a transfer that another thread waits for on the stream of
    // this descriptor (which the caller keeps from being closed meanwhile,
    // as connect's guard does): both directions are shut down, the transfer
    // fails at once, and the descriptor stays open for its owner.
    static void cutShort(int descriptor);

    // Send or receive exactly `size` bytes; false when the peer went away or
    // (with a time-out that is not negative) the transfer has not finished
    // within it.
    bool sendAll(const void* data, size_t size, std::chrono::milliseconds timeout);
    bool receiveAll(void* data, size_t size, std::chrono::milliseconds timeout);

    const Ipv4Endpoint& peer() const { return peer_; }
    int descriptor() const { return fd_; }

private:
    friend class TcpListener;
    TcpStream(int fd, Ipv4Endpoint peer);
    int fd_;
    Ipv4Endpoint peer_;
};

// A listening TCP socket.
class TcpListener {
public:
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds to the address and port (port 0: one the system picks) and
    // listens.  Null (with `error`) when that fails.
    static std::unique_ptr<TcpListener> listen(const Ipv4Endpoint& at, std::string* error = nullptr);

    // Takes one waiting connection; null when none is waiting, or when the
    // system refused to take it (out of descriptors, say): then `error`,
    // when given, says why (it stays empty when none was waiting).
    std::unique_ptr<TcpStream> accept(std::string* error = nullptr);

    // Where it listens (with the port the system picked).
    const Ipv4Endpoint& endpoint() const { return endpoint_; }
    int descriptor() const { return fd_; }

private:
    TcpListener(int fd, Ipv4Endpoint endpoint) : fd_(fd), endpoint_(endpoint) {}
    int fd_;
    Ipv4Endpoint endpoint_;
};

}  // namespace platform
