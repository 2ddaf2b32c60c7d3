// glimwritecmd as a process against the simulated chip daemon, in a runtime
// folder of the test's own.
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include "tovelink/tovelink.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::runProcess;
using testsupport::stagedProgram;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr const char* kTrans = "SPITRANS=DORSIM";

class Glimwritecmd : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("SIMCHIP");
        // This process, too, reaches the test's daemon (configure()).
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR"))
            previousRuntime_ = previous;
        setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        std::string words;
        for (int a = 0; a < 2 * 4096 + 5; ++a) {
            char line[32];
            std::snprintf(line, sizeof line, "@%06x %04x\r\n", a, (a * 5 + 3) & 0xFFFF);
            words += line;
        }
        writeFile(dir_ / "image.vuv", words);
    }
    void TearDown() override {
        stopDaemon();
        if (previousRuntime_.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", previousRuntime_.c_str(), 1);
    }
    testsupport::ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> environment = {}) {
        testsupport::ProcessOptions options;
        options.environment = std::move(environment);
        options.environment["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
        options.workingDirectory = dir_.path();
        return runProcess(stagedProgram("glimwritecmd"), args, options);
    }
    void stopDaemon() {
        testsupport::ProcessOptions options;
        options.environment["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
        runProcess(stagedProgram("veltrixsim"), {"--stop"}, options);
    }
    // Sets chip controls of the daemon's chip through tovelink.
    void configure(const std::vector<std::pair<std::string, std::string>>& settings) {
        ASSERT_EQ(1, tovel_open(kTrans, -1, -1));
        for (const auto& [name, value] : settings)
            EXPECT_EQ(0, tovel_setvar(name.c_str(), value.c_str())) << name;
        tovel_close();
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    std::string image() { return (dir_ / "image").string(); }
    TempDir dir_;
    std::string previousRuntime_;
};

TEST_F(Glimwritecmd, IdentifyBurnVerifyDumpAcrossDaemonRestarts) {
    auto r = run({"-TRANS", kTrans, "-IDENTIFY", "-CHIPVER", "-SHAPE"});
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Glimwrite command line flash programmer 4.1.0.0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "GBL_CHIP_VERSION = 0x1100\n"));
    EXPECT_TRUE(has(r.out, "Flash identity: size = 64 sectors (4 Mbit) , man_id = 0x0001, dev_id = 0x227e\n"));
    EXPECT_TRUE(has(r.out, "FLASH_KBITS=4096\nMAJOR_CHIP_VERSION=17\nANA_VERSION_ID=0\n"));
    EXPECT_TRUE(has(r.out, "Running Code!\nSuccess\n"));

    r = run({"-TRANS", kTrans, image()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Resetting VEK\nBurning Image"));
    EXPECT_TRUE(has(r.out, "Result: Finished OK, 0 sectors erased, 3 sectors flashed, "));

    r = run({"-TRANS", kTrans, "-NORUN", image()});
    EXPECT_EQ(0, r.exitCode);
    // The library's message comes on a line of its own, not after the step's title.
    EXPECT_TRUE(has(r.out, "Burning Image\nDownload Unnecessary.\nResult: Download Unnecessary.\nSuccess\n")) << r.out;

    stopDaemon();
    r = run({"-TRANS", kTrans, "-VERIFY", image()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Result: Verify Passed\n"));

    r = run({"-TRANS", kTrans, "-DUMP", "-VUV", (dir_ / "back").string()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    const std::string dumped = readFile(dir_ / "back.vuv");
    EXPECT_EQ(0u, dumped.find(readFile(dir_ / "image.vuv")));
    EXPECT_EQ(64u * 4096 * 14, dumped.size());
}

TEST_F(Glimwritecmd, WithoutOperationsItResetsAndRunsTheChipAndRawAloneChangesNothing) {
    auto r = run({"-TRANS", kTrans});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "\n\nResetting VEK\nResult: \nRunning Code!\nSuccess\n")) << r.out;

    r = run({"-TRANS", kTrans, "-RAW", image()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Burning Image")) << r.out;
    EXPECT_TRUE(has(r.out, "Result: Finished OK, 0 sectors erased, 3 sectors flashed, ")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "image.bin"));
}

TEST_F(Glimwritecmd, FailuresEndWithStatusOne) {
    writeFile(dir_ / "other.vuv", "@000000 1234\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"-TRANS", kTrans, "-XTAL", "20"}, "Error - Crystal speed of 20 unacceptable.\nFailed\n"},
        {{"-BOGUS"}, "usage:\n\n"},
        {{"-MUL"}, "usage:\n\n"},
        {{"-DUMP", "-ERASE", "x"}, "usage:\n\n"},
        {{"-BROAD", "1"}, "usage:\n\n"},
        {{"-BROAD", "1", "-MUL", "2", "x"}, "usage:\n\n"},
        {{"one", "two"}, "usage:\n\n"},
        {{"-TRANS", kTrans, "missing"}, "Cannot read missing\nFailed\n"},
        {{"-TRANS", "SPITRANS=NOSUCH"}, "\nFailed\n"},
        {{"-TRANS", kTrans, "-VERIFY", (dir_ / "other").string()}, "Error Verify Failed, Sector 0\nFailed\n"},
    };
    for (const Case& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(1, r.exitCode) << c.args[0] << r.out;
        EXPECT_TRUE(has(r.out, c.expected)) << c.args[0] << "\n" << r.out;
    }
    const auto usage = run({"-BOGUS"});
    EXPECT_TRUE(has(usage.out, "              default is 1)\n"));
    EXPECT_TRUE(has(usage.out, "glimwritecmd [-MUL n | -BROAD dev_bits] [-XTAL n]"));
}

// A burn the simulated chip cannot keep (a folder where its flash file goes)
// is a flash that does not take the write: glimwritecmd says so.
TEST_F(Glimwritecmd, ABurnTheChipCannotKeepFails) {
    std::filesystem::create_directories(dir_ / "flash" / "flash-0.bin" / "inside");
    const auto r = run({"-TRANS", kTrans, image()}, {{"VELTRIXSIM_FLASH", (dir_ / "flash").string()}});
    EXPECT_EQ(1, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "\nFailed\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Success")) << r.out;
}

TEST_F(Glimwritecmd, LastOfDumpAndVerifyWinsAndQuietShowsOnlyWhatMatters) {
    ASSERT_EQ(0, run({"-TRANS", kTrans, image()}).exitCode);
    auto r = run({"-TRANS", kTrans, "-DUMP", "-VERIFY", image()});
    EXPECT_TRUE(has(r.out, "Verifying flash contents")) << r.out;
    r = run({"-TRANS", kTrans, "-VERIFY", "-DUMP", "-RAW", (dir_ / "raw").string()});
    EXPECT_TRUE(has(r.out, "Dumping flash contents"));
    EXPECT_EQ(64u * 8192, readFile(dir_ / "raw.bin").size());
    r = run({"-TRANS", kTrans, "-QUIET", "-GET", "ff9a", image()});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(has(r.out, "*0xff9a=0x1100\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Resetting VEK"));
    EXPECT_FALSE(has(r.out, "Result:"));
    EXPECT_FALSE(has(r.out, "Success"));
    // A failure, too, ends quietly with its status after the always lines.
    r = run({"-TRANS", kTrans, "-QUIET", "-XTAL", "20"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(has(r.out, "Error - Crystal speed of 20 unacceptable.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Failed"));
}

TEST_F(Glimwritecmd, BroadcastProgramsTheSelectedPositions) {
    configure({{"SPIMUL", "2"}, {"SIMPRESENT", "1"}, {"SPIMUL", "4"}, {"SIMPRESENT", "1"}, {"SPIMUL", "0"}});
    auto r = run({"-TRANS", kTrans, "-BROAD", "5", "-VERBOSE", image()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Device 2: Restarted\n"));
    EXPECT_TRUE(has(r.out, "Device 1: Failed to stop / is not connected.\n"));
    EXPECT_FALSE(has(r.out, "Running Code!"));

    // A selected position without a chip fails the run and is named.
    r = run({"-TRANS", kTrans, "-BROAD", "10", "-NORUN", image()});
    EXPECT_EQ(1, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Device 1: Failed to program flash!\n"));
    EXPECT_TRUE(has(r.out, "Failed\n"));

    // One position of the multiplexer on its own.
    r = run({"-TRANS", kTrans, "-MUL", "2", "-NORUN", "-VERIFY", image()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Result: Verify Passed\n"));
    r = run({"-TRANS", kTrans, "-MUL", "1", image()});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(has(r.out, "Error - unable to reset device. (no device attached?)\nFailed\n")) << r.out;

    // All present: positions 0, 2 and 4; the empty ones do not count.
    r = run({"-TRANS", kTrans, "-BROAD", "0", "-NORUN", image()});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, "Result: Time taken"));
}

// Over REMOTE the far host's netlaced serves the adapter of its own options:
// a -PORT is not carried there.  The run tells so once, at every verbosity,
// before it goes on with the far host's chip.
TEST_F(Glimwritecmd, APortNotCarriedToTheFarHostIsTold) {
    testsupport::Netlaced netlaced("SPITRANS=DORSIM SIMCHIP=INPROCESS", dir_ / "netlaced.out");
    ASSERT_FALSE(netlaced.port().empty()) << netlaced.output();
    const std::string notice = "Not forwarded to the far host (set them in its netlaced --options): SPIPORT=2\n";
    for (const std::vector<std::string>& more : {std::vector<std::string>{"-CHIPVER"}, {"-CHIPVER", "-QUIET"}}) {
        std::vector<std::string> args{"-TRANS", "SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1", "-PORT", "2", "-NORUN"};
        args.insert(args.end(), more.begin(), more.end());
        const auto r = run(args, {{"NETLACE_PORT", netlaced.port()}});
        SCOPED_TRACE(more.back());
        EXPECT_EQ(0, r.exitCode) << r.out;
        const size_t told = r.out.find(notice);
        ASSERT_NE(told, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(notice, told + 1), std::string::npos) << r.out;
        EXPECT_LT(told, r.out.find("GBL_CHIP_VERSION = 0x1100\n")) << r.out;
    }
}

// What falls silent behind a REMOTE transport while a run resets the chip.
struct SilentPeer {
    const char* name;
    // The far host's netlaced itself (stopped, its port still taking
    // connections), or the simulated chip's daemon behind a netlaced that
    // stays alive and answers the lock.
    bool farHost;
};

void PrintTo(const SilentPeer& row, std::ostream* out) { *out << row.name; }

class GlimwritecmdSilentPeer : public Glimwritecmd, public ::testing::WithParamInterface<SilentPeer> {};

// The run fails within about one reply time of a silent far host, or once the
// far host gives up on its silent chip, and says why in tovelink's words,
// naming the far host: never by trying the chip again over a new connection
// for a second reply time, nor by guessing that no device is attached.
TEST_P(GlimwritecmdSilentPeer, TheResetFailsSayingWhatWasSilent) {
    constexpr int kReplySeconds = 3;
    std::unique_ptr<testsupport::BackgroundProcess> daemon;
    if (!GetParam().farHost)
        daemon = std::make_unique<testsupport::BackgroundProcess>(
            stagedProgram("veltrixsim"), std::vector<std::string>{"--idle", "0"}, dir_ / "daemon.out");
    // The daemon serves once its socket is there.
    const auto serving = [this] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "runtime" / "zyk", error))
            if (entry.path().extension() == ".sock")
                return true;
        return false;
    };
    ASSERT_TRUE(GetParam().farHost || testsupport::waitUntil(serving)) << readFile(dir_ / "daemon.out");
    testsupport::Netlaced netlaced(GetParam().farHost ? "SPITRANS=DORSIM SIMCHIP=INPROCESS" : kTrans,
                                   dir_ / "netlaced.out");
    ASSERT_FALSE(netlaced.port().empty()) << netlaced.output();
    const std::map<std::string, std::string> environment{{"NETLACE_PORT", netlaced.port()},
                                                         {"NETLACE_REPLY_SECONDS", std::to_string(kReplySeconds)}};
    const std::vector<std::string> args{"-TRANS", "SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1", "-IDENTIFY", "-NORUN"};
    std::string expected;
    std::chrono::seconds bound(kReplySeconds + 2);  // two reply times would be 6 s
    if (GetParam().farHost) {
        expected = "Error - unable to reset device: Connection to 127.0.0.1:" + netlaced.port() +
                   " lost: 127.0.0.1:" + netlaced.port() + " does not answer (nothing came for 3 s)\n";
    } else {
        // The chip answers through the far host before it falls silent.
        ASSERT_EQ(0, run(args, environment).exitCode);
        // The far host gives its chip the simulated chip's own ten seconds.
        expected = "Error - unable to reset device: The far host did not run it";
        bound = std::chrono::seconds(10 + kReplySeconds + 2);
    }
    const int silent = GetParam().farHost ? netlaced.pid() : daemon->pid();
    ::kill(silent, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    const auto r = run(args, environment);
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(silent, SIGCONT);
    EXPECT_EQ(1, r.exitCode) << r.out;
    EXPECT_TRUE(has(r.out, expected)) << r.out;
    EXPECT_FALSE(has(r.out, "no device attached")) << r.out;
    EXPECT_LT(took, bound) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Remote, GlimwritecmdSilentPeer,
                         ::testing::Values(SilentPeer{"FarHost", true}, SilentPeer{"ChipBehindFarHost", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
