// The simulated chip's VXSP side as a process, reached by a host process over
// a pty (through the port map) and over a pipe.
#include "platform/paths.h"
#include "platform/serial.h"
#include "testsupport/background.h"
#include "testsupport/wait.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::stagedProgram;

fs::path hostProgram() { return platform::programPath().parent_path() / "hostlink_vxsp_host"; }

// veltrixvxsp running in the background until the object goes.
class Chip {
public:
    Chip(const fs::path& folder, std::vector<std::string> args)
        : log_(folder / "chip.log"), process_(start(folder, args)) {
        process_.waitForOutput("serving");
    }
    int stop() { return process_.stop(); }
    std::string output() const { return process_.output(); }
    std::string log() const { return fs::exists(log_) ? readFile(log_) : std::string(); }
    bool serving() const { return output().find("serving") != std::string::npos; }
    const fs::path& logPath() const { return log_; }

private:
    testsupport::BackgroundProcess start(const fs::path& folder, std::vector<std::string> args) {
        args.push_back("--log");
        args.push_back(log_.string());
        return testsupport::BackgroundProcess(stagedProgram("veltrixvxsp"), args, folder / "chip.out");
    }
    fs::path log_;
    testsupport::BackgroundProcess process_;
};

class VxspProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = {{"XDG_RUNTIME_DIR", (temp / "run").string()}};
        fs::create_directories(temp / "run");
        setenv("XDG_RUNTIME_DIR", (temp / "run").c_str(), 1);
    }
    testsupport::ProcessResult host(const std::string& line, int vmUnits, bool hciReset = false,
                                    bool warmReset = false) {
        testsupport::ProcessOptions options;
        options.environment = env_;
        options.timeoutSeconds = 60;
        // Generous: a loaded machine must not turn a slow answer into a failure.
        std::vector<std::string> args{line, "--vm", std::to_string(vmUnits), "--timeout", "30000"};
        if (hciReset)
            args.push_back("--hci-reset");
        if (warmReset)
            args.push_back("--warm-reset");
        return runProcess(hostProgram(), args, options);
    }
    testsupport::TempDir temp;

private:
    std::map<std::string, std::string> env_;
};

void expectAnswers(const testsupport::ProcessResult& r, int vmUnits) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("link up"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VXCMD BUILDID: status 0, build id 0c1d"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VXCMD MEMORY get 0100: status 0, 1234 beef"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VM echoes: " + std::to_string(vmUnits) + " of " + std::to_string(vmUnits) + ", in order"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("debug text: VM debug: hello"), std::string::npos) << r.out;
}

}  // namespace

TEST_F(VxspProcessTest, HostTalksToTheChipOnAPtyThroughThePortMap) {
    Chip chip(temp.path(), {"--pty", "--port", "com6"});
    ASSERT_TRUE(chip.serving()) << chip.output();
    EXPECT_TRUE(fs::is_symlink(temp / "run" / "zyk" / "ports" / "com6"));
    expectAnswers(host("[vxsp|com6|115200]", 20), 20);
    // A second host finds the chip again (the chip restarts its end).
    expectAnswers(host("[vxsp|com6|115200]", 3), 3);
    const std::string log = chip.log();
    EXPECT_NE(log.find("link up"), std::string::npos);
    EXPECT_NE(log.find("vxcmd 2819 status 0"), std::string::npos);
    EXPECT_NE(log.find("rx ch13 8 bytes"), std::string::npos);
    // The second host hung up and opened the port again: a new host.
    EXPECT_NE(log.find("link restarted (new host)", log.find("link up")), std::string::npos) << log;
    EXPECT_EQ(chip.stop(), 0);
    EXPECT_FALSE(fs::exists(temp / "run" / "zyk" / "ports" / "com6"));
}

TEST_F(VxspProcessTest, HostTalksToTheChipOnAPipe) {
    Chip chip(temp.path(), {"--pipe", "zyk4"});
    ASSERT_TRUE(chip.serving()) << chip.output();
    expectAnswers(host("[vxsp|pipe\\zyk4]", 10), 10);
    // A warm reset goes by send-and-wait and is confirmed by the link.
    const auto r = host("[vxsp|pipe\\zyk4]", 1, false, true);
    expectAnswers(r, 1);
    EXPECT_NE(r.out.find("warm reset: confirmed"), std::string::npos) << r.out;
    const std::string log = chip.log();
    EXPECT_NE(log.find("a host connected"), std::string::npos);
    EXPECT_NE(log.find("vxcmd 4002 status 0"), std::string::npos) << log;
}

TEST_F(VxspProcessTest, EveryUnitArrivesThroughALossyWire) {
    // Every lost frame costs a retransmission period, so the rates stay low
    // here; the engines' own soaks run heavier rates in simulated time.
    for (const std::string protocol : {"vxsp", "h5"}) {
        SCOPED_TRACE(protocol);
        Chip chip(temp.path(), {"--pty", "--port", "com6", "--protocol", protocol, "--flip", "0.004", "--drop", "0.002",
                                "--duplicate", "0.002", "--seed", "11"});
        ASSERT_TRUE(chip.serving()) << chip.output();
        expectAnswers(host("[" + protocol + "|com6|115200]", 60), 60);
        const std::string log = chip.log();
        EXPECT_NE(log.find("fault "), std::string::npos) << log;
        EXPECT_LT(log.find("link up"), log.find("fault ")) << "faults start once the link is up";
        EXPECT_EQ(chip.stop(), 0);
        std::filesystem::remove(chip.logPath());
    }
}

TEST_F(VxspProcessTest, StalledChipCatchesUp) {
    Chip chip(temp.path(), {"--pipe", "zyk2", "--stall-after", "4", "--stall-ms", "1200"});
    ASSERT_TRUE(chip.serving()) << chip.output();
    const auto start = std::chrono::steady_clock::now();
    expectAnswers(host("[vxsp|pipe\\zyk2]", 40), 40);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
    const std::string log = chip.log();
    EXPECT_NE(log.find("stall begins"), std::string::npos);
    EXPECT_NE(log.find("stall ends"), std::string::npos);
}

// The HCI links: the host's transport tunnels the chip's own channels inside
// HCI vendor commands, and the chip answers an HCI reset.  On a pty each
// protocol runs as it is named; on a pipe both ends carry H4DS and H5 as H4.
TEST_F(VxspProcessTest, HciLinksCarryResetAndTunnelledUnits) {
    for (const bool pipe : {false, true}) {
        for (const std::string protocol : {"h4", "h5", "h4ds"}) {
            SCOPED_TRACE(protocol + (pipe ? " on a pipe" : " on a pty"));
            Chip chip(temp.path(), pipe ? std::vector<std::string>{"--pipe", "zyk5", "--protocol", protocol}
                                        : std::vector<std::string>{"--pty", "--port", "com5", "--protocol", protocol});
            ASSERT_TRUE(chip.serving()) << chip.output();
            const std::string line = "[" + protocol + (pipe ? "|pipe\\zyk5]" : "|com5|115200]");
            const auto r = host(line, 12, true);
            expectAnswers(r, 12);
            EXPECT_NE(r.out.find("HCI reset: command complete, status 0"), std::string::npos) << r.out;
            // A second host finds the chip again.
            const auto again = host(line, 2, true);
            expectAnswers(again, 2);
            const std::string log = chip.log();
            EXPECT_NE(log.find("hci command 0c03 status 0"), std::string::npos) << log;
            // Each host is met by a fresh end of the link.
            EXPECT_NE(log.find("link restarted (new host)", log.find("hci command 0c03")), std::string::npos) << log;
            EXPECT_EQ(chip.stop(), 0);
            std::filesystem::remove(chip.logPath());
        }
    }
}

// A host that leaves half an H4 packet behind and goes: the next host to
// open the pty (or connect to the pipe) is a new peer, and its HCI reset is
// answered.
TEST_F(VxspProcessTest, HalfAPacketFromADeadHostIsNotTheNextHostsBeginning) {
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "pty");
        Chip chip(temp.path(), pipe ? std::vector<std::string>{"--pipe", "zyk3", "--protocol", "h4"}
                                    : std::vector<std::string>{"--pty", "--port", "com3", "--protocol", "h4"});
        ASSERT_TRUE(chip.serving()) << chip.output();
        {
            // A whole reset, which the log shows answered once the chip has
            // read the write, and the start of another.
            const uint8_t bytes[] = {0x01, 0x03, 0x0C, 0x00, 0x01, 0x03};
            std::unique_ptr<platform::ByteStream> dead;
            int fd = -1;
            if (pipe) {
                dead = platform::connectPipe(platform::pipeFolder() / "zyk3");
                ASSERT_TRUE(dead);
                ASSERT_EQ(dead->writeSome(bytes, sizeof bytes), static_cast<long>(sizeof bytes));
            } else {
                fd = ::open((temp / "run" / "zyk" / "ports" / "com3").c_str(), O_RDWR | O_NOCTTY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
            }
            ASSERT_TRUE(testsupport::waitUntil([&] { return chip.log().find("hci command 0c03") != std::string::npos; },
                                               std::chrono::seconds(10)));
            if (fd >= 0)
                ::close(fd);
        }
        const auto r = host(pipe ? "[h4|pipe\\zyk3]" : "[h4|com3|115200]", 2, true);
        expectAnswers(r, 2);
        EXPECT_NE(r.out.find("HCI reset: command complete, status 0"), std::string::npos) << r.out << chip.log();
        EXPECT_EQ(chip.stop(), 0);
        std::filesystem::remove(chip.logPath());
    }
}

TEST_F(VxspProcessTest, HostWithoutChipFailsToConnect) {
    const auto r = host("[vxsp|pipe\\zyk7]", 1);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("no transport"), std::string::npos) << r.out;
}

TEST_F(VxspProcessTest, BadArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--pty", "--flip", "2"},
        {"--pipe", "../x"},
        {"--pty", "--port", "/etc/passwd"},
        {"--frobnicate"},
        {},
        {"--pty", "--pipe", "zyk1"},
        {"--pty", "--protocol", "h3"},
        {"--pty", "--baud", "0"},
    };
    for (const auto& args : cases) {
        const auto r = runProcess(stagedProgram("veltrixvxsp"), args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    const auto r = runProcess(stagedProgram("veltrixvxsp"), {"--pty", "--log", (temp / "no" / "such.log").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write the log"), std::string::npos) << r.err;
}

// A chatter file whose round neither sends nor waits once held the link's
// thread for ever (no echo, no end on SIGTERM): it is refused at the start,
// with its line.
TEST_F(VxspProcessTest, AChatterFileThatNeitherSendsNorWaitsIsRefused) {
    const fs::path fixtures = testsupport::sourceDir() / "sim" / "tests" / "chatter";
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"pause-only.chatter", "pause-only.chatter: line 2: a round that neither sends nor waits"},
        {"repeat-only.chatter", "repeat-only.chatter: line 2: a round that neither sends nor waits"},
    };
    for (const auto& c : cases) {
        testsupport::ProcessOptions options;
        options.environment = {{"XDG_RUNTIME_DIR", (temp / "run").string()}};
        options.timeoutSeconds = 20;
        const auto r = runProcess(stagedProgram("veltrixvxsp"),
                                  {"--pipe", "chatty", "--chatter", (fixtures / c.file).string()}, options);
        EXPECT_EQ(r.exitCode, 1) << c.file << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The firmware an upgrade leaves in a kept flash is the chip's firmware
// after it restarts on that flash, whatever the flash's size: florsk
// downloads a new one, the chip restarts on the same folder, and florsk's
// upload (saved before it downloads the first one back) reads it whole.
TEST_F(VxspProcessTest, AnUpgradedFirmwareReadsTheSameAfterARestartWhateverTheFlashSize) {
    const fs::path images = testsupport::sourceDir() / "examples" / "images";
    auto upgradeFile = [&](const std::string& name, const std::string& comment, bool withApplication) {
        std::vector<std::string> args{"-i",  comment,  "-uv", "0x0a12",
                                      "-up", "0x0001", "-s",  (images / "stack.vpv").string()};
        if (withApplication)
            args.insert(args.end(), {"-a", (images / "blinky.app").string()});
        args.insert(args.end(), {"-f", (temp / name).string()});
        const auto made = runProcess(stagedProgram("dfumake"), args);
        EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
        return temp / name;
    };
    const fs::path first = upgradeFile("first.dfu", "first firmware", false);
    const fs::path demo = upgradeFile("demo.dfu", "demo upgrade", true);
    testsupport::ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", (temp / "run").string()},
                           {"XDG_CONFIG_HOME", (temp / "config").string()},
                           {"XDG_DATA_HOME", (temp / "data").string()},
                           {"HOME", temp.path().string()},
                           {"QT_QPA_PLATFORM", "offscreen"}};
    options.workingDirectory = temp.path();
    const fs::path saved = temp / "data" / "Zykron Devices" / "Veltrix Device Firmware Upgrade Wizard" / "saved.dfu";
    for (const char* sectors : {"64", "1024"}) {
        SCOPED_TRACE(std::string("--sectors ") + sectors);
        const fs::path flash = temp / (std::string("flash-") + sectors);
        {
            Chip chip(temp.path(), {"--pty", "--port", "com9", "--firmware", first.string(), "--sectors", sectors,
                                    "--flash", flash.string()});
            ASSERT_TRUE(chip.serving()) << chip.output();
            const auto upgraded = runProcess(
                stagedProgram("florsk"), {"-serial", "com9", "-download", demo.string(), "-auto", "-exit"}, options);
            ASSERT_EQ(upgraded.exitCode, 0) << upgraded.err << chip.log();
        }
        Chip restarted(temp.path(), {"--pty", "--port", "com9", "--sectors", sectors, "--flash", flash.string()});
        ASSERT_TRUE(restarted.serving()) << restarted.output();
        fs::remove(saved);
        const auto again = runProcess(stagedProgram("florsk"),
                                      {"-serial", "com9", "-upload", "-download", first.string(), "-auto", "-exit"},
                                      options);
        EXPECT_EQ(again.exitCode, 0) << again.err << restarted.log();
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_EQ(readFile(saved), readFile(demo));
    }
}
