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
//
// A far host that gives no sign of life fails the message within the reply
// time ($NETLACE_REPLY_SECONDS, 60 until set), naming it, and the connection
// is dropped as any lost one is.  A far side of this build is asked for its
// signs of life on each new connection (frame.h): it sends them while it
// waits for its lock or performs the message, so a lock waits as long as
// another program holds the far lock, and anything else as long as it takes
// there; with it comes what its tovelink said of a message that failed,
// which becomes this call's error (never one of code 0: a failure that
// names no code is TOVEL_ERR_FAR_FAILED).  One of an older build sends
// none: its replies are awaited the reply time (a lock's own wait more).
// Whether the far host is at a message that waits (it gave a sign of life
// lately) is told to any thread that asks, without waiting for the message
// (spifns_far_host_heard): a far host that waits for its chip is no far
// host that went silent.
#include "tovelink/remotewire.h"
#include "tovelink/spiplugin.h"
#include "tovelink/tovelink.h"

#include "frame.h"
#include "peers.h"

#include "platform/localsocket.h"  // waitReadable
#include "platform/process.h"
#include "platform/tcpsocket.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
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

using std::chrono::milliseconds;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// The far host gives a sign of life within this time, or it does not answer.
constexpr auto kReplyTimeout = std::chrono::seconds(60);

// A whole number from the environment, from 1 to `most`, or `otherwise`.
long fromEnvironment(const char* name, long most, long otherwise) {
    const char* text = std::getenv(name);
    if (text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value > 0 && value <= most)
            return value;
    }
    return otherwise;
}

uint16_t farPort() { return static_cast<uint16_t>(fromEnvironment("NETLACE_PORT", 0xFFFF, netlace::kDefaultPort)); }

milliseconds replyTime() {
    constexpr long kMostSeconds = 24 * 3600;
    return std::chrono::seconds(fromEnvironment("NETLACE_REPLY_SECONDS", kMostSeconds, kReplyTimeout.count()));
}

// "60 s", "2500 ms".
std::string duration(milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s" : std::to_string(time.count()) + " ms";
}

// The code of a call that the far side's failure fails: the far side's own,
// or, when it names none (0 reads as no error at all), tovelink's code for
// a far side that says it failed without a code of its own.
int failureCode(const netlace::FarFailure& failure) { return failure.code != 0 ? failure.code : TOVEL_ERR_FAR_FAILED; }

// Held while the kept settings change, and only then (a leaf): quiesced
// across fork (platform/process.h), so that a child forked meanwhile has them
// whole to give its own connection.
std::mutex& givenChanging() {
    static std::mutex& lock = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return lock;
}

// Held while the connection's descriptor is made or closed, and only then
// (a leaf): quiesced across fork, so that a child forked at any moment finds
// every descriptor it holds of its parent's connection (Netlace::descriptor).
std::mutex& descriptorChanging() {
    static std::mutex& lock = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return lock;
}

struct Netlace : spiplugin::Common {
    Netlace() : Common(kNoError) {}

    platform::Ipv4Endpoint far{kLoopback, netlace::kDefaultPort};
    std::unique_ptr<platform::TcpStream> connection;
    // The connection's descriptor, from the moment it is made until it is
    // closed (-1: none); changed only under descriptorChanging().
    int descriptor = -1;
    // The far side sends signs of life and its failures on the connection.
    bool greeted = false;
    milliseconds replyWithin = kReplyTimeout;  // how long a far side may be silent
    int farHolds = 0;  // holds of the far lock the connection took for this process
    bool lockLost = false;  // the connection went while farHolds were held
    // The last close cut the calls short: each fails at once until the
    // plug-in is opened again.  Set under descriptorChanging().
    std::atomic<bool> cut{false};
    // Whether the far side sends signs of life (how often, 0 when it sends
    // none), and when it last sent a frame for the message that waits for
    // its reply, in milliseconds of the steady clock (kNothingHeard, or
    // kNoMessage while none waits): read by spifns_far_host_heard without
    // the mutex.
    static constexpr int64_t kNothingHeard = -1, kNoMessage = -2;
    std::atomic<int64_t> signsEveryMs{0};
    std::atomic<int64_t> heardAtMs{kNoMessage};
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
        (void)descriptorChanging();  // made before any fork can need it
        far = {kLoopback, farPort()};
        replyWithin = replyTime();
        cut = false;
        dropConnection();
        given.clear();
        clearError();
    }
    // Calls that come after it (another thread's, on its way in while the
    // program ended) fail as cut ones do: a new connection would have none
    // of the program's settings.  The state keeps nothing (see
    // tovelink/spiplugin.h).
    void release() {
        dropConnection();
        std::vector<tovelink::remote::SequenceItem>().swap(given);
        std::lock_guard<std::mutex> changing(descriptorChanging());
        cut = true;
    }

    void dropConnection() {
        closeConnection();
        forgetConnection();
    }
    // What the program counts of a connection, gone with it.
    void forgetConnection() {
        greeted = false;
        signsEveryMs = 0;
        settingsOwed = false;
        farHolds = 0;
        lockLost = false;
    }

    void closeConnection() {
        std::lock_guard<std::mutex> changing(descriptorChanging());
        connection.reset();
        descriptor = -1;
    }

    // A child made by fork got a copy of the connection of the process that
    // made it: the two would write to one stream and each could take the
    // other's reply, and while the child keeps its copy open the far side
    // never sees the connection end, nor gives back the far lock it holds
    // for the parent, however long after the parent's death.  The child
    // closes its copy of the descriptor by its number (only that: the
    // parent's connection goes on), busy or not, leaving the connection
    // object untouched (another thread of the parent may have been half-way
    // through a call on it) and let go, never destroyed.  It counts none of
    // the parent's holds (the far lock stays with the parent's connection),
    // and its next message connects afresh as a peer of its own, given the
    // program's settings again as every new connection is; so its lock waits
    // for the parent's.  The descriptor is read without the guard: the
    // forking thread held it across the fork, so it is whole.
    void forkedChild(bool /*busy*/) {
        platform::TcpStream::closeInheritedCopy(descriptor);
        descriptor = -1;
        (void)connection.release();
        forgetConnection();
        // A close of the parent's that was cutting its calls short is not
        // the child's: none of its calls are under way.
        cut = false;
    }

    // The last close while another thread's call waits on the far side (a
    // program that quits while its call waits on a silent far host): the
    // call's connection is shut down, and the call fails at once.
    void interruptCalls() {
        std::lock_guard<std::mutex> changing(descriptorChanging());
        cut = true;
        platform::TcpStream::cutShort(descriptor);
    }

    // A failure, also told to the trace.
    void report(int code, const std::string& text, uint16_t address = 0) {
        fail(code, text, address);
        trace("netlace: " + text + "\n");
    }

    // The reply to one message, or false with the error state set.
    bool exchange(const char* message, int length, std::vector<uint8_t>& reply) {
        if (!message || length < 4 || static_cast<size_t>(length) > netlace::kMostFrameBytes) {
            report(kTooLong, "Message of " + std::to_string(length) + " bytes is not one netlaced takes (4 to 32768)");
            return false;
        }
        const size_t size = static_cast<size_t>(length);
        if (std::memcmp(message, "unlk", 4) == 0)
            return unlock(message, size, reply);
        if (lockLost) {
            // The far side gave the lock back when the connection went:
            // everything but an unlock fails until the program has let go of
            // every hold it counts.
            report(kLockLost,
                   "The far lock was lost with the connection to " + far.text() + "; unlock before the next operation");
            return false;
        }
        if (cut) {
            lost("the program closed it");
            return false;
        }
        if (!connected())
            return false;
        // A lock needs no settings, and must not wait for them: the far side
        // gives settings under its lock, and a lock that only tries must
        // answer at once while another peer holds it.  The settings go ahead
        // of the first message that is not a lock (nor an unlock), which
        // waits for the far lock anyway (and takes it again at once when
        // this connection holds it).
        const auto lockWait = tovelink::remote::lockWait(message, size);
        const bool lock = std::memcmp(message, "lock", 4) == 0;
        if (settingsOwed && !lock && !giveSettingsAgain())
            return false;
        Trip trip = roundTrip(message, size, milliseconds(lockWait ? std::max(*lockWait, 0) : 0), reply);
        if (trip.outcome != Trip::Replied) {
            lost(trip.why);
            return false;
        }
        // Read as tovelink reads it, so that the holds counted here are the
        // holds tovel_lock reported.
        const tovelink::remote::Reply read(message, size, reply.data(), reply.size());
        if (lock && read.succeeded()) {
            ++farHolds;
        } else if (lock && read.outcome() == tovelink::remote::Outcome::CutShort) {
            // The far side may have granted what nobody counts: the
            // connection goes, and whatever it held with it.
            closeConnection();
            lockLost = farHolds > 0;
        } else if (!lock && read.succeeded()) {
            remember(reinterpret_cast<const uint8_t*>(message), size);
        }
        // What the far side said of a message that ran and failed is the
        // call's error (tovelink takes it as any failure of the carrier's;
        // the call fails as its reply says anyway).
        if (trip.failure && read.outcome() == tovelink::remote::Outcome::Ran && !read.succeeded()) {
            report(failureCode(*trip.failure), "Far host " + far.text() + ": " + trip.failure->text,
                   trip.failure->address);
            return false;
        }
        return true;
    }

    // An unlock takes one path: it gives back one of the program's holds
    // over the connection that holds them when the far side answers it
    // there, and otherwise (the lock lost, no connection, one the far side
    // ended, or one that fails on the way) finds the hold gone with the
    // connection.
    bool unlock(const char* message, size_t size, std::vector<uint8_t>& reply) {
        if (lockLost || !connection || ended() ||
            roundTrip(message, size, milliseconds(0), reply).outcome != Trip::Replied)
            return unlockedWithTheConnection(reply);
        if (farHolds > 0)
            --farHolds;
        return true;
    }

    // Between messages a connection has nothing to read: anything there is
    // its end (netlaced closes connections that hold no lock after a while,
    // or restarted).
    bool ended() const { return platform::waitReadable({connection->descriptor()}, std::chrono::milliseconds(0))[0]; }

    // A connection to send over: the one there, or a new one when there is
    // none or the far side ended it (which holds no lock: one that held the
    // far lock is lost).  False with the error set.
    bool connected() {
        if (connection && ended()) {
            if (farHolds > 0) {
                lost("the far side closed it");
                return false;
            }
            closeConnection();
        }
        if (connection)
            return true;
        std::string error;
        auto made = platform::TcpStream::connect(far, kConnectTimeout, &error, &descriptorChanging(), &descriptor);
        if (!made) {
            report(kCannotConnect, "Unable to connect to " + far.text() + ": " + error);
            return false;
        }
        {
            std::lock_guard<std::mutex> changing(descriptorChanging());
            connection = std::move(made);
        }
        // One made while the last close cut the calls short is not waited on.
        if (cut) {
            lost("the program closed it");
            return false;
        }
        greeted = false;
        // The far side is asked for its signs of life and failures first;
        // one of an older build takes the greeting for an unlock of a
        // connection that holds nothing.
        const auto greeting = netlace::greeting(replyWithin);
        std::vector<uint8_t> answer;
        const Trip trip = roundTrip(greeting.data(), greeting.size(), milliseconds(0), answer);
        if (trip.outcome != Trip::Replied) {
            lost(trip.why);
            return false;
        }
        greeted = netlace::greetedBack(answer);
        signsEveryMs = greeted ? netlace::signsOfLifeEvery(replyWithin).count() : 0;
        trace("netlace: connected to " + far.text() + (greeted ? "" : " (a far side that sends no signs of life)") +
              "\n");
        settingsOwed = !given.empty();
        return true;
    }

    static int64_t steadyMs() {
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // A message waits for its reply while this lives: nothing heard of it
    // yet, and nothing heard once it is done.
    struct Awaiting {
        explicit Awaiting(std::atomic<int64_t>& heard) : heard_(heard) { heard_ = kNothingHeard; }
        ~Awaiting() { heard_ = kNoMessage; }
        Awaiting(const Awaiting&) = delete;
        Awaiting& operator=(const Awaiting&) = delete;
        std::atomic<int64_t>& heard_;
    };
    // Whether the far side gave a sign of life for the message that waits
    // within four of its periods (a second at most), so that one held up on
    // a loaded machine still counts: 1 it did, 0 it did not, -1 no message
    // waits on a far side that sends them.
    int farHostHeard() const {
        constexpr int64_t kPeriods = 4;
        const int64_t every = signsEveryMs;
        const int64_t heard = heardAtMs;
        if (every <= 0 || heard == kNoMessage)
            return -1;
        return heard >= 0 && steadyMs() - heard < kPeriods * every ? 1 : 0;
    }

    // How one message fared on the way: why not, when its reply did not
    // come, and what the far side said of its failure, when it did.
    struct Trip {
        enum Outcome { Replied, NotSent, Lost } outcome = Replied;
        std::string why;
        std::optional<netlace::FarFailure> failure;
    };
    // One message out and its reply back.  A far side that greeted back
    // keeps the wait going with its signs of life: the reply is awaited the
    // reply time since the last frame, however long the message takes
    // there.  One of an older build sends none: its reply is awaited the
    // reply time and `longer` (a lock's own wait) in all.
    Trip roundTrip(const void* message, size_t size, milliseconds longer, std::vector<uint8_t>& answer) {
        Trip trip;
        if (!netlace::sendFrame(*connection, message, size, replyWithin)) {
            trip.outcome = Trip::NotSent;
            trip.why = "the message could not be sent";
            return trip;
        }
        trip.outcome = Trip::Lost;
        const Awaiting awaiting(heardAtMs);
        for (milliseconds silence = greeted ? replyWithin : replyWithin + longer;; silence = replyWithin) {
            if (!platform::waitReadable({connection->descriptor()}, silence)[0]) {
                trip.why = far.text() + " does not answer (nothing came for " + duration(silence) + ")";
                return trip;
            }
            uint32_t length = 0;
            const netlace::Received received = netlace::receiveFrame(*connection, answer, length, replyWithin, greeted);
            if (received != netlace::Received::Closed)
                heardAtMs = steadyMs();
            switch (received) {
            case netlace::Received::Frame: trip.outcome = Trip::Replied; return trip;
            case netlace::Received::Alive: break;
            case netlace::Received::Failure: trip.failure = netlace::readFailure(answer); break;
            case netlace::Received::TooLong:
                trip.why = "a reply of " + std::to_string(length) + " bytes is longer than 32768";
                return trip;
            case netlace::Received::Closed: trip.why = "no reply came"; return trip;
            }
        }
    }

    // An unlock whose connection is gone (or never was) is done: the far
    // side gave back every hold of a connection when it went.  It gives back
    // one of the program's own holds as every unlock does; once the program
    // holds none it goes on over a new connection, until then its holds are
    // lost ones.
    bool unlockedWithTheConnection(std::vector<uint8_t>& reply) {
        closeConnection();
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
        std::vector<uint8_t> answer;
        std::string why;
        if (message.size() > netlace::kMostFrameBytes) {
            why = "they take more than a message";
        } else {
            const Trip trip = roundTrip(message.data(), message.size(), milliseconds(0), answer);
            if (trip.outcome == Trip::NotSent)
                why = "they could not be sent";
            else if (trip.outcome != Trip::Replied)
                why = trip.why;
            else if (!tovelink::remote::Reply(message.data(), message.size(), answer.data(), answer.size()).succeeded())
                why = "the far side refused them" + (trip.failure ? ": " + trip.failure->text : std::string());
        }
        if (why.empty()) {
            trace("netlace: settings given again: " + list + "\n");
            settingsOwed = false;
            return true;
        }
        // A far lock the connection took goes with it: what follows must not
        // run as if still under it.
        closeConnection();
        lockLost = farHolds > 0;
        report(kSettingsLost, "The settings given to " + far.text() +
                                  " went with a lost connection and could not be given to a new one (" + why +
                                  "); nothing was done: " + list);
        return false;
    }

    // The connection is given up; the next message connects afresh, unless
    // the connection held the far lock: the program is told it lost it.
    void lost(const std::string& why) {
        closeConnection();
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

// Whether the far host is at a message of this process that waits for its
// reply: asked from any thread while another's message waits, so without
// the plug-in's mutex, which that message holds.
SPIFNS_EXPORT int spifns_far_host_heard(void) { return netlacePlugin().farHostHeard(); }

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
