// netlace: the SPI plug-in of transport "REMOTE".  It carries tovelink's
// remote messages over TCP to netlaced on the far host (SPIREMOTEIP, the
// loopback address until set; port 7259, or $NETLACE_PORT), which performs
// them on its own tovelink and answers.  One connection serves the whole
// process, made at the first message and kept; a lock the far side took for
// this process is held by that connection and goes with it.
#include "tovelink/spiplugin.h"

#include "frame.h"

#include "platform/tcpsocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Error codes.
constexpr int kNoError = 1024;
constexpr int kCannotConnect = 1025;
constexpr int kConnectionLost = 1026;
constexpr int kTooLong = 1027;
constexpr int kBadAddress = 1028;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A message is answered within this time, except a lock that waits longer.
constexpr auto kReplyTimeout = std::chrono::seconds(60);

// Settings forwarded to the far side's transport when the options name them
// (SPIREMOTEIP, first, stays here: it names the far host).
const SpiVariable kVariables[] = {
    {"SPIREMOTEIP", "127.0.0.1", 0}, {"SPIMUL", "0", 0},
    {"SPISHIFTPERIOD", "0", 0},      {"SPICLOCK", "0", 0},
    {"SPICMDBITS", "0", 0},          {"SPICMDREADBITS", "0", 0},
    {"SPICMDWRITEBITS", "0", 0},     {"SPIMAXCLOCK", "1000", 0},
    {"TANGLEMODE", "SPI", 0},
};

uint16_t farPort() {
    const char* text = std::getenv("NETLACE_PORT");
    if (text && *text) {
        char* end = nullptr;
        const long port = std::strtol(text, &end, 10);
        if (*end == '\0' && port > 0 && port <= 0xFFFF)
            return static_cast<uint16_t>(port);
    }
    return netlace::kDefaultPort;
}

struct Netlace : spiplugin::Common {
    Netlace() : Common(kNoError) {}

    platform::Ipv4Endpoint far{kLoopback, netlace::kDefaultPort};
    std::unique_ptr<platform::TcpStream> connection;

    // The first open starts with the far host of the loopback address; the
    // last close ends the connection.
    void open() {
        far = {kLoopback, farPort()};
        connection.reset();
        clearError();
    }
    void release() { connection.reset(); }

    // A failure, also told to the trace.
    void report(int code, const std::string& text) {
        fail(code, text);
        trace("netlace: " + text + "\n");
    }

    // The reply to one message, or false with the error state set.
    bool exchange(const char* message, int length, std::vector<uint8_t>& reply) {
        if (!message || length < 4 || static_cast<size_t>(length) > netlace::kMostFrameBytes) {
            report(kTooLong, "Message of " + std::to_string(length) + " bytes is not one netlaced takes (4 to 32768)");
            return false;
        }
        if (!connection) {
            std::string error;
            connection = platform::TcpStream::connect(far, kConnectTimeout, &error);
            if (!connection) {
                report(kCannotConnect, "Unable to connect to " + far.text() + ": " + error);
                return false;
            }
            trace("netlace: connected to " + far.text() + "\n");
        }
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kReplyTimeout);
        if (std::memcmp(message, "lock", 4) == 0 && length >= 8) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(message + 4);
            const auto wait = static_cast<int32_t>(static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                                                   static_cast<uint32_t>(bytes[3]) << 24);
            timeout = wait < 0 ? std::chrono::milliseconds(-1) : timeout + std::chrono::milliseconds(wait);
        }
        uint32_t replyLength = 0;
        if (!netlace::sendFrame(*connection, message, static_cast<size_t>(length), timeout)) {
            lost("the message could not be sent");
            return false;
        }
        switch (netlace::receiveFrame(*connection, reply, replyLength, timeout)) {
        case netlace::Received::Frame: return true;
        case netlace::Received::TooLong:
            lost("a reply of " + std::to_string(replyLength) + " bytes is longer than 32768");
            return false;
        case netlace::Received::Closed: lost("no reply came"); return false;
        }
        return false;
    }

    // The connection is given up; the next message connects afresh.
    void lost(const std::string& why) {
        connection.reset();
        report(kConnectionLost, "Connection to " + far.text() + " lost: " + why);
    }

    int setFarHost(int a, int b, int c, int d) {
        for (int octet : {a, b, c, d}) {
            if (octet < 0 || octet > 255) {
                report(kBadAddress, "Bad far host address " + std::to_string(a) + "." + std::to_string(b) + "." +
                                        std::to_string(c) + "." + std::to_string(d));
                return 1;
            }
        }
        far.address = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
                      static_cast<uint32_t>(d);
        connection.reset();
        trace("netlace: far host " + far.text() + "\n");
        return 0;
    }
};

// The reply handed to tovelink, valid until the next message of the thread.
thread_local std::vector<unsigned short> tReply;

}  // namespace

SPIFNS_PLUGIN_STATE(Netlace, netlacePlugin)
SPIFNS_COMMON_EXPORTS(netlacePlugin, kVariables)

extern "C" {

int spifns_remote_ip(int a, int b, int c, int d) {
    Netlace& n = netlacePlugin();
    std::lock_guard<std::mutex> hold(n.mutex);
    return n.setFarHost(a, b, c, d);
}

int spifns_remote_cmd(const char* message, int length, const unsigned short** reply, int* replyLength) {
    Netlace& n = netlacePlugin();
    std::lock_guard<std::mutex> hold(n.mutex);
    std::vector<uint8_t> bytes;
    if (!n.exchange(message, length, bytes))
        return 1;
    tReply.assign((bytes.size() + 1) / 2, 0);
    if (!bytes.empty())
        std::memcpy(tReply.data(), bytes.data(), bytes.size());
    if (reply)
        *reply = tReply.data();
    if (replyLength)
        *replyLength = static_cast<int>(bytes.size());
    return 0;
}

}  // extern "C"
