// zykvxd as a process: its device sockets through the client API, the
// control commands, the host link library over it, and what it does with
// bad input.
#include "usbio/codes.h"
#include "usbio/device.h"
#include "usbio/wire.h"

#include "platform/localsocket.h"
#include "platform/paths.h"

#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>

// posix_spawn is handed environ, so the daemon inherits XDG_RUNTIME_DIR as SetUp sets it with
// setenv.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace usbio::zykvx;
using testsupport::runProcess;
using testsupport::stagedProgram;

// zykvxd running in the background until the object goes.
class Daemon {
public:
    // argv holds pointers into args, which lives through posix_spawn; the daemon's stdout is
    // opened on zykvxd.out (truncated, mode 0600) and stderr is duplicated onto it, so output()
    // shows both. The constructor returns once the ready line appears or the process has exited,
    // so a failed start shows up in the asserts that follow.
    Daemon(const fs::path& folder, std::vector<std::string> args) : out_(folder / "zykvxd.out") {
        args.insert(args.begin(), stagedProgram("zykvxd").string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A failed spawn leaves pid_ at -1, which makes alive false and stop do nothing.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        testsupport::waitUntil([&] { return output().find("zykvxd: ready") != std::string::npos || !alive(); });
    }
    ~Daemon() { stop(); }
    // Sends SIGTERM and reaps the child; returns the raw wait status, or -1 when no daemon was
    // started or it was already stopped.
    int stop() {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return status;
    }
    // waitpid with WNOHANG returns 0 only while the child is still running.
    bool alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string output() const { return fs::exists(out_) ? testsupport::readFile(out_) : std::string(); }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

class DaemonTest : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR is set for this process (and so for Daemon, which passes environ) and kept
    // in environment for runProcess, so the test, the daemon and the control runs all use the same
    // temporary run folder.
    void SetUp() override {
        fs::create_directories(temp / "run");
        setenv("XDG_RUNTIME_DIR", (temp / "run").c_str(), 1);
        environment = {{"XDG_RUNTIME_DIR", (temp / "run").string()}};
    }
    // Runs a second zykvxd with --ctl and the command words; its exit code and stderr carry the
    // running daemon's answer.
    testsupport::ProcessResult control(const std::vector<std::string>& command) {
        std::vector<std::string> args{"--ctl"};
        args.insert(args.end(), command.begin(), command.end());
        testsupport::ProcessOptions options;
        options.environment = environment;
        return runProcess(stagedProgram("zykvxd"), args, options);
    }
    static bool served(const std::string& name) {
        const auto names = usbio::deviceNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    testsupport::TempDir temp;
    std::map<std::string, std::string> environment;
};

TEST_F(DaemonTest, DevicesAreServedAsSocketsAndReachedThroughTheClientApi) {
    Daemon daemon(temp.path(), {"--sim", "2"});
    ASSERT_TRUE(served("zyk0") && served("zyk1")) << daemon.output();
    // The parent of the socket folder must give group and others no access at all.
    const fs::perms folder = fs::status(usbio::socketFolder().parent_path()).permissions();
    EXPECT_EQ(folder & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    usbio::NTSTATUS status = 0;
    auto device = usbio::open("\\\\.\\zyk0", &status);
    ASSERT_TRUE(device) << usbio::statusText(status);
    EXPECT_FALSE(usbio::open("zyk0", &status));
    EXPECT_EQ(status, usbio::STATUS_DEVICE_BUSY);
    EXPECT_FALSE(usbio::open("zyk9", &status));
    EXPECT_EQ(status, usbio::STATUS_OBJECT_NAME_NOT_FOUND);
    // The name answer is 38 bytes, the 36 characters followed by two zero bytes, and information
    // reports all 38.
    char name[38] = {};
    const usbio::Result named = device->call(GET_DRIVER_NAME, nullptr, 0, name, 38, 5s);
    EXPECT_EQ(named.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(named.information, 38u);
    EXPECT_FALSE(named.pended);
    EXPECT_STREQ(name, "Zyk Veltrix USB Kernel Device Driver");

    // Requests overlap and complete each with its own result.
    uint8_t in[64];
    std::atomic<int> reads{0};
    usbio::Result readResult;
    // The read is posted before the write and is completed by the 7-byte packet coming back, so it
    // reports pended; the header's third and fourth bytes carry the payload length 3.
    device->read(in, sizeof in, [&](const usbio::Result& r) {
        readResult = r;
        ++reads;
    });
    const uint8_t packet[] = {0x01, 0x00, 3, 0, 'a', 'b', 'c'};
    const usbio::Result written = device->writeNow(packet, sizeof packet, 5s);
    EXPECT_EQ(written.status, usbio::STATUS_SUCCESS);
    EXPECT_EQ(written.information, sizeof packet);
    ASSERT_TRUE(device->waitFor([&] { return reads == 1; }, 5000ms));
    EXPECT_TRUE(readResult.pended);
    EXPECT_EQ(readResult.information, sizeof packet);
    EXPECT_EQ(0, std::memcmp(in, packet, sizeof packet));

    // A cancelled request says so.
    std::atomic<bool> waited{false};
    usbio::Result waitResult;
    const usbio::RequestId id = device->deviceIoControl(WAIT_HCI_EVENT, nullptr, 0, nullptr, 0,
                                                        [&](const usbio::Result& r) {
                                                            waitResult = r;
                                                            waited = true;
                                                        });
    // 20 ms of real time with no event: the wait must still be pending when it is cancelled.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waited);
    EXPECT_TRUE(device->cancel(id));
    ASSERT_TRUE(device->waitFor([&] { return waited.load(); }, 5000ms));
    EXPECT_EQ(waitResult.status, usbio::STATUS_CANCELLED);

    // A closed handle leaves the device free for the next open at once.
    device.reset();
    // Each temporary handle closes at the end of its statement, so ten back-to-back opens show the
    // daemon frees the device without delay.
    for (int round = 0; round < 10; ++round)
        ASSERT_TRUE(usbio::open("zyk0")) << "round " << round;
}

TEST_F(DaemonTest, ControlCommandsPlugUnplugAndFail) {
    Daemon daemon(temp.path(), {"--sim", "1"});
    auto device = usbio::open("zyk0");
    ASSERT_TRUE(device) << daemon.output();

    // The new simulated chip takes port 2 and, as the second device, the name zyk1.
    auto plugged = control({"plug"});
    EXPECT_EQ(plugged.exitCode, 0) << plugged.err;
    EXPECT_NE(plugged.out.find("plugged port 2"), std::string::npos) << plugged.out;
    EXPECT_TRUE(testsupport::waitUntil([] { return served("zyk1"); }));

    // A halted bulk OUT pipe fails the write; the driver clears it on a
    // worker of its own, after the write has failed: a write succeeds again
    // once it has (however slow the machine, a sanitizer's build say).
    EXPECT_EQ(control({"stall", "1", "0x02"}).exitCode, 0);
    // A 5-byte packet whose header gives a 1-byte payload.
    const uint8_t packet[] = {0x01, 0x00, 1, 0, 'x'};
    EXPECT_FALSE(device->writeNow(packet, sizeof packet, 5s).ok());
    // Writes are retried until one succeeds, within waitUntil's limit, since the driver's clearing
    // of the pipe runs at its own pace.
    EXPECT_TRUE(testsupport::waitUntil([&] { return device->writeNow(packet, sizeof packet, 5s).ok(); }))
        << "the driver never cleared the halted pipe";

    // Pulled out: what waits is cancelled, what comes is refused.
    std::atomic<bool> done{false};
    usbio::Result waitResult;
    // Posted before the unplug so that something is waiting to be cancelled.
    device->deviceIoControl(WAIT_HCI_EVENT, nullptr, 0, nullptr, 0, [&](const usbio::Result& r) {
        waitResult = r;
        done = true;
    });
    auto unplugged = control({"unplug", "1"});
    EXPECT_EQ(unplugged.exitCode, 0) << unplugged.err;
    ASSERT_TRUE(device->waitFor([&] { return done.load(); }, 5000ms));
    EXPECT_EQ(waitResult.status, usbio::STATUS_CANCELLED);
    // The handle outlives its device: later requests get STATUS_DELETE_PENDING instead of hanging.
    EXPECT_EQ(device->call(GET_BUS_SPEED, nullptr, 0, nullptr, 0, 5s).status, usbio::STATUS_DELETE_PENDING);
    EXPECT_TRUE(testsupport::waitUntil([] { return !served("zyk0"); }));
    device.reset();

    // A chip that restarts comes back as a new device, under the lowest
    // free number (port 1's went with it).
    EXPECT_EQ(control({"reset", "2"}).exitCode, 0);
    EXPECT_TRUE(testsupport::waitUntil([] { return served("zyk0") && !served("zyk1"); }));
    EXPECT_TRUE(testsupport::waitUntil([] { return usbio::open("zyk0") != nullptr; }));

    const auto listed = control({"list"});
    // The list shows port 2's chip under serial SIM1, the second chip made, and no line for port
    // 1.
    EXPECT_NE(listed.out.find("port 2: USB\\VID_5A4B&PID_0001\\SIM1"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("port 1:"), std::string::npos) << listed.out;
}

// A control command is done as given or refused with an error line: a
// number that does not fit is never cut or saturated, and words a command
// does not take are not ignored ("stop now" does not stop the daemon).
TEST_F(DaemonTest, ControlCommandsThatDoNotParseAreRefused) {
    Daemon daemon(temp.path(), {"--sim", "1"});
    ASSERT_TRUE(testsupport::waitUntil([] { return served("zyk0"); })) << daemon.output();
    // 4294967296 is one past the largest 32-bit count and is refused while 4294967295 passes; port
    // 4294967297 cut to 32 bits would be port 1, so "no device" shows it was not cut; 3600000 is
    // the largest delay taken and 3600001 the smallest refused; 0x181 and 256 do not fit an
    // endpoint byte; "+5" shows a sign is not taken.
    const struct {
        std::vector<std::string> command;
        const char* error;  // null: done
    } cases[] = {
        {{"fail", "1", "0x81", "4294967296"}, "bad count 4294967296"},
        {{"fail", "1", "0x81", "123456789012345678901234567890"}, "bad count 123456789012345678901234567890"},
        {{"fail", "1", "0x181"}, "bad endpoint 0x181"},
        {{"fail", "1", "0x81", "-1"}, "bad count -1"},
        {{"fail", "1", "0x8F", "4294967295"}, nullptr},  // an endpoint the chip does not have
        {{"fail", "1", "0x8F", "0"}, nullptr},
        {{"slow", "1", "18446744073709551615"}, "bad delay 18446744073709551615"},
        {{"slow", "1", "3600001"}, "bad delay 3600001"},
        {{"slow", "1", "+5"}, "bad delay +5"},
        {{"slow", "1", "3600000"}, nullptr},
        {{"slow", "1", "0"}, nullptr},
        {{"stall", "1", "256"}, "bad endpoint 256"},
        {{"stall", "4294967297", "0x02"}, "no device on port 4294967297"},
        {{"reset", "4294967297"}, "no device on port 4294967297"},
        {{"unplug", "4294967297"}, "no device on port 4294967297"},
        {{"unplug", "1", "now"}, "bad command \"unplug 1 now\""},
        {{"reset", "1", "2"}, "bad command \"reset 1 2\""},
        {{"list", "all"}, "bad command \"list all\""},
        {{"stop", "now"}, "bad command \"stop now\""},
    };
    for (const auto& c : cases) {
        const auto r = control(c.command);
        std::string line;
        // The command words are joined only to label a failing case.
        for (const std::string& word : c.command)
            line += word + " ";
        if (!c.error) {
            EXPECT_EQ(r.exitCode, 0) << line << r.err;
            continue;
        }
        // A refused command exits 1 and prints its reason after the "zykvxd: error: " prefix.
        EXPECT_EQ(r.exitCode, 1) << line << r.out;
        EXPECT_NE(r.err.find(std::string("zykvxd: error: ") + c.error), std::string::npos) << line << r.err;
    }
    // The daemon serves on, with port 1's chip as it was.
    EXPECT_TRUE(daemon.alive());
    // Port 1 still lists SIM0, so neither the refused nor the accepted fault commands replaced its
    // chip.
    const auto listed = control({"list"});
    EXPECT_NE(listed.out.find("port 1: USB\\VID_5A4B&PID_0001\\SIM0"), std::string::npos) << listed.out;
    EXPECT_TRUE(usbio::open("zyk0"));
}

TEST_F(DaemonTest, TheHostLinkLibraryReachesTheChipOverUsb) {
    // --btw 1 adds a chip bound to btwusb, served as btwusb-0, so the same run is checked through
    // both drivers.
    Daemon daemon(temp.path(), {"--sim", "1", "--btw", "1"});
    // The host link program is looked up beside this test's own program.
    const fs::path host = platform::programPath().parent_path() / "hostlink_vxsp_host";
    testsupport::ProcessOptions options;
    options.environment = environment;
    for (const char* line : {"[h2|zyk0]", "[h2|btwusb-0]"}) {
        // Each run must report the HCI reset, the build-id command and three echoes in order,
        // whichever driver serves the device.
        const auto r = runProcess(host, {line, "--vm", "3", "--hci-reset", "--timeout", "30000"}, options);
        EXPECT_EQ(r.exitCode, 0) << line << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("HCI reset: command complete, status 0"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("VXCMD BUILDID: status 0"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("VM echoes: 3 of 3, in order"), std::string::npos) << r.out;
    }
}

TEST_F(DaemonTest, BadInputGetsAMessageAndTheDaemonStays) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--sim", "x"}, 2, "bad or missing value for --sim"},
        {{"--libusb", "12345:1"}, 2, "bad or missing value for --libusb"},
        {{"--frobnicate"}, 2, "unknown argument"},
        {{"--chatter-rate", "-1"}, 2, "bad or missing value for --chatter-rate"},
        {{"--sim", "1", "--chatter", "no such file.chatter"}, 1, "cannot read no such file.chatter"},
        // A round that neither sends nor waits would hold the bus's thread.
        {{"--sim", "1", "--chatter", (testsupport::sourceDir() / "sim/tests/chatter/pause-only.chatter").string()},
         1,
         "pause-only.chatter: line 2: a round that neither sends nor waits"},
        {{"--ctl", "list"}, 1, "no zykvxd is running"},
    };
    // Argument errors exit 2 and failures found while starting exit 1; no daemon runs yet, so the
    // --ctl case finds none.
    for (const Case& c : cases) {
        testsupport::ProcessOptions options;
        options.environment = environment;
        const auto r = runProcess(stagedProgram("zykvxd"), c.args, options);
        EXPECT_EQ(r.exitCode, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    Daemon daemon(temp.path(), {"--sim", "1"});
    {
        testsupport::ProcessOptions options;
        options.environment = environment;
        // A second daemon while one runs is refused with exit 1.
        const auto second = runProcess(stagedProgram("zykvxd"), {"--sim", "1"}, options);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_NE(second.err.find("already"), std::string::npos) << second.err;
    }
    const auto bogus = control({"frobnicate", "1"});
    EXPECT_EQ(bogus.exitCode, 1);
    EXPECT_NE(bogus.err.find("error"), std::string::npos);
    // Port 7 has no device and "banana" is no endpoint: both are refused with exit 1.
    EXPECT_EQ(control({"unplug", "7"}).exitCode, 1);
    EXPECT_EQ(control({"stall", "1", "banana"}).exitCode, 1);
    // A client that speaks nonsense is hung up on; the device serves the next.
    {
        // On a raw connection the daemon first sends an OpenReply; after a request of an unknown
        // kind it closes the connection, so the one-byte receive fails.
        auto socket = platform::LocalSocket::connect(usbio::socketFolder() / "zyk0");
        ASSERT_TRUE(socket);
        usbio::wire::OpenReply reply{};
        ASSERT_TRUE(socket->receiveAll(&reply, sizeof reply, 5000ms));
        EXPECT_EQ(reply.status, usbio::STATUS_SUCCESS);
        const usbio::wire::Request garbage{99, 0, 1, 0, 0};
        socket->sendAll(&garbage, sizeof garbage, 5000ms);
        uint8_t byte;
        EXPECT_FALSE(socket->receiveAll(&byte, 1, 5000ms));
        // A read asking one byte more than kMaxTransfer is hung up on the same way.
        const usbio::wire::Request huge{usbio::wire::kRead, 0, 2, 0, usbio::wire::kMaxTransfer + 1};
        auto again = platform::LocalSocket::connect(usbio::socketFolder() / "zyk0");
        ASSERT_TRUE(again);
        // The first connection may still hold the device for a moment, so the open reply is
        // awaited in 100 ms tries.
        testsupport::waitUntil([&] { return again->receiveAll(&reply, sizeof reply, 100ms); });
        again->sendAll(&huge, sizeof huge, 5000ms);
        EXPECT_FALSE(again->receiveAll(&byte, 1, 5000ms));
    }
    // After both hang-ups an ordinary open succeeds again.
    EXPECT_TRUE(testsupport::waitUntil([] { return usbio::open("zyk0") != nullptr; }));
    EXPECT_TRUE(daemon.alive());
    // stop makes the daemon exit, which the wait below then sees.
    EXPECT_EQ(control({"stop"}).exitCode, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !daemon.alive(); }));
}

}  // namespace
