// netlaced: the far side of transport "REMOTE".  It opens its own tovelink
// with the options it is given and performs the messages that netlace sends
// from other hosts (tovel_remote_cmd), one thread per connection, so that a
// lock one connection takes is held by that connection alone and is given
// back when it ends.
//
// It listens on the loopback address unless told otherwise and serves only
// peers on the loopback network or named with --allow; any other connection
// is closed unanswered, and logged.  A peer never names files on this host:
// the trace file is --trace's.
#include "frame.h"

#include "tovelink/tovelink.h"

#include "platform/localsocket.h"  // waitReadable
#include "platform/signals.h"
#include "platform/tcpsocket.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 200ms;
constexpr auto kTransferTimeout = 10s;
constexpr uint32_t kLoopback = 0x7F000001;

const char* const kUsage =
    "usage: netlaced [--options \"OPTIONS\"] [--listen ADDRESS] [--port PORT] [--allow ADDRESS]... [--trace FILE]\n";

void usage(FILE* to) {
    std::fputs(kUsage, to);
    std::fprintf(to,
                 "  Performs tovelink's remote messages (transport REMOTE on other hosts) on its own tovelink.\n"
                 "  --options \"OPTIONS\"  tovel_open's options of the transport here (SPITRANS=...)\n"
                 "  --listen ADDRESS     the address to listen on (default 127.0.0.1)\n"
                 "  --port PORT          the TCP port (default %u; 0 picks one)\n"
                 "  --allow ADDRESS      serve this peer too (peers on 127.0.0.0/8 always)\n"
                 "  --trace FILE         tovelink's trace file (SPIDEBUG_FILE)\n",
                 netlace::kDefaultPort);
}

std::mutex gLogMutex;

void logLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(gLogMutex);
    std::fprintf(stderr, "netlaced: %s\n", text);
    std::fflush(stderr);
}

// One peer's connection, served on a thread of its own.
struct Connection {
    std::unique_ptr<platform::TcpStream> stream;
    std::atomic<bool> done{false};
    std::thread thread;
};

void serve(Connection& connection, const std::atomic<bool>& stop) {
    platform::TcpStream& stream = *connection.stream;
    const std::string peer = stream.peer().text();
    logLine("%s connected", peer.c_str());
    int holds = 0;  // holds of the far lock this connection took
    std::vector<uint8_t> message;
    while (!stop) {
        if (!platform::waitReadable({stream.descriptor()}, kPoll)[0])
            continue;
        uint32_t length = 0;
        const auto received = netlace::receiveFrame(stream, message, length, kTransferTimeout);
        if (received == netlace::Received::TooLong) {
            logLine("%s sent a frame of %u bytes (more than %zu); connection closed", peer.c_str(), length,
                    netlace::kMostFrameBytes);
            break;
        }
        if (received == netlace::Received::Closed)
            break;
        const unsigned short* reply = nullptr;
        int replyLength = 0;
        tovel_remote_cmd(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), &reply,
                         &replyLength);
        const bool tagged = message.size() >= 4;
        if (tagged && std::memcmp(message.data(), "lock", 4) == 0 && reply && reply[0] == 1)
            ++holds;
        else if (tagged && std::memcmp(message.data(), "unlk", 4) == 0 && holds > 0)
            --holds;
        if (!netlace::sendFrame(stream, reply, static_cast<size_t>(replyLength), kTransferTimeout))
            break;
    }
    // The lock goes with the connection that took it.
    for (; holds > 0; --holds)
        tovel_unlock();
    logLine("%s disconnected", peer.c_str());
    connection.done = true;
}

struct Options {
    std::string transport;
    platform::Ipv4Endpoint listen{kLoopback, netlace::kDefaultPort};
    std::set<uint32_t> allowed;
    std::string trace;
};

// False (after saying why) for arguments that are not understood.
bool parse(int argc, char** argv, Options& options, int& status) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-version" || arg == "--version") {
            std::printf("netlaced: %s, %s\n%s\n",
                        platform::versionValue(platform::programVersionTable(), "FileDescription").c_str(),
                        product::kKitRelease, product::kNoticeLine);
            status = 0;
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            status = 0;
            return false;
        }
        const bool takesValue = arg == "--options" || arg == "--listen" || arg == "--port" || arg == "--allow" ||
                                arg == "--trace";
        if (!takesValue || i + 1 >= argc) {
            std::fprintf(stderr, "netlaced: %s \"%s\"\n", takesValue ? "no value for" : "unknown argument",
                         arg.c_str());
            std::fputs(kUsage, stderr);
            status = 2;
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--options") {
            options.transport = value;
        } else if (arg == "--trace") {
            options.trace = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 0xFFFF) {
                std::fprintf(stderr, "netlaced: bad port \"%s\"\n", value.c_str());
                status = 2;
                return false;
            }
            options.listen.port = static_cast<uint16_t>(port);
        } else {
            const auto address = platform::Ipv4Endpoint::parseAddress(value);
            if (!address) {
                std::fprintf(stderr, "netlaced: bad address \"%s\" (a.b.c.d)\n", value.c_str());
                status = 2;
                return false;
            }
            if (arg == "--listen")
                options.listen.address = *address;
            else
                options.allowed.insert(*address);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = 0;
    if (!parse(argc, argv, options, status))
        return status;

    if (tovel_open(options.transport.c_str(), -1, -1) != 1) {
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        std::fprintf(stderr, "netlaced: the transport did not open: error %d: %s\n", code, text ? text : "");
        return 1;
    }
    if (!options.trace.empty() && tovel_setvar("SPIDEBUG_FILE", options.trace.c_str()) != 0) {
        std::fprintf(stderr, "netlaced: cannot write the trace file %s\n", options.trace.c_str());
        tovel_close();
        return 1;
    }
    std::string error;
    auto listener = platform::TcpListener::listen(options.listen, &error);
    if (!listener) {
        std::fprintf(stderr, "netlaced: %s\n", error.c_str());
        tovel_close();
        return 1;
    }
    std::atomic<bool> stop{false};
    platform::stopOnTerminationSignals(&stop);
    std::printf("netlaced: listening on %s for tovelink messages (transport %s)\n", listener->endpoint().text().c_str(),
                tovel_getvar("SPITRANS"));
    std::fflush(stdout);

    std::list<Connection> connections;
    while (!stop) {
        if (platform::waitReadable({listener->descriptor()}, kPoll)[0]) {
            while (auto stream = listener->accept()) {
                const platform::Ipv4Endpoint peer = stream->peer();
                if (!peer.loopback() && options.allowed.count(peer.address) == 0) {
                    logLine("refused a connection from %s", peer.text().c_str());
                    continue;
                }
                Connection& connection = connections.emplace_back();
                connection.stream = std::move(stream);
                connection.thread = std::thread([&connection, &stop] { serve(connection, stop); });
            }
        }
        connections.remove_if([](Connection& c) {
            if (!c.done)
                return false;
            c.thread.join();
            return true;
        });
    }
    // A connection waiting for the lock cannot be stopped; it is left to the
    // end of the process, which gives every lock back.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(connections.begin(), connections.end(), [](Connection& c) { return !c.done; }))
        std::this_thread::sleep_for(10ms);
    for (Connection& c : connections) {
        if (!c.done) {
            logLine("a connection still waits; ending without closing the transport");
            std::_Exit(0);
        }
        c.thread.join();
    }
    tovel_close();
    return 0;
}
