// netlace: the SPI plug-in of transport "REMOTE".  It carries tovelink's
// remote messages over TCP to netlaced on the far host (SPIREMOTEIP, the
// loopback address until set; port 7259, or $NETLACE_PORT), which performs
// them on its own tovelink and answers.  One connection serves the whole
// process, made at the first message and kept; a lock the far side took for
// this process is held by that connection and goes with it.  A connection
// lost while it held the far lock is a lost lock: every message but the
// program's unlocks fails with that error until the program has let go of
// what it thinks it holds, so no access runs as if still under the lock.
// Each unlock gives back one of the program's holds, also one that finds the
// connection gone (netlaced restarted): the far side gave the lock back with
// the connection, so a program whose locks and unlocks balance goes on.
// For the same reason another far host is not named while the program
// holds the far lock (error 1031): it unlocks first.
//
// The far side keeps the settings a program gave it (SPIMUL, SPICLOCK, the
// test flags, ...) for that connection only.  A connection lost without a
// lock (netlaced closes one that has been quiet for a while, or restarts) is
// made afresh at the next message, and the new one is given those settings
// again before anything but a lock or unlock, so the program goes on at its
// own multiplexer position and clock; when they cannot be given, the message
// fails with that error and nothing is done under other settings.
#include "tovelink/remotewire.h"
#include "tovelink/spiplugin.h"

#include "frame.h"
#include "peers.h"

#include "platform/localsocket.h"  // waitReadable
#include "platform/process.h"
#include "platform/tcpsocket.h"

#include <strings.h>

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
constexpr int kLockLost = 1029;
constexpr int kSettingsLost = 1030;
constexpr int kFarLockHeld = 1031;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A message is answered within this time, except a lock that waits longer.
constexpr auto kReplyTimeout = std::chrono::seconds(60);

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

// Held while the kept settings change, and only then (a leaf): quiesced
// across fork (platform/process.h), so that a child forked meanwhile has them
// whole to give its own connection.
std::mutex& givenChanging() {
    static std::mutex& lock = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return lock;
}

struct Netlace : spiplugin::Common {
    Netlace() : Common(kNoError) {}

    platform::Ipv4Endpoint far{kLoopback, netlace::kDefaultPort};
    std::unique_ptr<platform::TcpStream> connection;
    int farHolds = 0;  // holds of the far lock the connection took for this process
    bool lockLost = false;  // the connection went while farHolds were held
    // The settings the program gave the far side that it keeps per
    // connection, the latest value of each, in the order last set: settings
    // may overlap (SPISHIFTPERIOD and SPICLOCK both set the clock), and the
    // one set last must be the one in force.
    std::vector<tovelink::remote::SequenceItem> given;
    // The connection has not been given them yet.
    bool settingsOwed = false;

    // The first open starts with the far host of the loopback address; the
    // last close ends the connection.
    void open() {
        far = {kLoopback, farPort()};
        dropConnection();
        given.clear();
        clearError();
    }
    void release() {
        dropConnection();
        given.clear();
    }

    void dropConnection() {
        connection.reset();
        settingsOwed = false;
        farHolds = 0;
        lockLost = false;
    }

    // A child made by fork got a copy of the connection of the process that
    // made it: the two would write to one stream and each could take the
    // other's reply.  The child closes its copy of the descriptor (only
    // that: a TcpStream going shuts nothing down, and the parent's
    // connection goes on), counts none of the parent's holds (the far lock
    // stays with the parent's connection), and its next message connects
    // afresh as a peer of its own, given the program's settings again as
    // every new connection is; so its lock waits for the parent's.  When
    // another thread of the parent was inside an export (`busy`), the
    // connection may be half-way through a change: it is let go, never
    // destroyed, and its descriptor stays open in the child.
    void forkedChild(bool busy) {
        if (busy)
            (void)connection.release();
        dropConnection();
    }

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
        const bool lock = std::memcmp(message, "lock", 4) == 0;
        const bool unlock = std::memcmp(message, "unlk", 4) == 0;
        if (lockLost) {
            // The far side gave the lock back when the connection went:
            // everything but an unlock fails until the program has let go of
            // every hold it counts.
            if (unlock)
                return unlockedWithTheConnection(reply);
            report(kLockLost,
                   "The far lock was lost with the connection to " + far.text() + "; unlock before the next operation");
            return false;
        }
        // Between messages a connection has nothing to read: anything there
        // is its end (netlaced closes connections that hold no lock after a
        // while, or restarted).  One that holds no lock is made afresh; an
        // unlock finds its hold gone with it.
        if (connection && platform::waitReadable({connection->descriptor()}, std::chrono::milliseconds(0))[0]) {
            if (unlock)
                return unlockedWithTheConnection(reply);
            if (farHolds > 0) {
                lost("the far side closed it");
                return false;
            }
            connection.reset();
        }
        // No connection holds anything of this program's: an unlock has
        // nothing to give back there.
        if (unlock && !connection)
            return unlockedWithTheConnection(reply);
        if (!connection) {
            std::string error;
            connection = platform::TcpStream::connect(far, kConnectTimeout, &error);
            if (!connection) {
                report(kCannotConnect, "Unable to connect to " + far.text() + ": " + error);
                return false;
            }
            trace("netlace: connected to " + far.text() + "\n");
            settingsOwed = !given.empty();
        }
        // A lock or unlock needs no settings, and must not wait for them:
        // the far side gives settings under its lock, and a lock that only
        // tries must answer at once while another peer holds it.  The
        // settings go ahead of the first message that is neither, which waits
        // for the far lock anyway (and takes it again at once when this
        // connection holds it).
        if (settingsOwed && !lock && !unlock && !giveSettingsAgain())
            return false;
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kReplyTimeout);
        if (lock && length >= 8) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(message + 4);
            const auto wait = static_cast<int32_t>(static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                                                   static_cast<uint32_t>(bytes[3]) << 24);
            timeout = wait < 0 ? std::chrono::milliseconds(-1) : timeout + std::chrono::milliseconds(wait);
        }
        uint32_t replyLength = 0;
        if (!netlace::sendFrame(*connection, message, static_cast<size_t>(length), timeout)) {
            if (unlock)
                return unlockedWithTheConnection(reply);
            lost("the message could not be sent");
            return false;
        }
        const auto received = netlace::receiveFrame(*connection, reply, replyLength, timeout);
        if (received != netlace::Received::Frame && unlock)
            return unlockedWithTheConnection(reply);
        switch (received) {
        case netlace::Received::Frame: {
            // Read as tovelink reads it, so that the holds counted here are
            // the holds tovel_lock reported.
            const tovelink::remote::Reply read(message, static_cast<size_t>(length), reply.data(), reply.size());
            if (lock && read.succeeded()) {
                ++farHolds;
            } else if (lock && read.outcome() == tovelink::remote::Outcome::CutShort) {
                // The far side may have granted what nobody counts: the
                // connection goes, and whatever it held with it.
                connection.reset();
                lockLost = farHolds > 0;
            } else if (unlock) {
                if (farHolds > 0)
                    --farHolds;
            } else if (read.succeeded()) {
                remember(reinterpret_cast<const uint8_t*>(message), static_cast<size_t>(length));
            }
            return true;
        }
        case netlace::Received::TooLong:
            lost("a reply of " + std::to_string(replyLength) + " bytes is longer than 32768");
            return false;
        case netlace::Received::Closed: lost("no reply came"); return false;
        }
        return false;
    }

    // An unlock whose connection is gone (or never was) is done: the far
    // side gave back every hold of a connection when it went.  It gives back
    // one of the program's own holds as every unlock does; once the program
    // holds none it goes on over a new connection, until then its holds are
    // lost ones.
    bool unlockedWithTheConnection(std::vector<uint8_t>& reply) {
        connection.reset();
        if (farHolds > 0)
            --farHolds;
        lockLost = farHolds > 0;
        reply = {0, 0};
        return true;
    }

    // The settings of a "sequ" message the far side performed that it keeps
    // for this connection.
    void remember(const uint8_t* message, size_t length) {
        for (auto& variable : tovelink::remote::settingsOf(message, length)) {
            if (!tovelink::remote::keptPerPeer(variable.name))
                continue;
            std::lock_guard<std::mutex> changing(givenChanging());
            std::erase_if(given, [&](const tovelink::remote::SequenceItem& g) {
                return strcasecmp(g.name.c_str(), variable.name.c_str()) == 0;
            });
            given.push_back(std::move(variable));
        }
    }

    // A new connection gets the program's settings before its first message
    // that is not a lock or unlock; false (the connection given up, the
    // error set) when it does not take them.
    bool giveSettingsAgain() {
        if (given.empty())
            return true;
        std::string list;
        for (const auto& variable : given)
            list += (list.empty() ? "" : " ") + variable.name + "=" + variable.value;
        const auto message = tovelink::remote::sequenceMessage(given);
        const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kReplyTimeout);
        std::vector<uint8_t> reply;
        uint32_t replyLength = 0;
        std::string why;
        if (message.size() > netlace::kMostFrameBytes)
            why = "they take more than a message";
        else if (!netlace::sendFrame(*connection, message.data(), message.size(), timeout))
            why = "they could not be sent";
        else if (netlace::receiveFrame(*connection, reply, replyLength, timeout) != netlace::Received::Frame)
            why = "no reply came";
        else if (!tovelink::remote::Reply(message.data(), message.size(), reply.data(), reply.size()).succeeded())
            why = "the far side refused them";
        if (why.empty()) {
            trace("netlace: settings given again: " + list + "\n");
            settingsOwed = false;
            return true;
        }
        // A far lock the connection took goes with it: what follows must not
        // run as if still under it.
        connection.reset();
        lockLost = farHolds > 0;
        report(kSettingsLost, "The settings given to " + far.text() +
                                  " went with a lost connection and could not be given to a new one (" + why +
                                  "); nothing was done: " + list);
        return false;
    }

    // The connection is given up; the next message connects afresh, unless
    // the connection held the far lock: the program is told it lost it.
    void lost(const std::string& why) {
        connection.reset();
        if (farHolds > 0) {
            lockLost = true;
            report(kLockLost, "Connection to " + far.text() + " lost while holding the far lock: " + why);
            return;
        }
        report(kConnectionLost, "Connection to " + far.text() + " lost: " + why);
    }

    // Naming the far host it works with already changes nothing.  Another
    // one is refused while the program holds the far lock (or counts holds
    // of one lost): the lock stays with the connection, as the program
    // believes, until it unlocks.
    int setFarHost(int a, int b, int c, int d) {
        for (int octet : {a, b, c, d}) {
            if (octet < 0 || octet > 255) {
                report(kBadAddress, "Bad far host address " + std::to_string(a) + "." + std::to_string(b) + "." +
                                        std::to_string(c) + "." + std::to_string(d));
                return 1;
            }
        }
        const uint32_t address = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
                                 static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
        if (address == far.address)
            return 0;
        if (farHolds > 0) {
            report(kFarLockHeld, "The far lock of " + far.text() +
                                     " is held; unlock it before naming another far host (" +
                                     platform::Ipv4Endpoint::addressText(address) + ")");
            return 1;
        }
        far.address = address;
        dropConnection();
        trace("netlace: far host " + far.text() + "\n");
        return 0;
    }
};

// The reply handed to tovelink, valid until the next message of the thread.
thread_local std::vector<unsigned short> tReply;

}  // namespace

SPIFNS_PLUGIN_STATE(Netlace, netlacePlugin)
// The variable table is the carrier's rows of the table of REMOTE names: the
// far host (first, and kept here) and the adapter settings the far side
// keeps per peer.  tovel_open forwards these and tovelink's own variables
// only; it names any other setting of the options (error 13), which belongs
// in the far host's netlaced --options.
SPIFNS_COMMON_EXPORTS(netlacePlugin, tovelink::remote::kCarrierVariables)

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
