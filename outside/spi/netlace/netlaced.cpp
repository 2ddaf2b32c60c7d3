// netlaced: the far side of transport "REMOTE".  It opens its own tovelink
// with the options it is given and performs the messages that netlace sends
// from other hosts (tovel_remote_cmd), one thread per connection, so that a
// lock one connection takes is held by that connection alone and is given
// back when it ends.
//
// Each peer keeps the adapter settings it set (SPIMUL, SPICLOCK, ...) or its
// operations changed (a slower clock): before each of its operations, under
// the lock, the transport gets that peer's settings (those it has none of as
// netlaced opened them, or the transport's defaults), so no peer moves
// another's accesses to another chip or clock.  An operation that cannot
// run under the lock, or whose settings the transport does not take, is not
// run, and its peer is told so.  Settings that would change every peer's
// chip and lock (SIMCHIP, SPIPORT) or name a file here are refused.  Which
// name is which is the table of REMOTE names' (tovelink/remotewire.h).
// tovelink's own variables (test flags, trace switches) that a peer sets are
// its thread's, so they too reach its own operations only.
//
// Connections are bounded (by default by the descriptors the process may
// hold); one beyond the bound is closed unanswered and logged, one that holds
// no lock goes after a time without messages, and a refused accept (out of
// descriptors) is retried after a pause, never at once.  What peers can
// repeat at will (connections, their ends, refusals, frames too long) is
// logged at most once a second for each kind, with its count.
//
// A peer that greets (netlace of this build does, on each new connection;
// frame.h) is sent signs of life while its message waits for the lock or is
// performed, so that it tells a netlaced that waits from one that went
// silent, and what the transport said of a message that ran and failed.
//
// It listens on the loopback address unless told otherwise and serves only
// peers on the loopback network or named with --allow; any other connection
// is closed unanswered, and logged.  A peer never names files on this host:
// the trace file is --trace's.
#include "frame.h"
#include "peers.h"

#include "tovelink/options.h"
#include "tovelink/remotewire.h"
#include "tovelink/tovelink.h"

#include "platform/errorcapture.h"
#include "platform/localsocket.h"  // waitReadable
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/tcpsocket.h"
#include "platform/version.h"
#include "zyk/product.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 200ms;
constexpr auto kTransferTimeout = 10s;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr long kDefaultIdleSeconds = 600;
// Descriptors kept for the transport itself (its plug-in, lock files, the
// simulator's socket, a trace file); each connection takes two (its socket
// and its thread's lock file).
constexpr uint64_t kReservedDescriptors = 32;
constexpr uint64_t kMostConnections = 1000;
// The pause after a refused accept: doubled while refusals go on.
constexpr auto kFirstBackOff = 50ms;
constexpr auto kLongestBackOff = 1000ms;

const char* const kUsage =
    "usage: netlaced [--options \"OPTIONS\"] [--listen ADDRESS] [--port PORT] [--allow ADDRESS]... [--trace FILE]\n"
    "                [--connections N] [--idle SECONDS]\n";

void usage(FILE* to) {
    std::fputs(kUsage, to);
    std::fprintf(
        to,
        "  Performs tovelink's remote messages (transport REMOTE on other hosts) on its own tovelink.\n"
        "  --options \"OPTIONS\"  tovel_open's options of the transport here (SPITRANS=...)\n"
        "  --listen ADDRESS     the address to listen on (default 127.0.0.1)\n"
        "  --port PORT          the TCP port (default %u; 0 picks one)\n"
        "  --allow ADDRESS      serve this peer too (peers on 127.0.0.0/8 always)\n"
        "  --trace FILE         tovelink's trace file (SPIDEBUG_FILE)\n"
        "  --connections N      serve at most N connections at once (default: as the descriptor limit allows)\n"
        "  --idle SECONDS       close a connection that holds no lock after SECONDS without a message\n"
        "                       (default %ld; 0 never)\n",
        netlace::kDefaultPort, kDefaultIdleSeconds);
}

std::mutex gLogMutex;
// Where netlaced's own lines go: standard error, or where it went before
// the transport's output was taken over (TransportOutput).
FILE* gLog = stderr;

void logLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(gLogMutex);
    std::fprintf(gLog, "netlaced: %s\n", text);
    std::fflush(gLog);
}

// Lines that a peer can make netlaced write as fast as it connects or sends
// (its connection and its end, a refused connection or setting) are
// logged at most once a second for each kind: a peer in a loop would
// otherwise fill the log as fast as it goes.  The first is logged at once;
// those that follow within the second are counted and told with the latest
// of them, "(N connected since the last line)".  Safe on every thread.
class ThrottledLog {
public:
    // `counted` names what a line tells of: "refused", "connected", ...
    explicit ThrottledLog(const char* counted) : counted_(counted) {}

    void add(std::string line) {
        std::lock_guard<std::mutex> hold(mutex_);
        latest_ = std::move(line);
        ++pending_;
        logPending(false);
    }
    // Logs the lines counted, once a second has gone since the last line,
    // or `now` however recent it is: when netlaced stops, nobody would tell
    // of those of its last second.
    void flush(bool now) {
        std::lock_guard<std::mutex> hold(mutex_);
        logPending(now);
    }

private:
    void logPending(bool now) {
        const auto time = std::chrono::steady_clock::now();
        if (pending_ == 0 || (!now && logged_ && time - last_ < kLeast))
            return;
        if (pending_ == 1)
            logLine("%s", latest_.c_str());
        else
            logLine("%s (%llu %s since the last line)", latest_.c_str(), static_cast<unsigned long long>(pending_),
                    counted_);
        pending_ = 0;
        logged_ = true;
        last_ = time;
    }

    static constexpr auto kLeast = std::chrono::seconds(1);
    const char* const counted_;
    std::mutex mutex_;
    std::string latest_;
    uint64_t pending_ = 0;  // lines not logged yet, the latest included
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Every kind of line a peer can repeat at will.
struct PeerLogs {
    ThrottledLog connected{"connected"};
    ThrottledLog disconnected{"disconnected"};
    ThrottledLog refusedConnections{"refused"};
    ThrottledLog refusedSettings{"refused"};
    ThrottledLog notRun{"not run"};
    ThrottledLog failedLocks{"failed"};
    ThrottledLog tooLong{"closed"};
    // What the transport writes to standard error while it performs a
    // peer's operations (tovelink's "Reset MMU_FLASH_BANK_SELECT" for every
    // chip a broadcast stops, a plug-in's texts, a trace a peer switched on).
    ThrottledLog transportOutput{"written"};

    // Logs what was counted, once a second has gone since a kind's last
    // line, or now.
    void flush(bool now) {
        for (ThrottledLog* log : {&connected, &disconnected, &refusedConnections, &refusedSettings, &notRun,
                                  &failedLocks, &tooLong, &transportOutput})
            log->flush(now);
    }
};

PeerLogs gPeerLogs;

// While peers are served, what anything in netlaced but netlaced itself
// writes to standard error is read on a thread of its own and logged by the
// once-a-second rule: a peer's operations make the transport write there as
// often as the peer asks.  netlaced's own lines go where standard error went.
class TransportOutput {
public:
    TransportOutput() {
        std::string error;
        capture_ = platform::ErrorCapture::start(&error);
        if (!capture_) {
            logLine("the transport's standard error stays as it is (%s)", error.c_str());
            return;
        }
        {
            std::lock_guard<std::mutex> hold(gLogMutex);
            gLog = capture_->original();
        }
        relay_ = std::thread([this] { relay(); });
    }
    // Standard error is given back, and what came before is logged.
    ~TransportOutput() {
        if (!capture_)
            return;
        capture_->giveBack();
        ending_ = true;
        relay_.join();
        std::lock_guard<std::mutex> hold(gLogMutex);
        std::fflush(gLog);
        gLog = stderr;
    }
    TransportOutput(const TransportOutput&) = delete;
    TransportOutput& operator=(const TransportOutput&) = delete;

private:
    void relay() {
        for (;;) {
            // Once ending, nothing more comes: what is left is taken whole.
            const bool last = ending_;
            if (!last)
                platform::waitReadable({capture_->descriptor()}, kPoll);
            for (const std::string& line : capture_->take(last))
                gPeerLogs.transportOutput.add("the transport wrote: " + line);
            if (last)
                return;
        }
    }

    std::unique_ptr<platform::ErrorCapture> capture_;
    std::atomic<bool> ending_{false};
    std::thread relay_;
};

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using Settings = std::map<std::string, std::string>;  // upper-case name -> value
// A setting netlaced gives the transport: a text, or none for the
// transport's default (tovelink gives the default of the plug-in's table
// for a setting without a value).
using Value = std::optional<std::string>;

// The adapter settings in force on the transport and whose they are.  Used
// only under tovelink's lock, which excludes the other connections' threads.
//
// A setting is in force as last set or read, or unknown: the transport may
// hold a value nobody can read back (pinlace never tells SPIMUL), so
// whatever leaves a setting in doubt makes it unknown, and the next
// operation gives its value again.  Skipping a value that only seemed to be
// in force would send one peer's operations to another peer's chip.
class PeerSettings {
public:
    // netlaced's own settings, what a peer without a setting of its own
    // works with: as netlaced's options name them (or, as tovel_open takes
    // them, the environment), an empty value too; else as the transport
    // tells them once open, before any peer changes them; else the
    // transport's default, which is not known to be in force yet.
    void open(const char* options) {
        for (const char* name : tovelink::remote::kAdapterPerPeer) {
            std::string value;
            const bool named = tovelink::findOptionOrEnvironment(options, name, value);
            if (!named)
                value = tovel_getvar(name);
            if (named || !value.empty())
                inForce_[name] = opened_[name] = value;
            else
                opened_[name] = std::nullopt;
        }
    }

    // Before an operation of a peer: the transport gets the peer's own
    // settings, and netlaced's where the peer set none, each one that is not
    // known to be in force already.  False when the transport does not take
    // one (`refused` names it): the operation must not run, since it would
    // run with another peer's setting.
    bool enter(const Settings& own, std::string& refused) {
        for (const char* name : tovelink::remote::kAdapterPerPeer) {
            const auto mine = own.find(name);
            const Value value = mine != own.end() ? Value(mine->second) : opened_[name];
            const auto now = inForce_.find(name);
            if (now != inForce_.end() && now->second == value)
                continue;
            // A setting the transport refused may have been taken in part
            // (pinlace keeps a position the adapter did not take).
            if (tovel_setvar(name, value ? value->c_str() : nullptr) != 0) {
                inForce_.erase(name);
                refused = std::string(name) + "=" + (value ? *value : "(the transport's default)");
                return false;
            }
            inForce_[name] = value;
        }
        return true;
    }

    // After an operation of the peer in force: what it set (`setting`) is
    // the peer's own when the operation succeeded, and unknown when it did
    // not (any of it may have been taken before the failure); what the
    // operation changed on its way (a slower clock after "SPISLOW",
    // "SPISLOWER" or failed transfers) becomes the peer's own.
    void leave(Settings& own, const std::vector<tovelink::remote::SequenceItem>& setting, bool ok) {
        for (const auto& variable : setting) {
            if (!tovelink::remote::hasRole(variable.name, tovelink::remote::NameRole::AdapterPerPeer))
                continue;
            const std::string name = upper(variable.name);
            if (ok)
                own[name] = *(inForce_[name] = variable.value);
            else
                inForce_.erase(name);
        }
        for (auto& [name, value] : inForce_) {
            const std::string now = tovel_getvar(name.c_str());
            if (!now.empty() && now != value)
                own[name] = *(value = now);
        }
    }

private:
    std::map<std::string, Value> opened_;
    std::map<std::string, Value> inForce_;  // as last set or read; a setting in doubt is missing
};

PeerSettings gSettings;

// The signs of life of a peer that greeted: while one of its messages is
// being performed (busy), one every `every`, from a thread of their own.
// A sign goes only while busy, so none comes between a message's failure
// and its reply, nor after the reply.
class SignsOfLife {
public:
    SignsOfLife(platform::TcpStream& stream, std::chrono::milliseconds every)
        : stream_(stream), every_(every), thread_([this] { run(); }) {}
    ~SignsOfLife() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SignsOfLife(const SignsOfLife&) = delete;
    SignsOfLife& operator=(const SignsOfLife&) = delete;

    void busy() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            busy_ = true;
        }
        changed_.notify_all();
    }
    // Returns once no sign is on its way.
    void done() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            changed_.wait(hold, [&] { return busy_ || ending_; });
            auto next = std::chrono::steady_clock::now() + every_;
            while (!changed_.wait_until(hold, next, [&] { return !busy_ || ending_; })) {
                // Sent while holding the mutex: done() waits until it is out.
                netlace::sendAlive(stream_, kTransferTimeout);
                next += every_;
            }
            if (ending_)
                return;
        }
    }

    platform::TcpStream& stream_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// One peer's connection, served on a thread of its own.
struct Connection {
    std::unique_ptr<platform::TcpStream> stream;
    std::atomic<bool> done{false};
    std::thread thread;
};

// The reply to a message of which nothing was done.
std::vector<uint8_t> notRun() {
    return {std::begin(tovelink::remote::kNotRunReply), std::end(tovelink::remote::kNotRunReply)};
}

// What the calling thread's last failure said, for the log: its own, never
// another connection's (tovelink's error state is the whole process's, and
// a failure on another thread replaces it at any moment).
std::string failureText() {
    const char* text = nullptr;
    tovel_get_thread_error(nullptr, &text);
    return text ? text : "";
}

// Performs a message on tovelink's far side: the reply, and what the
// transport said of it when it ran and failed with an error (nothing when it
// succeeded, or failed saying nothing).
std::vector<uint8_t> performHere(const std::vector<uint8_t>& message, std::optional<netlace::FarFailure>& failure) {
    tovel_clear_last_error();
    const unsigned short* reply = nullptr;
    int replyLength = 0;
    tovel_remote_cmd(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), &reply,
                     &replyLength);
    const tovelink::remote::Reply read(message.data(), message.size(), reply, static_cast<size_t>(replyLength));
    unsigned short address = 0;
    const char* text = nullptr;
    const int code = tovel_get_thread_error(&address, &text);
    if (read.outcome() == tovelink::remote::Outcome::Ran && !read.succeeded() && code != 0)
        failure = netlace::FarFailure{code, address, text ? text : ""};
    return netlace::fitReply(message.data(), message.size(), reinterpret_cast<const uint8_t*>(reply),
                             static_cast<size_t>(replyLength));
}

// Performs one message of a peer, under the transport's lock with the peer's
// settings; the reply to send.  A message that cannot run under the lock
// is not run at all: without it another peer's operation may run meanwhile,
// and either would run with the other's settings, on the other's chip.
std::vector<uint8_t> perform(const std::vector<uint8_t>& message, Settings& own, const std::string& from,
                             std::optional<netlace::FarFailure>& failure) {
    const auto setting = tovelink::remote::settingsOf(message.data(), message.size());
    for (const auto& variable : setting) {
        if (const char* why = tovelink::remote::refusal(variable.name)) {
            gPeerLogs.refusedSettings.add(from + " may not set " + variable.name + " (" + why + "); refused");
            return notRun();
        }
    }
    if (tovel_lock(-1) != 1) {
        gPeerLogs.notRun.add("the transport's lock could not be taken for an operation of " + from + " (" +
                             failureText() + "); not run");
        return notRun();
    }
    std::string refused;
    if (!gSettings.enter(own, refused)) {
        gPeerLogs.notRun.add("the transport did not take " + refused + " ahead of an operation of " + from + " (" +
                             failureText() + "); not run");
        tovel_unlock();
        return notRun();
    }
    const std::vector<uint8_t> reply = performHere(message, failure);
    gSettings.leave(own, setting,
                    tovelink::remote::Reply(message.data(), message.size(), reply.data(), reply.size()).succeeded());
    tovel_unlock();
    return reply;
}

void serve(Connection& connection, const std::atomic<bool>& stop, std::chrono::seconds idle) {
    platform::TcpStream& stream = *connection.stream;
    const std::string peer = stream.peer().text();
    gPeerLogs.connected.add(peer + " connected");
    int holds = 0;  // holds of the far lock this connection took
    Settings own;  // the adapter settings this peer chose
    std::unique_ptr<SignsOfLife> alive;  // once the peer greeted
    std::vector<uint8_t> message;
    auto lastMessage = std::chrono::steady_clock::now();
    while (!stop) {
        if (!platform::waitReadable({stream.descriptor()}, kPoll)[0]) {
            // A connection that holds the lock keeps it however long it waits.
            if (holds == 0 && idle.count() > 0 && std::chrono::steady_clock::now() - lastMessage >= idle) {
                logLine("%s sent nothing for %lld s; connection closed", peer.c_str(),
                        static_cast<long long>(idle.count()));
                break;
            }
            continue;
        }
        lastMessage = std::chrono::steady_clock::now();
        uint32_t length = 0;
        const auto received = netlace::receiveFrame(stream, message, length, kTransferTimeout);
        if (received == netlace::Received::TooLong) {
            gPeerLogs.tooLong.add(peer + " sent a frame of " + std::to_string(length) + " bytes (more than " +
                                  std::to_string(netlace::kMostFrameBytes) + "); connection closed");
            break;
        }
        if (received == netlace::Received::Closed)
            break;
        const bool tagged = message.size() >= 4;
        const bool lock = tagged && std::memcmp(message.data(), "lock", 4) == 0;
        const bool unlock = tagged && std::memcmp(message.data(), "unlk", 4) == 0;
        std::vector<uint8_t> reply;
        std::optional<netlace::FarFailure> failure;
        if (const auto silence = netlace::greetingOf(message.data(), message.size())) {
            if (!alive)
                alive = std::make_unique<SignsOfLife>(stream, netlace::signsOfLifeEvery(*silence));
            reply = netlace::greetingAnswer();
        } else {
            if (alive)
                alive->busy();
            if (lock || unlock) {
                reply = performHere(message, failure);
                if (lock &&
                    tovelink::remote::Reply(message.data(), message.size(), reply.data(), reply.size()).succeeded())
                    ++holds;
                else if (unlock && holds > 0)
                    --holds;
                if (lock && failure)
                    gPeerLogs.failedLocks.add("the transport's lock could not be taken for " + peer + " (" +
                                              failure->text + ")");
            } else {
                reply = perform(message, own, peer, failure);
            }
            if (alive)
                alive->done();
        }
        if (alive && failure && !netlace::sendFailure(stream, *failure, kTransferTimeout))
            break;
        if (!netlace::sendFrame(stream, reply.data(), reply.size(), kTransferTimeout))
            break;
    }
    alive.reset();
    // The lock goes with the connection that took it.
    for (; holds > 0; --holds)
        tovel_unlock();
    // Closed at once, not when the connection is reaped: a peer must see the
    // end before it sends its next message into a connection nobody reads.
    connection.stream.reset();
    gPeerLogs.disconnected.add(peer + " disconnected");
    connection.done = true;
}

struct Options {
    std::string transport;
    platform::Ipv4Endpoint listen{kLoopback, netlace::kDefaultPort};
    std::set<uint32_t> allowed;
    std::string trace;
    uint64_t connections = 0;  // 0: as the descriptor limit allows
    long idleSeconds = kDefaultIdleSeconds;
};

// Reads a whole decimal number from `lowest` up.
bool number(const std::string& text, long lowest, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= lowest;
}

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
                                arg == "--trace" || arg == "--connections" || arg == "--idle";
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
        } else if (arg == "--connections" || arg == "--idle") {
            long n = 0;
            if (!number(value, arg == "--idle" ? 0 : 1, n) || (arg == "--connections" && n > long(kMostConnections))) {
                std::fprintf(stderr, "netlaced: bad %s \"%s\"\n",
                             arg == "--idle" ? "idle time" : "number of connections", value.c_str());
                status = 2;
                return false;
            }
            if (arg == "--idle")
                options.idleSeconds = n;
            else
                options.connections = static_cast<uint64_t>(n);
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

    // The port first: a netlaced that cannot listen (another one serves the
    // port) ends before its transport opens, so it starts nothing, no
    // simulated chip among it, and touches no chip.
    std::string error;
    auto listener = platform::TcpListener::listen(options.listen, &error);
    if (!listener) {
        std::fprintf(stderr, "netlaced: cannot listen: %s\n", error.c_str());
        return 1;
    }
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
    gSettings.open(options.transport.c_str());
    std::atomic<bool> stop{false};
    platform::stopOnTerminationSignals(&stop);
    std::printf("netlaced: listening on %s for tovelink messages (transport %s)\n", listener->endpoint().text().c_str(),
                tovel_getvar("SPITRANS"));
    std::fflush(stdout);

    // Beyond this many connections the process would run out of descriptors
    // (and could then take nobody's connection).
    uint64_t most = options.connections;
    if (most == 0) {
        const uint64_t limit = platform::descriptorLimit();
        most = limit > kReservedDescriptors + 2 ? (limit - kReservedDescriptors) / 2 : 1;
        most = std::min(most, kMostConnections);
    }
    const std::chrono::seconds idle(options.idleSeconds);
    logLine("serving at most %llu connections at once", static_cast<unsigned long long>(most));
    auto transportOutput = std::make_unique<TransportOutput>();

    std::list<Connection> connections;
    auto backOff = 0ms;
    while (!stop) {
        if (backOff.count() > 0)
            std::this_thread::sleep_for(backOff);
        if (platform::waitReadable({listener->descriptor()}, kPoll)[0]) {
            for (;;) {
                std::string error;
                auto stream = listener->accept(&error);
                if (!stream) {
                    // Refused (out of descriptors, say): the connection stays
                    // waiting, and the listener stays readable; wait before
                    // asking again instead of spinning.
                    if (error.empty()) {
                        backOff = 0ms;
                    } else {
                        if (backOff.count() == 0)
                            logLine("%s; taking no connection for a while", error.c_str());
                        backOff = backOff.count() == 0 ? kFirstBackOff : std::min(backOff * 2, kLongestBackOff);
                    }
                    break;
                }
                backOff = 0ms;
                const platform::Ipv4Endpoint peer = stream->peer();
                if (!peer.loopback() && options.allowed.count(peer.address) == 0) {
                    gPeerLogs.refusedConnections.add("refused a connection from " + peer.text());
                    continue;
                }
                const auto open = static_cast<uint64_t>(
                    std::count_if(connections.begin(), connections.end(), [](Connection& c) { return !c.done; }));
                if (open >= most) {
                    gPeerLogs.refusedConnections.add("refused a connection from " + peer.text() + ": " +
                                                     std::to_string(open) + " connections already (the most)");
                    continue;
                }
                Connection& connection = connections.emplace_back();
                connection.stream = std::move(stream);
                connection.thread = std::thread([&connection, &stop, idle] { serve(connection, stop, idle); });
            }
        }
        gPeerLogs.flush(false);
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
    // What the last second counted, the ends of the connections just closed
    // among it, is told before netlaced ends.
    transportOutput.reset();
    gPeerLogs.flush(true);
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
