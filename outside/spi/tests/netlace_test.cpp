// Transport "REMOTE": netlace's frames on the wire against a far side of the
// test's own, then tovelink in two processes against netlaced over loopback.
#include "frame.h"
#include "malformedsequences.h"
#include "plugin.h"

#include "tovelink/remotewire.h"
#include "tovelink/tovelink.h"

#include "platform/filelock.h"
#include "platform/localsocket.h"
#include "platform/paths.h"
#include "platform/tcpsocket.h"
#include "testsupport/background.h"
#include "testsupport/forkedchild.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using simlacetest::ScopedEnv;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

constexpr uint32_t kLoopback = 0x7F000001;

Bytes frame(const std::string& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    Bytes bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The items of a "sequ" message, and the message, as every side writes one.
using tovelink::remote::SequenceItem;
SequenceItem setting(const std::string& name, const std::string& value) { return SequenceItem::setting(name, value); }
SequenceItem writing(uint16_t address, uint16_t value) { return SequenceItem::write(address, {value}); }
SequenceItem reading(uint16_t address) { return SequenceItem::read(address, 1); }
Bytes sequence(const std::vector<SequenceItem>& items) { return tovelink::remote::sequenceMessage(items); }
Bytes frame(const Bytes& payload) { return frame(std::string(payload.begin(), payload.end())); }

// A far side of the test's own: records every frame that comes and answers
// each with the next reply of its script (raw bytes, header included).  An
// empty reply in the script closes the connection after the reply before it,
// as netlaced closes a quiet one.  It is of an older build: it answers a new
// connection's greeting as the unlock it takes it for (outside the script,
// and unrecorded), and sends no signs of life.
class FakeFarSide {
public:
    explicit FakeFarSide(std::vector<Bytes> replies) : replies_(std::move(replies)) {
        listener_ = platform::TcpListener::listen({kLoopback, 0});
        EXPECT_TRUE(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeFarSide() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return listener_->endpoint().port; }
    Bytes received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }
    int closed() const { return closed_; }

private:
    void serve() {
        std::unique_ptr<platform::TcpStream> peer;
        size_t next = 0;
        while (!stop_) {
            if (!peer) {
                if (platform::waitReadable({listener_->descriptor()}, 10ms)[0])
                    peer = listener_->accept();
                continue;
            }
            if (!platform::waitReadable({peer->descriptor()}, 10ms)[0])
                continue;
            uint8_t header[4];
            if (!peer->receiveAll(header, 4, 1000ms)) {
                peer.reset();
                continue;
            }
            const uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
            Bytes payload(length);
            peer->receiveAll(payload.data(), length, 1000ms);
            if (netlace::greetingOf(payload.data(), payload.size())) {
                const Bytes unlocked = frame(std::string("\0\0", 2));
                peer->sendAll(unlocked.data(), unlocked.size(), 1000ms);
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(mutex_);
                received_.insert(received_.end(), header, header + 4);
                received_.insert(received_.end(), payload.begin(), payload.end());
            }
            if (next < replies_.size()) {
                peer->sendAll(replies_[next].data(), replies_[next].size(), 1000ms);
                ++next;
            }
            if (next < replies_.size() && replies_[next].empty()) {
                ++next;
                peer.reset();
                ++closed_;
            }
        }
    }

    std::vector<Bytes> replies_;
    std::unique_ptr<platform::TcpListener> listener_;
    std::mutex mutex_;
    Bytes received_;
    std::atomic<int> closed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(NetlaceWire, MessagesAndRepliesTravelWithTheirLength) {
    FakeFarSide far({frame(std::string("\0\0", 2)), frame(std::string("\0\0\x34\x12", 4)),
                     frame(std::string("\x01\0", 2)), frame(std::string("\0\0", 2))});
    ScopedEnv port("NETLACE_PORT", std::to_string(far.port()).c_str());
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    EXPECT_EQ(tovel_setvar("SPIMUL", "3"), 0);
    unsigned short word = 0;
    EXPECT_EQ(tovel_read(0x0040, &word), 0);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(tovel_lock(500), 1);
    tovel_unlock();
    tovel_close();
    EXPECT_EQ(far.received(), frame(sequence({setting("SPIMUL", "3")})) + frame(sequence({reading(0x0040)})) +
                                  frame(std::string("lock\xf4\x01\x00\x00", 8)) + frame("unlk"));
}

// A query the far side answers with a failure and no value reads as the
// query failing, not as a value of 0: with error 15 when the reply says the
// far side did not run it (netlace hands the three bytes on as they came).
TEST(NetlaceWire, AQueryTheFarSideFailedOrDidNotRunReadsAsItsFailure) {
    struct Case {
        const char* what;
        Bytes reply;
        int error;  // after the queries
    };
    for (const Case& c : {Case{"failed", frame(std::string("\x01\0", 2)), 0},
                          Case{"not run", frame(std::string("\x01\0\0", 3)), TOVEL_ERR_NOT_RUN}}) {
        SCOPED_TRACE(c.what);
        FakeFarSide far({c.reply, c.reply, c.reply});
        ScopedEnv port("NETLACE_PORT", std::to_string(far.port()).c_str());
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        tovel_clear_last_error();
        EXPECT_EQ(tovel_get_core_type(), 0);
        EXPECT_EQ(tovel_get_proc_type(), 3);
        EXPECT_EQ(tovel_vek_stopped(), -1);
        EXPECT_EQ(tovel_get_last_error(nullptr, nullptr), c.error);
        tovel_close();
    }
}

TEST(NetlaceWire, OversizeFramesAreRefusedBothWays) {
    // A reply longer than any message buffer ends the connection.
    Bytes huge{0x40, 0x9C, 0, 0};  // 40000
    FakeFarSide far({huge});
    ScopedEnv port("NETLACE_PORT", std::to_string(far.port()).c_str());
    simlacetest::Plugin plugin("netlace.so");
    ASSERT_EQ(plugin.init(), 0);
    auto remote = plugin.get<spifns_remote_cmd_t>("spifns_remote_cmd");
    const unsigned short* reply = nullptr;
    int length = 0;
    EXPECT_EQ(remote("gtct", 4, &reply, &length), 1);
    std::string text;
    EXPECT_EQ(plugin.lastError(nullptr, &text), 1026);
    EXPECT_EQ(text, "Connection to 127.0.0.1:" + std::to_string(far.port()) +
                        " lost: a reply of 40000 bytes is longer than 32768");
    // A message longer than a buffer is never sent.
    const std::string message(32769, 'x');
    EXPECT_EQ(remote(message.data(), static_cast<int>(message.size()), &reply, &length), 1);
    EXPECT_EQ(plugin.lastError(), 1027);
    plugin.close();
}

TEST(NetlaceWire, AConnectionLostWhileHoldingTheFarLockIsALostLock) {
    // The lock is granted; the next reply is longer than a frame, which ends
    // the connection and with it the far lock.
    FakeFarSide far({frame(std::string("\x01\0", 2)), Bytes{0x40, 0x9C, 0, 0}, frame(std::string("\0\0\x34\x12", 4))});
    ScopedEnv port("NETLACE_PORT", std::to_string(far.port()).c_str());
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    const std::string at = "127.0.0.1:" + std::to_string(far.port());
    ASSERT_EQ(tovel_lock(-1), 1);
    unsigned short word = 0;
    const char* text = nullptr;
    EXPECT_EQ(tovel_read(0x0040, &word), 1);
    EXPECT_EQ(tovel_get_last_error(nullptr, &text), 1029);
    EXPECT_EQ(std::string(text),
              "Connection to " + at + " lost while holding the far lock: a reply of 40000 bytes is longer than 32768");
    // Nothing runs as if still under the lock, on this connection or a new one.
    const size_t sent = far.received().size();
    EXPECT_EQ(tovel_read(0x0040, &word), 1);
    EXPECT_EQ(tovel_get_last_error(nullptr, &text), 1029);
    EXPECT_EQ(std::string(text),
              "The far lock was lost with the connection to " + at + "; unlock before the next operation");
    EXPECT_EQ(far.received().size(), sent);
    // Once the program has let go, it goes on afresh.
    EXPECT_EQ(tovel_unlock(), 0);
    EXPECT_EQ(tovel_read(0x0040, &word), 0);
    EXPECT_EQ(word, 0x1234);
    tovel_close();
}

// netlace counts exactly the holds of the far lock that tovel_lock reports,
// reading a lock's reply as tovelink does: held when its result word is 1,
// not held for anything else, a reply cut short or not run among them.  A
// counted hold keeps the program from naming another far host (error 1031).
// Every unlock gives one back, whatever its reply.
TEST(NetlaceWire, TheHoldsCountedAreTheHoldsTovelLockReports) {
    struct Case {
        const char* what;
        Bytes reply;  // to the lock
        int held;  // tovel_lock's answer
    };
    for (const Case& c : {
             Case{"held", frame(std::string("\x01\0", 2)), 1},
             Case{"held, and a byte more", frame(std::string("\x01\0\x05", 3)), 1},
             Case{"not held", frame(std::string("\0\0", 2)), 0},
             Case{"result 2", frame(std::string("\x02\0", 2)), 0},
             Case{"not run", frame(std::string("\x01\0\0", 3)), 0},
             Case{"one byte", frame(std::string("\x01", 1)), 0},
             Case{"empty", frame(std::string()), 0},
         }) {
        SCOPED_TRACE(c.what);
        for (const Bytes& unlockReply : {frame(std::string("\0\0", 2)), frame(std::string())}) {
            FakeFarSide far({c.reply, unlockReply});
            ScopedEnv port("NETLACE_PORT", std::to_string(far.port()).c_str());
            ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
            EXPECT_EQ(tovel_lock(0), c.held);
            tovel_clear_last_error();
            EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "127.0.0.2"), c.held) << "a hold counted";
            EXPECT_EQ(tovel_get_last_error(nullptr, nullptr), c.held ? 1031 : 0);
            if (c.held) {
                tovel_unlock();
                EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "127.0.0.2"), 0) << "the hold given back";
            }
            tovel_close();
        }
    }
}

// A program over a far side of the test's own sets `settings` (each one
// taken), the far side closes the quiet connection (as netlaced after a
// while, or restarted), and the program reads a word (0x1234), the far side
// answering `answer` to the settings given again.
struct ReadAfterAClose {
    int result = -1;  // of the read
    unsigned short word = 0;
    int error = 0;  // and its text, after the read
    std::string text;
    Bytes sent;  // what the far side got after the close
    std::string far;  // its address
};
ReadAfterAClose readAfterAClose(const std::vector<std::pair<const char*, const char*>>& settings, const Bytes& answer) {
    const Bytes ok = frame(std::string("\0\0", 2));
    std::vector<Bytes> replies(settings.size(), ok);
    replies.push_back(Bytes{});
    replies.push_back(answer);
    replies.push_back(frame(std::string("\0\0\x34\x12", 4)));
    FakeFarSide far(replies);
    ScopedEnv port("NETLACE_PORT", std::to_string(far.port()).c_str());
    ReadAfterAClose after;
    after.far = "127.0.0.1:" + std::to_string(far.port());
    EXPECT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    for (const auto& [name, value] : settings)
        EXPECT_EQ(tovel_setvar(name, value), 0) << name;
    EXPECT_TRUE(testsupport::waitUntil([&] { return far.closed() == 1; }));
    const size_t before = far.received().size();
    after.result = tovel_read(0x0040, &after.word);
    const char* text = nullptr;
    after.error = tovel_get_last_error(nullptr, &text);
    after.text = text ? text : "";
    tovel_close();
    const Bytes all = far.received();
    after.sent = Bytes(all.begin() + static_cast<long>(before), all.end());
    return after;
}

// The new connection is first given the settings the far side keeps per
// connection (not the chip's own, such as SIMPRESENT, nor the trace file
// that netlaced refuses), and when it does not take them the program's
// message fails unsent.
TEST(NetlaceWire, ANewConnectionIsGivenTheProgramsSettingsBeforeItsFirstMessage) {
    const Bytes given = frame(sequence({setting("SPIMUL", "3"), setting("SPISHIFTPERIODMODE", "1")}));
    const Bytes read = frame(sequence({reading(0x0040)}));
    struct Case {
        const char* name;
        Bytes answer;  // to the settings given again
        int result;  // of the read that follows
        int error;
        Bytes sent;  // after the settings
    };
    for (const Case& c : {Case{"taken", frame(std::string("\0\0", 2)), 0, 0, read},
                          Case{"refused", frame(std::string("\x01\0", 2)), 1, 1030, Bytes{}}}) {
        SCOPED_TRACE(c.name);
        // A far side that took a trace file would still not keep it for the
        // connection: netlaced refuses it, and given again it would fail
        // every message after.
        const auto after = readAfterAClose(
            {{"SPIMUL", "3"}, {"SIMPRESENT", "1"}, {"SPIDEBUG_FILE", "trace.txt"}, {"SPISHIFTPERIODMODE", "1"}},
            c.answer);
        EXPECT_EQ(after.result, c.result);
        if (c.error) {
            EXPECT_EQ(after.error, c.error);
            EXPECT_EQ(after.text, "The settings given to " + after.far +
                                      " went with a lost connection and could not be given to a new one (the "
                                      "far side refused them); nothing was done: SPIMUL=3 "
                                      "SPISHIFTPERIODMODE=1");
        } else {
            EXPECT_EQ(after.word, 0x1234);
        }
        EXPECT_EQ(after.sent, given + c.sent);
    }
}

// Settings that overlap (SPISHIFTPERIOD and SPICLOCK both set the clock)
// are given to a new connection in the order the program last set them,
// so the one in force is the one set last.
TEST(NetlaceWire, ANewConnectionIsGivenTheSettingsInTheOrderLastSet) {
    const auto after = readAfterAClose(
        {{"SPISHIFTPERIOD", "5"}, {"SPICLOCK", "100"}, {"SPIMUL", "2"}, {"SPISHIFTPERIOD", "6"}},
        frame(std::string("\0\0", 2)));
    EXPECT_EQ(after.result, 0);
    const Bytes given = sequence({setting("SPICLOCK", "100"), setting("SPIMUL", "2"), setting("SPISHIFTPERIOD", "6")});
    EXPECT_EQ(after.sent, frame(given) + frame(sequence({reading(0x0040)})));
}

// ---- netlaced --------------------------------------------------------------

// netlaced in the background until the object goes.
class Netlaced {
public:
    // `descriptors`: the most descriptors it may hold (0: as this process).
    Netlaced(const fs::path& folder, std::vector<std::string> args, rlim_t descriptors = 0)
        : out_(folder / "netlaced.out"), err_(folder / "netlaced.err") {
        args.insert(args.begin(), testsupport::stagedProgram("netlaced").string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            const rlimit limit{descriptors, descriptors};
            if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || (descriptors && ::setrlimit(RLIMIT_NOFILE, &limit) != 0))
                ::_exit(127);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
        testsupport::waitUntil([&] { return output().find("listening on") != std::string::npos; });
        const size_t colon = output().rfind(':', output().find(" for "));
        if (colon != std::string::npos)
            port_ = static_cast<uint16_t>(std::stoul(output().substr(colon + 1)));
    }
    ~Netlaced() { stop(); }
    // Ends it as an interrupt does, and waits until it has.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string output() const { return fs::exists(out_) ? testsupport::readFile(out_) : ""; }
    std::string log() const { return fs::exists(err_) ? testsupport::readFile(err_) : ""; }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A local address that is not on the loopback network, or none.
std::optional<uint32_t> otherLocalAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<uint32_t> found;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if ((address >> 24) != 127)
            found = address;
    }
    freeifaddrs(list);
    return found;
}

// Connects from `from` to `to`; the descriptor, or -1.
int connectFrom(uint32_t from, uint32_t to, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(to);
    remote.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the far side closes the connection without a word (after `send`).
bool closedUnanswered(int fd, const Bytes& send) {
    if (!send.empty() && ::send(fd, send.data(), send.size(), MSG_NOSIGNAL) < 0)
        return true;
    char byte = 0;
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return ::recv(fd, &byte, 1, 0) <= 0;
}

// netlaced on a port of its own, with the options `netlacedOptions` names
// (a chip of its own), for the test's programs (NETLACE_PORT).
class RemoteTransport : public testing::Test {
protected:
    virtual const char* netlacedOptions() const { return "SPITRANS=DORSIM SIMCHIP=INPROCESS"; }
    void SetUp() override {
        netlaced = std::make_unique<Netlaced>(dir.path(),
                                              std::vector<std::string>{"--options", netlacedOptions(), "--port", "0"});
        ASSERT_NE(netlaced->port(), 0) << netlaced->output() << netlaced->log();
        port = std::make_unique<ScopedEnv>("NETLACE_PORT", std::to_string(netlaced->port()).c_str());
    }
    void TearDown() override { tovel_close(); }

    testsupport::TempDir dir;
    std::unique_ptr<Netlaced> netlaced;
    std::unique_ptr<ScopedEnv> port;
};

TEST_F(RemoteTransport, ReadsWritesAndRunControlHappenOnTheFarChip) {
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1", -1, -1), 1);
    unsigned short version = 0;
    ASSERT_EQ(tovel_read(0xFF9A, &version), 0);
    EXPECT_EQ(version, 0x1100);
    const Words data{0x1111, 0x2222, 0x3333};
    ASSERT_EQ(tovel_write_block_verify(0x0800, 3, data.data()), 0);
    Words back(3);
    ASSERT_EQ(tovel_read_block(0x0800, 3, back.data()), 0);
    EXPECT_EQ(back, data);
    EXPECT_STREQ(tovel_getvar("SPITRANS"), "DORSIM");
    EXPECT_EQ(tovel_get_core_type(), 2);
    EXPECT_EQ(tovel_vek_stop(), 0);
    EXPECT_EQ(tovel_vek_stopped(), 1);
    // The far side takes no file name from the wire.
    const fs::path trace = dir / "trace.txt";
    EXPECT_EQ(tovel_setvar("SPIDEBUG_FILE", trace.c_str()), 1);
    EXPECT_FALSE(fs::exists(trace));
    EXPECT_NE(netlaced->log().find("127.0.0.1:"), std::string::npos);
}

// A sequence that names the adapter (SPIPORT, which netlaced's options
// settle) or the far host (SPIREMOTEIP) beside writes: the writes reach the
// far chip, and the call answers success only when all of them did; none
// does when the far host cannot be read.
TEST_F(RemoteTransport, ASequenceNamingTheAdapterOrTheFarHostSendsItsOtherItems) {
    constexpr uint16_t kAddress = 0x0B00;
    struct Step {
        const char* name;  // a setting, or null: a write of `word` at the next address
        const char* value;
        uint16_t word;
    };
    struct Case {
        std::vector<Step> steps;
        int result;
        Words found;  // from kAddress on, afterwards
    };
    for (const Case& c : {
             Case{{{"SPIPORT", "1", 0}, {nullptr, nullptr, 0x6001}}, 0, {0x6001, 0}},
             Case{{{nullptr, nullptr, 0x6101}, {"SPIPORT", "0", 0}, {nullptr, nullptr, 0x6102}}, 0, {0x6101, 0x6102}},
             Case{{{"SPIREMOTEIP", "127.0.0.1", 0}, {nullptr, nullptr, 0x6201}}, 0, {0x6201, 0}},
             // A far host address that cannot be read fails the call before
             // anything of it goes out.
             Case{{{nullptr, nullptr, 0x6301}, {"SPIREMOTEIP", "10.0.0", 0}, {nullptr, nullptr, 0x6302}}, 1, {0, 0}},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.found));
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        const Words cleared(2, 0);
        ASSERT_EQ(tovel_write_block(kAddress, 2, cleared.data()), 0);
        std::vector<TovelSequenceItem> items(c.steps.size());
        uint16_t address = kAddress;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.name)
                tovel_makesetvar(&items[i], step.name, step.value);
            else
                tovel_makewrite(&items[i], address++, 1, &step.word);
        }
        EXPECT_EQ(tovel_sequence(items.data(), static_cast<int>(items.size())), c.result);
        Words found(2);
        ASSERT_EQ(tovel_read_block(kAddress, 2, found.data()), 0);
        EXPECT_EQ(found, c.found);
        tovel_close();
    }
}

// A program's port (its -PORT) is not carried to the far host, which serves
// the adapter of netlaced's options: it is named with the settings left
// behind, as SPIPORT in the options is, and the trace file the far side
// refuses, from the options or the environment alike.  The trace file is
// not sent at all, so the open leaves no error but that notice.
TEST_F(RemoteTransport, APortArgumentIsNamedAsLeftBehind) {
    struct Case {
        const char* options;
        int port;
        int mul;
        const char* traceFile;  // in the environment (SPIDEBUG_FILE), or null
        const char* named;  // null: nothing named
    };
    for (const Case& c :
         {Case{"SPITRANS=REMOTE", 2, -1, nullptr, "SPIPORT=2"},
          Case{"SPITRANS=REMOTE SIMPROFILE=veltrix", 1, 3, nullptr, "SIMPROFILE=veltrix SPIPORT=1"},
          Case{"SPITRANS=REMOTE SPIPORT=4", 2, -1, nullptr, "SPIPORT=4"},
          Case{"SPITRANS=REMOTE", -1, 3, nullptr, nullptr},
          // tovelink's own variables go to the far side, but for the trace
          // file, which it refuses.
          Case{"SPITRANS=REMOTE SPIDEBUG=ON SPIDEBUG_FILE=trace.txt", -1, -1, nullptr, "SPIDEBUG_FILE=trace.txt"},
          Case{"SPITRANS=REMOTE", -1, -1, "env-trace.txt", "SPIDEBUG_FILE=env-trace.txt"},
          Case{"SPITRANS=REMOTE SIMPROFILE=veltrix SPIDEBUG=ON", 2, -1, "env-trace.txt",
               "SIMPROFILE=veltrix SPIDEBUG_FILE=env-trace.txt SPIPORT=2"},
          Case{"SPITRANS=REMOTE SPIDEBUG_FILE=trace.txt", -1, -1, "env-trace.txt", "SPIDEBUG_FILE=trace.txt"}}) {
        SCOPED_TRACE(c.options);
        ScopedEnv traceFile("SPIDEBUG_FILE", c.traceFile);
        tovel_clear_last_error();
        ASSERT_EQ(tovel_open(c.options, c.port, c.mul), 1);
        const char* text = nullptr;
        if (c.named) {
            EXPECT_EQ(tovel_get_last_error(nullptr, &text), TOVEL_ERR_NOT_FORWARDED);
            EXPECT_EQ(std::string(text),
                      std::string("Not forwarded to the far host (set them in its netlaced --options): ") + c.named);
        } else {
            EXPECT_EQ(tovel_get_last_error(nullptr, &text), 0) << text;
        }
        tovel_close();
    }
    EXPECT_EQ(netlaced->log().find("may not set SPIDEBUG_FILE"), std::string::npos) << netlaced->log();
}

TEST_F(RemoteTransport, AFarHostThatIsNotThereFailsTheOperation) {
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE SPIREMOTEIP=127.0.0.2", -1, -1), 1);
    unsigned short word = 0;
    EXPECT_EQ(tovel_read(0x0000, &word), 1);
    const char* text = nullptr;
    EXPECT_EQ(tovel_get_last_error(nullptr, &text), 1025);
    EXPECT_EQ(std::string(text),
              "Unable to connect to 127.0.0.2:" + std::to_string(netlaced->port()) + ": connect: Connection refused");
    EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "10.0.0"), 1);
}

// A program that holds the far lock dies: the lock goes with it, at once,
// for the next program.  So it does when one of its threads was inside a
// call when it forked a child that never calls tovelink and lives on (a
// helper process, a worker of Python's multiprocessing): the child keeps
// nothing of its parent's connection open, busy or not.  (The thread is
// inside its call for sure while netlaced is stopped: its read waits for the
// answer.)
TEST_F(RemoteTransport, ALockHeldByAProcessGoesWhenThatProcessDies) {
    using Child = testsupport::ForkedChild;
    struct Case {
        const char* what;
        bool forksWhileBusy;
    };
    for (const Case& c : {Case{"the holder alone", false},
                          Case{"the holder busy on a thread, with a child forked meanwhile that lives on", true}}) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer ends a child of a threaded process (this test's)
        // that starts a thread, as the busy holder does.
        if (c.forksWhileBusy)
            continue;
#endif
        // The holder's child lives until this end of the pipe closes.
        int lives[2];
        ASSERT_EQ(::pipe(lives), 0);
        Child holder([&](Child& self) {
            ::alarm(60);
            ::close(lives[1]);
            if (tovel_open("SPITRANS=REMOTE", -1, -1) != 1 || tovel_lock(-1) != 1 || tovel_lock(-1) != 1)
                ::_exit(10);
            std::atomic<unsigned> reads{0};
            if (c.forksWhileBusy)
                std::thread([&] {
                    for (;;) {
                        unsigned short word = 0;
                        tovel_read(0xFF9A, &word);
                        ++reads;
                    }
                }).detach();
            self.send('L');
            if (!c.forksWhileBusy)
                for (;;)
                    ::pause();
            // Told that netlaced is stopped: once the reads stop, the thread
            // is inside one, waiting for its answer.
            if (self.receive() != 'f')
                ::_exit(11);
            for (unsigned seen = ~0u; seen != reads;) {
                seen = reads;
                std::this_thread::sleep_for(500ms);
            }
            if (::fork() == 0) {
                ::alarm(60);
                char byte = 0;
                while (::read(lives[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            self.send('F');
            for (;;)
                ::pause();
        });
        ::close(lives[0]);
        ASSERT_EQ(holder.receive(), 'L') << "the holder did not take the lock";
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        // Held across messages: the holder's connection keeps it.
        EXPECT_EQ(tovel_lock(0), 0);
        EXPECT_EQ(tovel_lock(100), 0);
        if (c.forksWhileBusy) {
            ::kill(netlaced->pid(), SIGSTOP);
            holder.send('f');
            const char forked = holder.receive();
            ::kill(netlaced->pid(), SIGCONT);
            ASSERT_EQ(forked, 'F') << "the holder did not fork";
        }
        holder.killHard();
        if (tovel_lock(5000) == 1) {
            unsigned short word = 0;
            EXPECT_EQ(tovel_read(0xFF9A, &word), 0);
            EXPECT_EQ(tovel_unlock(), 0);
        } else {
            ADD_FAILURE() << "the dead holder's far lock is held\n" << netlaced->log();
        }
        tovel_close();
        ::close(lives[1]);
    }
}

// A program holds the far lock when netlaced goes (killed, or stopped) and
// comes back: the far side gave the lock back with the connection, so each
// of the program's unlocks counts, whether it finds netlaced down or back,
// and once its locks and unlocks balance it goes on over a new connection:
// its locks, operations and another far host, none of them refused.  An
// operation before the unlocks fails, as the lock it would run under is
// gone.
TEST_F(RemoteTransport, UnlocksThatFindTheFarHostGoneCount) {
    constexpr uint16_t kAddress = 0x0B80;
    struct Case {
        const char* what;
        int signal;
        int holds;
        bool operationFirst;
        bool unlockWhileDown;
    };
    for (const Case& c : {
             Case{"killed, unlocked while it is down", SIGKILL, 1, false, true},
             Case{"stopped, unlocked once it is back", SIGTERM, 1, false, false},
             Case{"killed under two holds, an operation first", SIGKILL, 2, true, false},
         }) {
        SCOPED_TRACE(c.what);
        const std::string at = std::to_string(netlaced->port());
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        for (int i = 0; i < c.holds; ++i)
            ASSERT_EQ(tovel_lock(-1), 1);
        ASSERT_EQ(tovel_write(kAddress, 0x1111), 0);
        ::kill(netlaced->pid(), c.signal);
        netlaced->stop();
        const auto startAgain = [&] {
            netlaced = std::make_unique<Netlaced>(
                dir.path(), std::vector<std::string>{"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", at});
            ASSERT_EQ(std::to_string(netlaced->port()), at) << netlaced->output() << netlaced->log();
        };
        unsigned short word = 0;
        if (c.operationFirst) {
            EXPECT_EQ(tovel_read(kAddress, &word), 1);
            EXPECT_EQ(tovel_get_last_error(nullptr, nullptr), 1029);
        }
        if (!c.unlockWhileDown) {
            ASSERT_NO_FATAL_FAILURE(startAgain());
        }
        for (int i = 0; i < c.holds; ++i) {
            tovel_clear_last_error();
            const char* text = nullptr;
            EXPECT_EQ(tovel_unlock(), 0);
            EXPECT_EQ(tovel_get_last_error(nullptr, &text), 0) << text;
        }
        if (c.unlockWhileDown) {
            ASSERT_NO_FATAL_FAILURE(startAgain());
        }
        EXPECT_EQ(tovel_lock(-1), 1) << netlaced->log();
        EXPECT_EQ(tovel_write(kAddress, 0x2222), 0);
        EXPECT_EQ(tovel_read(kAddress, &word), 0);
        EXPECT_EQ(word, 0x2222);
        EXPECT_EQ(tovel_unlock(), 0);
        EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "127.0.0.2"), 0) << "another far host";
        tovel_close();
    }
}

TEST_F(RemoteTransport, AFrameLongerThanAMessageBufferEndsTheConnection) {
    const int fd = connectFrom(kLoopback, kLoopback, netlaced->port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedUnanswered(fd, Bytes{0x40, 0x9C, 0, 0}));
    ::close(fd);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return netlaced->log().find("sent a frame of 40000 bytes (more than 32768); connection closed") !=
               std::string::npos;
    })) << netlaced->log();
}

TEST(RemotePeers, OnlyLoopbackAndAllowedPeersAreServed) {
    const auto address = otherLocalAddress();
    if (!address)
        GTEST_SKIP() << "this machine has no address outside the loopback network";
    testsupport::TempDir dir;
    const std::string text = platform::Ipv4Endpoint::addressText(*address);
    {
        Netlaced netlaced(dir.path(),
                          {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0", "--listen", "0.0.0.0"});
        const int fd = connectFrom(*address, *address, netlaced.port());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedUnanswered(fd, frame("gtct")));
        ::close(fd);
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return netlaced.log().find("refused a connection from " + text + ":") != std::string::npos;
        })) << netlaced.log();
    }
    Netlaced allowing(dir.path(), {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0", "--listen",
                                   "0.0.0.0", "--allow", text});
    const int fd = connectFrom(*address, *address, allowing.port());
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(closedUnanswered(fd, frame("gtct")));
    ::close(fd);
}

// netlaced ends at once, saying why, on an argument it does not take, a
// transport that does not open, or a port another program serves (another
// netlaced, say): that one starts nothing, no simulated chip of its
// transport among it.
TEST(NetlacedProgram, RefusesBadArgumentsATransportThatDoesNotOpenAndATakenPort) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const auto taken = platform::TcpListener::listen({kLoopback, 0});
    ASSERT_TRUE(taken);
    const std::string port = std::to_string(taken->endpoint().port);
    for (const Case& c :
         {Case{{"--port", "70000"}, 2, "netlaced: bad port \"70000\""},
          Case{{"--allow", "somehost"}, 2, "netlaced: bad address \"somehost\" (a.b.c.d)"},
          Case{{"--listen"}, 2, "netlaced: no value for \"--listen\""},
          Case{{"--frobnicate", "x"}, 2, "netlaced: unknown argument \"--frobnicate\""},
          Case{{"--options", "SPITRANS=nosuchtransport"},
               1,
               "netlaced: the transport did not open: error 3: Transport type nosuchtransport.so invalid"},
          Case{{"--options", "SPITRANS=DORSIM", "--port", port},
               1,
               "netlaced: cannot listen: bind 127.0.0.1:" + port + ": Address already in use"}}) {
        const auto result = testsupport::runProcess(testsupport::stagedProgram("netlaced"), c.args);
        EXPECT_EQ(result.exitCode, c.status) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    const auto stopped = testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
    EXPECT_EQ(stopped.out, "veltrixsim: not running\n") << "a netlaced that could not listen started a chip";
}

// Programs at once through one netlaced, each on its own multiplexer
// position: each one's accesses and variables are its own, whatever the
// others set meanwhile.
TEST_F(RemoteTransport, ProgramsAtOnceEachReachTheirOwnMultiplexerPosition) {
    constexpr int kPrograms = 4;
    constexpr uint16_t kAddress = 0x0A00;
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    for (int position = 1; position < kPrograms; ++position) {
        ASSERT_EQ(tovel_setvar("SPIMUL", std::to_string(position).c_str()), 0);
        ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
    }
    tovel_close();

    std::vector<pid_t> programs;
    for (int position = 0; position < kPrograms; ++position) {
        const pid_t program = ::fork();
        if (program == 0) {
            ::alarm(20);
            if (tovel_open("SPITRANS=REMOTE", -1, position) != 1)
                ::_exit(100);
            int wrong = 0;
            const auto until = std::chrono::steady_clock::now() + 1500ms;
            for (uint16_t round = 0; std::chrono::steady_clock::now() < until; ++round) {
                const Words mine{static_cast<uint16_t>(position), round, static_cast<uint16_t>(0xA500 | position)};
                Words back(mine.size());
                if (tovel_write_block(kAddress, 3, mine.data()) != 0 || tovel_read_block(kAddress, 3, back.data()) != 0)
                    ::_exit(101);
                wrong += back != mine;
            }
            // What it set is what it reads, whatever the others set.
            if (tovel_getvar("SPIMUL") != std::to_string(position))
                ::_exit(102);
            tovel_close();
            ::_exit(std::min(wrong, 99));
        }
        programs.push_back(program);
    }
    for (int position = 0; position < kPrograms; ++position) {
        int status = 0;
        ::waitpid(programs[position], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "position " << position << ": status " << status << "\n"
            << netlaced->log();
    }

    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    for (int position = 0; position < kPrograms; ++position) {
        ASSERT_EQ(tovel_setvar("SPIMUL", std::to_string(position).c_str()), 0);
        Words got(3);
        ASSERT_EQ(tovel_read_block(kAddress, 3, got.data()), 0);
        EXPECT_EQ(got[0], position);
        EXPECT_EQ(got[2], 0xA500 | position);
    }
    // No peer gives everyone another chip.
    EXPECT_EQ(tovel_setvar("SIMCHIP", "DAEMON"), 1);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return netlaced->log().find("may not set SIMCHIP (it would change every peer's chip and lock); refused") !=
               std::string::npos;
    })) << netlaced->log();
}

// A program at multiplexer position 3 of netlaced's chip (positions 0 and 3
// present, a word at position 0 cleared) whose connection netlaced closes
// after 2 quiet seconds.
class RemoteAcrossAnIdleClose : public testing::Test {
protected:
    static constexpr uint16_t kAddress = 0x0A40;

    void SetUp() override {
        ASSERT_NE(netlaced.port(), 0) << netlaced.log();
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        ASSERT_EQ(tovel_setvar("SPIMUL", "3"), 0);
        ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
        ASSERT_EQ(tovel_setvar("SPIMUL", "0"), 0);
        ASSERT_EQ(tovel_write(kAddress, 0x0000), 0);
        tovel_close();
    }
    void TearDown() override { tovel_close(); }

    // Opens at position 3 with the options, writes there, and waits until
    // netlaced has closed the quiet connection (the line after the close).
    void openAndGoQuiet(const std::string& options) {
        ASSERT_EQ(tovel_open(("SPITRANS=REMOTE SPIMUL=3 " + options).c_str(), -1, -1), 1);
        ASSERT_EQ(tovel_write(kAddress, 0x5A01), 0);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const std::string log = netlaced.log();
                const size_t closed = log.find("sent nothing for 2 s; connection closed");
                return closed != std::string::npos && log.find("disconnected", closed) != std::string::npos;
            },
            20s))
            << netlaced.log();
    }

    // The program's last write (0x5A02) stands at position 3, not at 0.
    void expectTheLastWriteAtItsOwnPosition() {
        unsigned short word = 0;
        ASSERT_EQ(tovel_read(kAddress, &word), 0);
        EXPECT_EQ(word, 0x5A02);
        ASSERT_EQ(tovel_setvar("SPIMUL", "0"), 0);
        ASSERT_EQ(tovel_read(kAddress, &word), 0);
        EXPECT_EQ(word, 0x0000) << "the write after the close landed at position 0";
    }

    testsupport::TempDir dir;
    Netlaced netlaced{dir.path(), {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0", "--idle", "2"}};
    ScopedEnv port{"NETLACE_PORT", std::to_string(netlaced.port()).c_str()};
};

// The program goes on at position 3 with its settings: its next write lands
// there, not at netlaced's position 0.
TEST_F(RemoteAcrossAnIdleClose, AProgramKeepsItsPositionAndSettings) {
    ASSERT_NO_FATAL_FAILURE(openAndGoQuiet("SPIDEBUG_REPRODUCIBLE=ON"));
    EXPECT_EQ(tovel_write(kAddress, 0x5A02), 0);
    EXPECT_STREQ(tovel_getvar("SPIMUL"), "3");
    EXPECT_STREQ(tovel_getvar("SPIDEBUG_REPRODUCIBLE"), "ON");
    expectTheLastWriteAtItsOwnPosition();
}

// The program asks for the far lock first, and only tries, while another
// program holds it: it is told at once that the lock is not taken (its
// settings, owed to the new connection, do not wait for the lock), and once
// the other has let go its operations, under the lock or not, run at its own
// position.
TEST_F(RemoteAcrossAnIdleClose, ATryLockAnswersAtOnceWhileAnotherHoldsTheLock) {
    // The other program takes the lock when told, and lets it go when told.
    int go[2], ready[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::alarm(120);
        char byte = 1;
        if (::read(go[0], &byte, 1) != 1 || tovel_open("SPITRANS=REMOTE", -1, -1) != 1 || tovel_lock(-1) != 1 ||
            ::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0)
            ::_exit(10);
        tovel_unlock();
        tovel_close();
        ::_exit(0);
    }
    for (int fd : {go[0], ready[1], release[0]})
        ::close(fd);

    ASSERT_NO_FATAL_FAILURE(openAndGoQuiet(""));
    char byte = 0;
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other program did not take the lock";

    tovel_clear_last_error();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(tovel_lock(0), 0);
    const auto waited = std::chrono::steady_clock::now() - asked;
    const char* text = nullptr;
    EXPECT_NE(tovel_get_last_error(nullptr, &text), 1030) << text;
    // Not the minute a reply may take: the try did not wait for the lock.
    EXPECT_LT(waited, 30s);
    EXPECT_EQ(::write(release[1], &byte, 1), 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {go[1], ready[0], release[1]})
        ::close(fd);

    // The settings this connection owes are given under the lock it now
    // holds (the far side takes its lock again at once for them).
    ASSERT_EQ(tovel_lock(-1), 1);
    EXPECT_EQ(tovel_write(kAddress, 0x5A02), 0);
    EXPECT_STREQ(tovel_getvar("SPIMUL"), "3");
    EXPECT_EQ(tovel_unlock(), 0);
    expectTheLastWriteAtItsOwnPosition();
}

// ---- netlaced on Tangle adapters ---------------------------------------------

// A peer of netlaced that speaks the frames itself, as any program on the
// far host's network may: it can name the adapter (SPIPORT), which
// tovelink's near side never sends.
class RawPeer {
public:
    explicit RawPeer(uint16_t port) {
        std::string error;
        stream_ = platform::TcpStream::connect({kLoopback, port}, 5000ms, &error);
        EXPECT_TRUE(stream_) << error;
    }
    // The result word of the reply to one message (-1: no reply).
    int send(const Bytes& message) {
        const Bytes reply = exchange(message);
        return reply.size() < 2 ? -1 : reply[0] | reply[1] << 8;
    }
    // The value of a variable as the far side answers it ("?" when it fails).
    std::string ask(const std::string& name) {
        Bytes message{'g', 'e', 't', 'v'};
        message.insert(message.end(), name.begin(), name.end());
        message.push_back(0);
        const Bytes reply = exchange(message);
        if (reply.size() < 3 || reply[0] != 0 || reply[1] != 0)
            return "?";
        return std::string(reinterpret_cast<const char*>(reply.data() + 2));
    }
    // The reply to one message, empty when none came.
    Bytes exchange(const Bytes& message) {
        const Bytes framed = frame(std::string(message.begin(), message.end()));
        uint8_t header[4];
        if (!stream_ || !stream_->sendAll(framed.data(), framed.size(), 60000ms) ||
            !stream_->receiveAll(header, 4, 60000ms))
            return {};
        Bytes reply(header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24);
        if (reply.size() < 2 || !stream_->receiveAll(reply.data(), reply.size(), 60000ms))
            return {};
        return reply;
    }

private:
    std::unique_ptr<platform::TcpStream> stream_;
};

// The "lock" message of a peer that speaks the frames itself.
Bytes lockMessage(int32_t timeout) {
    const auto t = static_cast<uint32_t>(timeout);
    return Bytes{'l',
                 'o',
                 'c',
                 'k',
                 static_cast<uint8_t>(t),
                 static_cast<uint8_t>(t >> 8),
                 static_cast<uint8_t>(t >> 16),
                 static_cast<uint8_t>(t >> 24)};
}

// With the reply time made short (NETLACE_REPLY_SECONDS), a lock that waits
// for another program's far lock waits as long as that one is held, longer
// than the reply time: netlaced says meanwhile that it is alive.  A far host
// that gives no sign of life (netlaced stopped) fails a lock that waits
// without limit, and a read, within the reply time, naming it; once it is
// back, the program goes on.
TEST_F(RemoteTransport, AFarHostThatWaitsIsWaitedForAndASilentOneFailsTheCall) {
    using std::chrono::steady_clock;
    constexpr auto kReply = 2s;
    ScopedEnv replyTime("NETLACE_REPLY_SECONDS", "2");
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    const auto error = [] {
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        return std::to_string(code) + " " + text;
    };
    {
        RawPeer other(netlaced->port());
        ASSERT_EQ(other.send(lockMessage(0)), 1);
        std::thread letGo([&] {
            std::this_thread::sleep_for(3 * kReply);
            other.send(Bytes{'u', 'n', 'l', 'k'});
        });
        const auto asked = steady_clock::now();
        EXPECT_EQ(tovel_lock(-1), 1) << error();
        const auto waited = steady_clock::now() - asked;
        letGo.join();
        EXPECT_GT(waited, kReply + 1s) << "the lock did not wait for the other's";
        EXPECT_EQ(tovel_unlock(), 0);
    }
    const std::string at = "127.0.0.1:" + std::to_string(netlaced->port());
    struct Case {
        const char* what;
        std::function<int()> call;
        int failed;
    };
    for (const Case& c :
         {Case{"a lock without limit", [] { return tovel_lock(-1); }, 0}, Case{"a read",
                                                                               [] {
                                                                                   unsigned short word = 0;
                                                                                   return tovel_read(0xFF9A, &word);
                                                                               },
                                                                               1}}) {
        SCOPED_TRACE(c.what);
        ::kill(netlaced->pid(), SIGSTOP);
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::stoppedBySignal(netlaced->pid()); }));
        tovel_clear_last_error();
        const auto asked = steady_clock::now();
        const int result = c.call();
        const auto took = steady_clock::now() - asked;
        ::kill(netlaced->pid(), SIGCONT);
        EXPECT_EQ(result, c.failed);
        EXPECT_EQ(error(), "1026 Connection to " + at + " lost: " + at + " does not answer (nothing came for 2 s)");
        EXPECT_GE(took, kReply - 100ms);
        EXPECT_LT(took, kReply + 20s);
    }
    unsigned short word = 0;
    EXPECT_EQ(tovel_read(0xFF9A, &word), 0) << error();
    EXPECT_EQ(word, 0x1100);
}

// A peer's "lock" without its time-out is not performed: the reply says the
// lock is not held, and netlaced counts no hold for the peer, so it closes
// the quiet connection after its idle time as it closes any that holds
// nothing.
TEST(NetlacedLocks, ALockWithoutItsTimeOutHoldsNothing) {
    testsupport::TempDir dir;
    Netlaced netlaced(dir.path(), {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0", "--idle", "2"});
    ASSERT_NE(netlaced.port(), 0) << netlaced.log();
    RawPeer peer(netlaced.port());
    EXPECT_EQ(peer.send(Bytes{'l', 'o', 'c', 'k'}), 0);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return netlaced.log().find("sent nothing for 2 s; connection closed") != std::string::npos; }, 20s))
        << "the peer holds the far lock for netlaced\n"
        << netlaced.log();
}

// A "sequ" that is not one whole message of its layout is run by netlaced
// as by tovelink's own far side: not at all.  Its write lands nowhere and
// its setting is not taken (the peer's next operation still reads at the
// position it had), and the reply says the message failed.
TEST_F(RemoteTransport, ASequenceThatIsNotWholeRunsNothing) {
    RawPeer peer(netlaced->port());
    for (const malformed::Case& c : malformed::sequences()) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(peer.send(sequence({writing(malformed::kAt, 0)})), 0);
        const std::string position = peer.ask("SPIMUL");
        EXPECT_EQ(peer.exchange(c.message), (Bytes{1, 0}));
        EXPECT_EQ(peer.ask("SPIMUL"), position);
        EXPECT_EQ(peer.exchange(sequence({reading(malformed::kAt)})), (Bytes{0, 0, 0, 0})) << netlaced->log();
    }
}

// A child forked after the open is a peer of its own, as on the local
// transports: while its parent holds the far lock the child's lock with a
// time-out fails once the time is up and its read waits; afterwards both
// read their own words many times at once, each every one of them.  The
// child's close leaves the parent's connection, and the far lock on it, as
// they were.
TEST_F(RemoteTransport, AChildForkedAfterTheOpenIsAPeerOfItsOwn) {
    using Child = testsupport::ForkedChild;
    using std::chrono::steady_clock;
    constexpr int kReads = 1000;
    const auto readsItsOwnWord = [](uint16_t address, uint16_t word, int times) {
        for (int i = 0; i < times; ++i) {
            unsigned short got = 0;
            if (tovel_read(address, &got) != 0 || got != word)
                return false;
        }
        return true;
    };
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    ASSERT_EQ(tovel_write(0x0800, 0x1111), 0);
    ASSERT_EQ(tovel_write(0x0801, 0x2222), 0);
    ASSERT_EQ(tovel_lock(-1), 1);
    Child child([&](Child& self) {
        const auto asked = steady_clock::now();
        const int tried = tovel_lock(300);
        self.send(tried == 0 && steady_clock::now() - asked >= 300ms ? 'T' : 'F');
        self.send(readsItsOwnWord(0x0801, 0x2222, 1) ? 'W' : 'E');
        self.send(tovel_lock(5000) == 1 ? 'L' : 'N');
        tovel_unlock();
        self.send(readsItsOwnWord(0x0801, 0x2222, kReads) ? 'R' : 'E');
        self.receive();
        tovel_close();
        self.send('C');
    });
    EXPECT_EQ(child.receive(), 'T') << "the child's lock did not wait for its parent's";
    EXPECT_TRUE(readsItsOwnWord(0x0800, 0x1111, 100));
    EXPECT_FALSE(child.saysSomethingWithin(1000ms)) << "the child read while its parent held the far lock";
    EXPECT_EQ(tovel_unlock(), 0);
    EXPECT_EQ(child.receive(), 'W') << "the child's read after its parent let go";
    EXPECT_EQ(child.receive(), 'L') << "the child could not take the far lock once it was free";
    EXPECT_TRUE(readsItsOwnWord(0x0800, 0x1111, kReads)) << "the parent read another word, or failed";
    EXPECT_EQ(child.receive(), 'R') << "the child read another word, or failed";
    ASSERT_EQ(tovel_lock(-1), 1);
    child.send('c');
    EXPECT_EQ(child.receive(), 'C');
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(readsItsOwnWord(0x0800, 0x1111, 1)) << "the parent's connection went with the child";
    RawPeer other(netlaced->port());
    EXPECT_EQ(other.send(lockMessage(0)), 0) << "the parent's far lock went with the child";
    EXPECT_EQ(tovel_unlock(), 0);
    EXPECT_EQ(other.send(lockMessage(0)), 1);
    EXPECT_EQ(other.send(Bytes{'u', 'n', 'l', 'k'}), 0);
}

// netlaced on the chip that veltrixsim serves, with the simulated chip of
// the DSP debugger's "Simulated Veltrix chip" (its firmware's mailbox, a VX5
// DSP).
class RemoteOnTheDaemonsChip : public RemoteTransport {
protected:
    const char* netlacedOptions() const override {
        return "SPITRANS=DORSIM SIMPROFILE=veltrix SIMMAILBOX=1 SIMDSPVERSION=100";
    }
    void TearDown() override {
        RemoteTransport::TearDown();
        netlaced.reset();
        stopTheChip();
    }
    // As every README example ends; waits until the daemon has gone.
    static void stopTheChip() {
        EXPECT_TRUE(testsupport::waitUntil([] {
            return testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}).out ==
                   "veltrixsim: not running\n";
        }));
    }
    std::string error() const {
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        return std::to_string(code) + " " + text;
    }
};

// The chip behind netlaced goes: the read that meets the loss fails with
// what netlaced's tovelink said of it, naming the far host.
TEST_F(RemoteOnTheDaemonsChip, AFailedOperationGivesTheFarSidesReason) {
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    unsigned short word = 0;
    ASSERT_EQ(tovel_read(0xFF9A, &word), 0) << error();
    stopTheChip();
    tovel_clear_last_error();
    EXPECT_EQ(tovel_read(0xFF9A, &word), 1);
    EXPECT_EQ(error(), "769 Far host 127.0.0.1:" + std::to_string(netlaced->port()) +
                           ": Simulated chip not reachable: the connection to veltrixsim was lost");
}

// netlaced runs on while the chip's daemon is stopped: the daemon that a
// later call starts serves a chip of the settings netlaced was opened with,
// as the first one did, and a chip just powered on all the same (a word
// written to the old one is not there).
TEST_F(RemoteOnTheDaemonsChip, AChipStartedAgainHasTheSettingsOfTheOpen) {
    constexpr uint16_t kAddress = 0x0C00;
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    ASSERT_EQ(tovel_write(kAddress, 0x5A5A), 0) << error();
    ASSERT_STREQ(tovel_getvar("SIMMAILBOX"), "1");
    tovel_close();
    stopTheChip();
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    // The call that meets the old chip's loss fails; the next starts a chip.
    unsigned short word = 0xFFFF;
    if (tovel_read(kAddress, &word) != 0) {
        ASSERT_EQ(tovel_read(kAddress, &word), 0) << error();
    }
    EXPECT_EQ(word, 0) << "the old chip";
    EXPECT_STREQ(tovel_getvar("SIMPROFILE"), "veltrix");
    EXPECT_STREQ(tovel_getvar("SIMMAILBOX"), "1");
    EXPECT_STREQ(tovel_getvar("SIMDSPVERSION"), "100");
}

// Two far hosts: netlaced on 127.0.0.1 and on 127.0.0.2, on one port.  A
// program that holds the far lock of the first and names the second, alone
// or in a sequence, is refused and keeps the lock: another peer cannot take
// it, and the program's operations still reach the first host's chip.  The
// items of the sequence after the refused far host go nowhere.  Naming the
// same host changes nothing; once the program has let go it names the
// second.
TEST(RemoteFarHosts, AProgramHoldingTheFarLockNamesNoOtherFarHost) {
    constexpr uint16_t kAddress = 0x0B40;
    testsupport::TempDir dir;
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    Netlaced first(dir / "first", {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0"});
    ASSERT_NE(first.port(), 0) << first.log();
    Netlaced second(dir / "second", {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--listen", "127.0.0.2",
                                     "--port", std::to_string(first.port())});
    ASSERT_EQ(second.port(), first.port()) << second.output() << second.log();
    ScopedEnv port("NETLACE_PORT", std::to_string(first.port()).c_str());
    const std::string held = "1031 The far lock of 127.0.0.1:" + std::to_string(first.port()) +
                             " is held; unlock it before naming another far host (127.0.0.2)";
    const auto error = [] {
        const char* text = nullptr;
        const int code = tovel_get_last_error(nullptr, &text);
        return std::to_string(code) + " " + text;
    };
    RawPeer other(first.port());
    const auto otherTakesTheLock = [&] {
        if (other.send(lockMessage(0)) != 1)
            return false;
        other.send(Bytes{'u', 'n', 'l', 'k'});
        return true;
    };

    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    const Words cleared(3, 0);
    for (const char* host : {"127.0.0.2", "127.0.0.1"}) {
        ASSERT_EQ(tovel_setvar("SPIREMOTEIP", host), 0);
        ASSERT_EQ(tovel_write_block(kAddress, 3, cleared.data()), 0) << host;
    }
    ASSERT_EQ(tovel_lock(-1), 1);
    EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "127.0.0.2"), 1);
    EXPECT_EQ(error(), held);
    EXPECT_FALSE(otherTakesTheLock()) << "the far lock was given up";
    EXPECT_EQ(tovel_write(kAddress, 0x7001), 0);
    const uint16_t words[] = {0x7002, 0x7003};
    TovelSequenceItem items[3];
    tovel_makewrite(&items[0], kAddress + 1, 1, &words[0]);
    tovel_makesetvar(&items[1], "SPIREMOTEIP", "127.0.0.2");
    tovel_makewrite(&items[2], kAddress + 2, 1, &words[1]);
    EXPECT_EQ(tovel_sequence(items, 3), 1);
    EXPECT_EQ(error(), held);
    EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "127.0.0.1"), 0);
    EXPECT_FALSE(otherTakesTheLock()) << "the far lock was given up";
    EXPECT_EQ(tovel_unlock(), 0);

    EXPECT_TRUE(otherTakesTheLock());
    EXPECT_EQ(tovel_setvar("SPIREMOTEIP", "127.0.0.2"), 0);
    EXPECT_EQ(tovel_write(kAddress, 0x7004), 0);
    struct Found {
        const char* host;
        Words words;
    };
    for (const Found& f : {Found{"127.0.0.1", {0x7001, 0x7002, 0}}, Found{"127.0.0.2", {0x7004, 0, 0}}}) {
        ASSERT_EQ(tovel_setvar("SPIREMOTEIP", f.host), 0);
        Words found(3);
        ASSERT_EQ(tovel_read_block(kAddress, 3, found.data()), 0);
        EXPECT_EQ(found, f.words) << f.host;
    }
    tovel_close();
}

// A control of the simulated chip, set as the chip's own user sets it.
bool chipControl(const char* name, const char* value) {
    const bool set = tovel_open("SPITRANS=DORSIM", -1, -1) == 1 && tovel_setvar(name, value) == 0;
    tovel_close();
    return set;
}

// The word at an address of the simulated chip at a multiplexer position
// (-1 when it cannot be read).
int chipWord(int position, uint16_t address) {
    unsigned short word = 0;
    const bool read = tovel_open("SPITRANS=DORSIM", -1, -1) == 1 &&
                      tovel_setvar("SPIMUL", std::to_string(position).c_str()) == 0 && tovel_read(address, &word) == 0;
    tovel_close();
    return read ? word : -1;
}

// Writes a word of the simulated chip at a multiplexer position.
bool setChipWord(int position, uint16_t address, uint16_t word) {
    const bool written = tovel_open("SPITRANS=DORSIM", -1, -1) == 1 &&
                         tovel_setvar("SPIMUL", std::to_string(position).c_str()) == 0 &&
                         tovel_write(address, word) == 0;
    tovel_close();
    return written;
}

// A folder where a lock's file belongs, for as long as the object lives:
// nobody can take that lock.
class UnusableLock {
public:
    explicit UnusableLock(const std::string& objectName) : path_(platform::lockFilePath(objectName)) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        made_ = fs::create_directories(path_ / "not a file");
    }
    ~UnusableLock() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    bool made() const { return made_; }

private:
    fs::path path_;
    bool made_ = false;
};

// netlaced on transport USB, on the Tangle adapters of spidevsim, whose
// chips (veltrixsim's, one at each multiplexer position) the test reads
// one position at a time over transport DORSIM.
class RemoteOnTangleAdapters : public testing::Test {
protected:
    void start(int adapters, std::vector<int> positions, const std::string& options = "SPITRANS=USB") {
        devices = std::make_unique<testsupport::BackgroundProcess>(
            testsupport::stagedProgram("spidevsim"),
            std::vector<std::string>{"--adapters", std::to_string(adapters), "--ports", "0"},
            dir.path() / "spidevsim.out");
        ASSERT_TRUE(devices->waitForOutput("serving")) << devices->output();
        ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
        for (int position : positions) {
            ASSERT_EQ(tovel_setvar("SPIMUL", std::to_string(position).c_str()), 0);
            ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
        }
        tovel_close();
        netlaced = std::make_unique<Netlaced>(dir.path(),
                                              std::vector<std::string>{"--options", options, "--port", "0"});
        ASSERT_NE(netlaced->port(), 0) << netlaced->output() << netlaced->log();
    }
    void TearDown() override {
        tovel_close();
        netlaced.reset();
        devices.reset();
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"});
    }
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::BackgroundProcess> devices;
    std::unique_ptr<Netlaced> netlaced;
};

constexpr uint16_t kWordAt = 0x0A40;

struct DoubtCase {
    const char* what;
    // After A's position (1) was in force: leaves the adapter at B's (2),
    // and netlaced in doubt of the position in force.
    std::function<void(RawPeer& a, RawPeer& b)> doubt;
};

void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.what; }

class RemoteSettingsInDoubt : public RemoteOnTangleAdapters, public testing::WithParamInterface<DoubtCase> {};

// Peers A (position 1) and B (position 2) on one adapter through netlaced.
// A setting that may or may not have been taken (in a message that failed
// after it, or that the adapter did not answer when netlaced gave it) is given
// again before the next operation: A's write never lands on B's chip,
// whatever pinlace cannot tell of its position.
TEST_P(RemoteSettingsInDoubt, AreGivenAgainBeforeTheNextOperation) {
    ASSERT_NO_FATAL_FAILURE(start(1, {1, 2}));
    RawPeer a(netlaced->port()), b(netlaced->port());
    ASSERT_EQ(a.send(sequence({setting("SPIMUL", "1")})), 0);
    GetParam().doubt(a, b);
    EXPECT_EQ(a.send(sequence({writing(kWordAt, 0xA001)})), 0);
    EXPECT_EQ(chipWord(1, kWordAt), 0xA001) << netlaced->log();
    EXPECT_NE(chipWord(2, kWordAt), 0xA001) << netlaced->log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoteSettingsInDoubt,
    testing::Values(DoubtCase{"a message that fails after its SPIMUL",
                              [](RawPeer&, RawPeer& b) {
                                  EXPECT_EQ(b.send(sequence({setting("SPIMUL", "2"), setting("SPICLOCK", "0")})), 1);
                              }},
                    DoubtCase{"a setting the adapter did not answer when netlaced gave it", [](RawPeer& a, RawPeer& b) {
                                  ASSERT_EQ(b.send(sequence({setting("SPIMUL", "2")})), 0);
                                  ASSERT_EQ(a.send(sequence({setting("SPIMUL", "1")})), 0);
                                  // The next exchange, the selection netlaced gives ahead
                                  // of B's read, is never answered: the read is not run.
                                  ASSERT_TRUE(chipControl("SIMTANGLETIMEOUT", "1"));
                                  EXPECT_EQ(b.send(sequence({reading(kWordAt)})), 1);
                              }}));

// Peers A and B on one adapter, each at a clock of its own.  When the
// adapter does not take B's clock ahead of B's operation, the operation
// fails and is not run (run, it would run at A's clock), and its reply says
// so whatever kind of operation it is; B's next operation has its own clock
// again.
TEST_F(RemoteOnTangleAdapters, AnOperationWhoseSettingsCannotBeGivenIsNotRun) {
    struct Case {
        const char* what;
        Bytes message;  // B's
    };
    ASSERT_NO_FATAL_FAILURE(start(1, {}));
    RawPeer a(netlaced->port()), b(netlaced->port());
    ASSERT_EQ(a.send(sequence({setting("SPICLOCK", "100")})), 0);
    ASSERT_EQ(b.send(sequence({setting("SPICLOCK", "1000")})), 0);
    const std::string clockOfB = b.ask("SPICLOCK");
    ASSERT_NE(a.ask("SPICLOCK"), clockOfB);
    for (const Case& c :
         {Case{"a write", sequence({writing(kWordAt, 0xB001)})}, Case{"the run state", {'s', 't', 'p', 'd'}}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(a.send(sequence({writing(kWordAt, 0xA001)})), 0);
        // The adapter answers none of the exchanges that could give B's
        // clock (a failure it answered would be tried again at once, and
        // taken).
        ASSERT_TRUE(chipControl("SIMTANGLETIMEOUT", "2"));
        EXPECT_EQ(b.exchange(c.message), (Bytes{1, 0, 0}));
        ASSERT_TRUE(chipControl("SIMTANGLETIMEOUT", "0"));
        EXPECT_EQ(chipWord(0, kWordAt), 0xA001) << netlaced->log();
        EXPECT_EQ(b.ask("SPICLOCK"), clockOfB) << netlaced->log();
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return netlaced->log().find("; not run") != std::string::npos; }))
        << netlaced->log();
}

// Peers at positions 1 and 3 of one adapter write through one netlaced at
// once.  When netlaced cannot take its transport's lock (a folder where the
// lock's file belongs), nothing of theirs is run: every operation fails as
// not run, so no word of either lands on a chip, least of all on the
// other's, and a program is told the far host did not run its write or its
// text calls.  With the lock, each peer's words land at its own position.
TEST_F(RemoteOnTangleAdapters, OperationsThatCannotRunUnderTheLockAreNotRun) {
    constexpr uint16_t kRounds = 200;
    constexpr int kPositions[] = {1, 3};
    struct Case {
        const char* what;
        bool lockUsable;
    };
    for (const Case& c : {Case{"a folder where the lock file belongs", false}, Case{"a lock file", true}}) {
        SCOPED_TRACE(c.what);
        std::optional<UnusableLock> unusable;
        if (!c.lockUsable) {
            unusable.emplace("zyk_mutex_pinlace_mutex_0");
            ASSERT_TRUE(unusable->made());
        }
        ASSERT_NO_FATAL_FAILURE(start(1, {1, 3}));
        for (int position : kPositions)
            ASSERT_TRUE(setChipWord(position, kWordAt, 0));

        const auto word = [](int position, uint16_t round) {
            return static_cast<uint16_t>(0xA000 | position << 8 | round);
        };
        std::vector<Bytes> replies[2];
        std::vector<std::thread> peers;
        for (int i = 0; i < 2; ++i) {
            peers.emplace_back([&, i] {
                RawPeer peer(netlaced->port());
                const int position = kPositions[i];
                replies[i].push_back(peer.exchange(sequence({setting("SPIMUL", std::to_string(position))})));
                for (uint16_t round = 0; round < kRounds; ++round)
                    replies[i].push_back(peer.exchange(sequence({writing(kWordAt, word(position, round))})));
            });
        }
        for (auto& peer : peers)
            peer.join();
        const Bytes expected = c.lockUsable ? Bytes{0, 0} : Bytes{1, 0, 0};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(std::count(replies[i].begin(), replies[i].end(), expected), kRounds + 1)
                << "position " << kPositions[i] << "\n"
                << netlaced->log();
        }
        for (int position : kPositions)
            EXPECT_EQ(chipWord(position, kWordAt), c.lockUsable ? word(position, kRounds - 1) : 0)
                << "position " << position;
        if (!c.lockUsable) {
            // Each line tells the failure of the lock that its own peer's
            // operation met, whatever another peer's met meanwhile.
            const std::string marker = "the transport's lock could not be taken for an operation of 127.0.0.1:";
            const std::string why = " (Unable to make the SPI lock (" +
                                    platform::lockFilePath("zyk_mutex_pinlace_mutex_0").string() + ": ";
            EXPECT_TRUE(testsupport::waitUntil([&] { return netlaced->log().find(marker) != std::string::npos; }))
                << netlaced->log();
            std::istringstream lines(netlaced->log());
            for (std::string line; std::getline(lines, line);) {
                if (line.find(marker) == std::string::npos)
                    continue;
                const size_t told = line.find(why);
                EXPECT_NE(told, std::string::npos) << line;
                EXPECT_NE(line.find(")); not run", told), std::string::npos) << line;
            }
        }

        // A program's write and text calls, as tovelink reads their replies.
        ScopedEnv port("NETLACE_PORT", std::to_string(netlaced->port()).c_str());
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        const auto error = [] {
            const char* text = nullptr;
            const int code = tovel_get_last_error(nullptr, &text);
            return std::to_string(code) + " " + text;
        };
        const auto notRun = [](const char* message) {
            return std::to_string(TOVEL_ERR_NOT_RUN) + " The far host did not run it (" + message +
                   "); nothing of it was done, the far side's log tells why";
        };
        tovel_clear_last_error();
        EXPECT_EQ(tovel_write(kWordAt, 0xBEEF), c.lockUsable ? 0 : 1);
        EXPECT_EQ(error(), c.lockUsable ? "0 " : notRun("sequ"));
        tovel_clear_last_error();
        EXPECT_STREQ(tovel_command("SPISLOW"), "");
        EXPECT_EQ(error(), c.lockUsable ? "0 " : notRun("cmnd SPISLOW"));
        tovel_clear_last_error();
        EXPECT_EQ(std::string(tovel_getvar("SPICLOCK")).empty(), !c.lockUsable);
        EXPECT_EQ(error(), c.lockUsable ? "0 " : notRun("getv SPICLOCK"));
        tovel_close();
        TearDown();
    }
}

// netlaced serves the adapter of its own options.  A peer that names
// another is refused and logged: pinlace names its lock after the adapter,
// so a peer there would be kept apart from nobody (and a far lock taken on
// one adapter would go when the next operation named the other).  Its
// operations stay on netlaced's adapter, at the peer's own position, taking
// turns with another peer's.
TEST_F(RemoteOnTangleAdapters, APeerMayNotNameAnotherAdapter) {
    ASSERT_NO_FATAL_FAILURE(start(2, {1, 3}));
    RawPeer a(netlaced->port()), b(netlaced->port());
    ASSERT_EQ(a.send(sequence({setting("SPIMUL", "3")})), 0);
    EXPECT_EQ(b.send(sequence({setting("SPIPORT", "1"), setting("SPIMUL", "1")})), 1);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return netlaced->log().find("may not set SPIPORT (it would change every peer's chip and lock); refused") !=
               std::string::npos;
    })) << netlaced->log();
    ASSERT_EQ(b.send(sequence({setting("SPIMUL", "1")})), 0);
    for (uint16_t round = 0; round < 3; ++round) {
        EXPECT_EQ(a.send(sequence({writing(kWordAt + round, 0xA000 | round)})), 0);
        EXPECT_EQ(b.send(sequence({writing(kWordAt + round, 0xB000 | round)})), 0);
    }
    for (uint16_t round = 0; round < 3; ++round) {
        EXPECT_EQ(chipWord(3, kWordAt + round), 0xA000 | round) << round;
        EXPECT_EQ(chipWord(1, kWordAt + round), 0xB000 | round) << round;
    }
}

// A program that names no multiplexer position works at the one of
// netlaced's options, as it would on the adapter with those options, and at
// the transport's default where they name none or an empty one: never at
// the position of the program before it.
TEST_F(RemoteOnTangleAdapters, AProgramWithoutAPositionWorksAtTheOneOfNetlacedsOptions) {
    struct Case {
        const char* options;  // netlaced's
        int position;  // where the program without one works
    };
    for (const Case& c : {Case{"SPITRANS=USB SPIPORT=0 SPIMUL=2", 2}, Case{"SPITRANS=USB SPIPORT=0 SPIMUL=", 0},
                          Case{"SPITRANS=USB SPIPORT=0", 0}}) {
        SCOPED_TRACE(c.options);
        ASSERT_NO_FATAL_FAILURE(start(1, {2, 3}, c.options));
        ScopedEnv port("NETLACE_PORT", std::to_string(netlaced->port()).c_str());
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, 3), 1);
        EXPECT_EQ(tovel_write(kWordAt, 0xA003), 0);
        tovel_close();
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        EXPECT_EQ(tovel_write(kWordAt, 0xA000), 0);
        tovel_close();
        EXPECT_EQ(chipWord(3, kWordAt), 0xA003) << netlaced->log();
        for (int position : {0, 2}) {
            if (position == c.position)
                EXPECT_EQ(chipWord(position, kWordAt), 0xA000) << "position " << position << "\n" << netlaced->log();
            else
                EXPECT_NE(chipWord(position, kWordAt), 0xA000) << "position " << position << "\n" << netlaced->log();
        }
        TearDown();
    }
}

// ---- lock files removed while programs run ---------------------------------

// The words of the simulated chip at a multiplexer position (empty when they
// cannot be read), and a write of them.
Words chipWords(int position, uint16_t address, uint16_t count) {
    Words words(count);
    const bool read = tovel_open("SPITRANS=DORSIM", -1, -1) == 1 &&
                      tovel_setvar("SPIMUL", std::to_string(position).c_str()) == 0 &&
                      tovel_read_block(address, count, words.data()) == 0;
    tovel_close();
    return read ? words : Words{};
}

bool setChipWords(int position, uint16_t address, const Words& words) {
    const bool written = tovel_open("SPITRANS=DORSIM", -1, -1) == 1 &&
                         tovel_setvar("SPIMUL", std::to_string(position).c_str()) == 0 &&
                         tovel_write_block(address, static_cast<unsigned short>(words.size()), words.data()) == 0;
    tovel_close();
    return written;
}

// Whether a program holds the flock of the file now at the path.
bool lockedAtItsPlace(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

struct RemovedLocksCase {
    const char* what;
    bool firstThroughNetlaced;  // the first program is a peer of netlaced, else a program on the adapter
};

void PrintTo(const RemovedLocksCase& c, std::ostream* os) { *os << c.what; }

class LockFilesRemoved : public RemoteOnTangleAdapters, public testing::WithParamInterface<RemovedLocksCase> {};

// Two programs write many words on one adapter, at positions 1 and 3, while
// the runtime folder's locks (the adapter's lock and the driver lock) are
// removed again and again, as a clean-up of the runtime folder would.  The
// first program (or netlaced, for a peer of it) opened its lock files
// before the first removal and the second after it: they met different
// files.  Each program's words land at its own position only, and a lock
// taken after the last removal is the file now at the lock file's place.
// (A removal while a program holds the lock cannot be told apart from a
// lock file nobody used: a program that opens the name just then takes a
// new file.  A removal comes only once both programs have taken the lock
// since the one before, as busy programs do.)
TEST_P(LockFilesRemoved, EachProgramsWordsLandAtItsOwnPositionOnly) {
    using Child = testsupport::ForkedChild;
    constexpr int kPositions[] = {1, 3};
    constexpr uint16_t kRanges[] = {0x2000, 0x3000};  // each program's addresses, at both positions
    constexpr uint16_t kWords = 1024;
    constexpr int kRemovals = 10;
    const auto word = [](int program, uint16_t n) { return static_cast<uint16_t>((program ? 0xB000 : 0xA000) | n); };
    ASSERT_NO_FATAL_FAILURE(start(1, {1, 3}));
    for (int position : kPositions) {
        for (uint16_t range : kRanges)
            ASSERT_TRUE(setChipWords(position, range, Words(kWords, 0)));
    }
    ScopedEnv port("NETLACE_PORT", std::to_string(netlaced->port()).c_str());
    const fs::path locks = platform::runtimeFolder() / "locks";
    const fs::path adapterLock = platform::lockFilePath("zyk_mutex_pinlace_mutex_0");
    // Each program's writes so far, shared with the programs.
    void* shared = ::mmap(nullptr, 2 * sizeof(std::atomic<unsigned>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* written = new (shared) std::atomic<unsigned>[2] {};

    // A program: its first word; once told, its range over and over, until
    // told to stop (once the whole range is written); then, each time it is
    // told, it takes tovelink's lock and holds it until told.
    const auto program = [&](int i, bool throughNetlaced) {
        return std::make_unique<Child>([&, i, throughNetlaced](Child& self) {
            ::alarm(120);
            const int opened = throughNetlaced ? tovel_open("SPITRANS=REMOTE", -1, kPositions[i])
                                               : tovel_open("SPITRANS=USB", 0, kPositions[i]);
            if (opened != 1 || tovel_write(kRanges[i], word(i, 0)) != 0)
                ::_exit(10);
            self.send('o');
            if (self.receive() != 'g')
                ::_exit(11);
            for (unsigned n = 1;; ++n) {
                const auto at = static_cast<uint16_t>(n % kWords);
                if (tovel_write(static_cast<uint16_t>(kRanges[i] + at), word(i, at)) != 0)
                    ::_exit(12);
                ++written[i];
                if (n >= kWords && n % 64 == 0 && self.saysSomethingWithin(0ms))
                    break;
            }
            if (self.receive() != 's')
                ::_exit(13);
            self.send('w');
            while (self.receive() == 'l') {
                self.send(tovel_lock(-1) == 1 ? 'L' : 'F');
                if (self.receive() != 'u')
                    ::_exit(14);
                tovel_unlock();
                self.send('U');
            }
            tovel_close();
        });
    };
    std::unique_ptr<Child> programs[2];
    programs[0] = program(0, GetParam().firstThroughNetlaced);
    ASSERT_EQ(programs[0]->receive(), 'o') << netlaced->log();
    fs::remove_all(locks);
    programs[1] = program(1, false);
    ASSERT_EQ(programs[1]->receive(), 'o');

    for (auto& p : programs)
        p->send('g');
    int removals = 0;
    for (int round = 0; round < kRemovals; ++round) {
        // Two writes of each program since the last removal: the second of
        // them took the lock after it.
        const unsigned before[2] = {written[0], written[1]};
        ASSERT_TRUE(testsupport::waitUntil([&] { return written[0] >= before[0] + 2 && written[1] >= before[1] + 2; },
                                           std::chrono::seconds(60)))
            << "the programs stopped writing\n"
            << netlaced->log();
        std::this_thread::sleep_for(20ms);
        std::error_code busy;  // a program may be making a lock file in it
        if (fs::remove_all(locks, busy) > 0)
            ++removals;
    }
    for (auto& p : programs)
        p->send('s');
    EXPECT_EQ(programs[0]->receive(), 'w') << "the first program's writes failed\n" << netlaced->log();
    EXPECT_EQ(programs[1]->receive(), 'w') << "the second program's writes failed";
    EXPECT_GE(removals, kRemovals / 2);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("position " + std::to_string(kPositions[i]));
        Words mine(kWords);
        for (uint16_t n = 0; n < kWords; ++n)
            mine[n] = word(i, n);
        EXPECT_EQ(chipWords(kPositions[i], kRanges[i], kWords), mine);
        EXPECT_EQ(chipWords(kPositions[i], kRanges[1 - i], kWords), Words(kWords, 0))
            << "the other program's words landed here";
    }

    fs::remove_all(locks);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the first program" : "the second program");
        programs[i]->send('l');
        ASSERT_EQ(programs[i]->receive(), 'L');
        EXPECT_TRUE(lockedAtItsPlace(adapterLock)) << "the lock taken is not the file at " << adapterLock;
        programs[i]->send('u');
        ASSERT_EQ(programs[i]->receive(), 'U');
        programs[i]->send('x');
        EXPECT_EQ(programs[i]->wait(), 0);
    }
    ::munmap(shared, 2 * sizeof(std::atomic<unsigned>));
}

INSTANTIATE_TEST_SUITE_P(Table, LockFilesRemoved,
                         testing::Values(RemovedLocksCase{"a peer of netlaced and a program on the adapter", true},
                                         RemovedLocksCase{"two programs on the adapter", false}));

// What a program sees of one setting: the same steps in each program.
using Observation = std::string (*)();

std::string fixedValueAt0100() {
    unsigned short word = 0;
    if (tovel_write(0x0100, 0x1234) != 0 || tovel_read(0x0100, &word) != 0)
        return "failed";
    char text[8];
    std::snprintf(text, sizeof text, "%04x", word);
    return text;
}
std::string stopResult() { return std::to_string(tovel_vek_stop()); }
std::string clock() { return tovel_getvar("SPICLOCK"); }
std::string clockAfterSlower() {
    tovel_command("SPISLOWER");
    return tovel_getvar("SPICLOCK");
}
std::string reproducible() { return tovel_getvar("SPIDEBUG_REPRODUCIBLE"); }

// Program A sets tovelink's own variables (or sends a command that changes
// the clock) through netlaced; program B, on connections of its own, sees
// none of it, while A is connected and after A has ended, and A sees its own.
TEST_F(RemoteTransport, APeersOwnVariablesAndCommandsReachOnlyItsOwnOperations) {
    struct Case {
        const char* options;  // A's, after SPITRANS=REMOTE
        const char* command;  // A's command after the open, or null
        Observation observe;
        const char* seenByA;
        const char* seenByB;
    };
    for (const Case& c : {
             Case{"SPITEST_FIXVAL_ADDR=0x0100 SPITEST_FIXVAL_DATA=0xDEAD", nullptr, fixedValueAt0100, "dead", "1234"},
             Case{"SPITEST_STOP_FAIL=ON", nullptr, stopResult, "1", "0"},
             Case{"", "SPISLOW", clock, "20", "1000"},
             Case{"SPISHIFTPERIODMODE=1", nullptr, clockAfterSlower, "1000", "500"},
             Case{"SPIDEBUG_REPRODUCIBLE=ON", nullptr, reproducible, "ON", "OFF"},
         }) {
        SCOPED_TRACE(std::string(c.options) + (c.command ? c.command : ""));
        int report[2], end[2];
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(end), 0);
        const pid_t a = ::fork();
        if (a == 0) {
            ::alarm(30);
            ::close(report[0]);
            ::close(end[1]);
            if (tovel_open((std::string("SPITRANS=REMOTE ") + c.options).c_str(), -1, -1) != 1)
                ::_exit(10);
            if (c.command)
                tovel_command(c.command);
            const std::string seen = c.observe() + "\n";
            if (::write(report[1], seen.data(), seen.size()) != static_cast<ssize_t>(seen.size()))
                ::_exit(11);
            char byte = 0;
            if (::read(end[0], &byte, 1) < 0)
                ::_exit(12);
            tovel_close();
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(end[0]);
        std::string seenByA;
        char byte = 0;
        while (::read(report[0], &byte, 1) == 1 && byte != '\n')
            seenByA += byte;
        ::close(report[0]);
        EXPECT_EQ(seenByA, c.seenByA);

        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        EXPECT_EQ(c.observe(), c.seenByB) << "while A is connected";
        tovel_close();
        ::close(end[1]);
        int status = 0;
        ::waitpid(a, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        EXPECT_EQ(c.observe(), c.seenByB) << "after A has ended";
        tovel_close();
    }
}

// An answer longer than a frame (the far chip's log after many reads) comes
// cut to what tovelink keeps, and the connection with its lock stays.
TEST_F(RemoteTransport, ALongAnswerComesCutToWhatTheNearSideKeeps) {
    ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
    ASSERT_EQ(tovel_lock(-1), 1);
    Words block(100);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(tovel_read_block(0x0800, 100, block.data()), 0);
    const std::string log = tovel_command("SIMLOG");
    EXPECT_EQ(log.size(), 255u);
    unsigned short version = 0;
    EXPECT_EQ(tovel_read(0xFF9A, &version), 0);
    EXPECT_EQ(version, 0x1100);
    EXPECT_EQ(tovel_unlock(), 0);
}

// The processor time a process has used, in clock ticks.
long processorTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stol(field);
        if (i == 15)
            system = std::stol(field);
    }
    return user + system;
}

// A connection that says nothing.  It waits a moment for the far side to
// take it (so that connections come one by one, as a listener's queue takes
// them), but not for longer.
int connectWithoutWaiting(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(kLoopback);
    remote.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, 100);
    }
    return fd;
}

// netlaced at a descriptor limit of 64 with 74 peers that connect and say
// nothing: it neither spins nor keeps a real peer out for long, whether its
// bound on connections comes from the limit or lies beyond it.
TEST(NetlacedLimits, IdlePeersAtTheDescriptorLimitNeitherSpinNorLockOthersOut) {
    struct Case {
        std::vector<std::string> args;
        const char* logged;
    };
    for (const Case& c :
         {Case{{}, "connections already (the most)"},
          Case{{"--connections", "100"}, "accept: Too many open files; taking no connection for a while"}}) {
        SCOPED_TRACE(c.logged);
        testsupport::TempDir dir;
        std::vector<std::string> args{"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0", "--idle", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Netlaced netlaced(dir.path(), args, 64);
        ASSERT_NE(netlaced.port(), 0) << netlaced.log();
        std::vector<int> idle;
        for (int i = 0; i < 74; ++i)
            idle.push_back(connectWithoutWaiting(netlaced.port()));
        EXPECT_TRUE(testsupport::waitUntil([&] { return netlaced.log().find(c.logged) != std::string::npos; }))
            << netlaced.log();
        const long before = processorTicks(netlaced.pid());
        std::this_thread::sleep_for(1s);
        EXPECT_LT(processorTicks(netlaced.pid()) - before, 25) << "netlaced spins";
        // A real peer gets in once the idle ones have been closed.
        ScopedEnv port("NETLACE_PORT", std::to_string(netlaced.port()).c_str());
        ASSERT_EQ(tovel_open("SPITRANS=REMOTE", -1, -1), 1);
        unsigned short version = 0;
        EXPECT_TRUE(testsupport::waitUntil([&] { return tovel_read(0xFF9A, &version) == 0; }, 15s)) << netlaced.log();
        EXPECT_EQ(version, 0x1100);
        tovel_close();
        EXPECT_NE(netlaced.log().find("sent nothing for 2 s; connection closed"), std::string::npos);
        for (int fd : idle)
            ::close(fd);
    }
}

// The number of events the log tells of in its lines holding `marker`, and
// the lines it takes: a line that counts others says "(N <counted> since
// the last line)", any other such line stands for one.
std::pair<uint64_t, int> linesLogged(const std::string& log, const std::string& marker, const std::string& counted) {
    std::istringstream lines(log);
    std::string line;
    uint64_t events = 0;
    int count = 0;
    const std::string tail = " " + counted + " since the last line)";
    while (std::getline(lines, line)) {
        if (line.find(marker) == std::string::npos)
            continue;
        ++count;
        const size_t open = line.rfind(" (");
        const size_t told = line.find(tail);
        events += open != std::string::npos && told != std::string::npos && told > open
                      ? std::stoull(line.substr(open + 2, told - open - 2))
                      : 1;
    }
    return {events, count};
}

std::pair<uint64_t, int> refusalsLogged(const std::string& log) {
    return linesLogged(log, "refused a connection", "refused");
}

// netlaced serving the one connection it may, held open by the test: every
// further connection is refused.
class NetlacedFull : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(netlaced.port(), 0) << netlaced.log();
        held = connectFrom(kLoopback, kLoopback, netlaced.port());
        ASSERT_GE(held, 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return netlaced.log().find(" connected") != std::string::npos; }))
            << netlaced.log();
    }
    void TearDown() override {
        if (held >= 0)
            ::close(held);
    }

    testsupport::TempDir dir;
    Netlaced netlaced{
        dir.path(),
        {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0", "--connections", "1", "--idle", "0"}};
    int held = -1;
};

// A peer that reconnects in a loop while netlaced serves as many
// connections as it may: every refusal is counted, and the log takes at
// most a line a second for them.
TEST_F(NetlacedFull, ARefusalStormIsCountedAndLoggedAtMostOnceASecond) {
    const auto began = std::chrono::steady_clock::now();
    uint64_t refused = 0;
    // Some seconds' worth, and enough refusals to overrun a line a second
    // many times over even on a loaded machine.
    while (std::chrono::steady_clock::now() - began < 3s ||
           (refused < 100 && std::chrono::steady_clock::now() - began < 30s)) {
        const int fd = connectFrom(kLoopback, kLoopback, netlaced.port());
        if (fd < 0)
            continue;
        ::close(fd);
        ++refused;
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return refusalsLogged(netlaced.log()).first == refused; }, 15s))
        << refused << " refused, the log tells of " << refusalsLogged(netlaced.log()).first;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    EXPECT_LE(refusalsLogged(netlaced.log()).second, seconds.count() + 2) << netlaced.log().substr(0, 2000);
}

// Whether the far side closes the connection (within a generous time).
bool closedByFarSide(int fd) {
    pollfd wait{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&wait, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

// Refusals in netlaced's last second, after the line that told of the
// first, are logged when it stops, not lost with it.
TEST_F(NetlacedFull, RefusalsOfItsLastSecondAreLoggedWhenNetlacedStops) {
    constexpr uint64_t kRefused = 4;
    for (uint64_t i = 0; i < kRefused; ++i) {
        const int fd = connectFrom(kLoopback, kLoopback, netlaced.port());
        ASSERT_GE(fd, 0);
        // Refused (and counted) before the next one.
        EXPECT_TRUE(closedByFarSide(fd));
        ::close(fd);
    }
    netlaced.stop();
    EXPECT_EQ(refusalsLogged(netlaced.log()).first, kRefused) << netlaced.log();
}

// A peer that repeats what netlaced logs (connecting and going, naming
// another adapter, making the transport write to standard error) as fast as
// it can, within --connections: every time is counted, the log takes at most
// a line a second for each kind, and what its last second counted is told
// when netlaced stops.
TEST(NetlacedLog, WhatAPeerRepeatsIsCountedAndLoggedAtMostOnceASecond) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> lines;  // marker, what its count says
        // Once more against netlaced at `port`, on `kept` when the peer keeps
        // its connection; true when netlaced answered.
        std::function<bool(uint16_t port, std::unique_ptr<RawPeer>& kept)> once;
    };
    for (const Case& c : {
             Case{"connects and goes",
                  {{" connected", "connected"}, {" disconnected", "disconnected"}},
                  [](uint16_t port, std::unique_ptr<RawPeer>&) {
                      return RawPeer(port).send(Bytes{'g', 't', 'c', 't'}) == 0;
                  }},
             Case{"names another adapter",
                  {{"may not set SPIPORT", "refused"}},
                  [](uint16_t port, std::unique_ptr<RawPeer>&kept) {
                      if (!kept)
                          kept = std::make_unique<RawPeer>(port);
                      return kept->send(sequence({setting("SPIPORT", "1")})) == 1;
                  }},
             // The stop clears a flash bank select left set, and tovelink
             // reports it on its standard error, as a broadcast does for
             // every chip it stops.
             Case{"stops a chip whose flash bank select is set",
                  {{"the transport wrote: Reset MMU_FLASH_BANK_SELECT", "written"}},
                  [](uint16_t port, std::unique_ptr<RawPeer>&kept) {
                      if (!kept)
                          kept = std::make_unique<RawPeer>(port);
                      return kept->send(sequence({writing(0x0073, 0x0200)})) == 0 &&
                             kept->send(Bytes{'s', 't', 'o', 'p'}) == 0;
                  }},
         }) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        Netlaced netlaced(dir.path(), {"--options", "SPITRANS=DORSIM SIMCHIP=INPROCESS", "--port", "0"});
        ASSERT_NE(netlaced.port(), 0) << netlaced.log();
        std::unique_ptr<RawPeer> kept;
        const auto began = std::chrono::steady_clock::now();
        uint64_t times = 0;
        // Some seconds' worth, and enough to overrun a line a second many
        // times over even on a loaded machine.
        while (std::chrono::steady_clock::now() - began < 3s ||
               (times < 100 && std::chrono::steady_clock::now() - began < 30s)) {
            ASSERT_TRUE(c.once(netlaced.port(), kept)) << netlaced.log().substr(0, 2000);
            ++times;
        }
        netlaced.stop();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        for (const auto& [marker, counted] : c.lines) {
            SCOPED_TRACE(marker);
            const auto [told, lines] = linesLogged(netlaced.log(), marker, counted);
            EXPECT_EQ(told, times);
            EXPECT_LE(lines, seconds.count() + 2) << netlaced.log().substr(0, 2000);
        }
    }
}

}  // namespace
