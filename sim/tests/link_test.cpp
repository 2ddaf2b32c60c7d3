/*
 * Checks that a RemoteChipLink carries every kind of chip access over a local socket to a served
 * chip, and tests the veltrixsim daemon that serves it. The ServedChip tests connect to the
 * fixture's socket() and look at the served chip directly through chip_, so each result can be
 * checked against the chip's memory and traffic log. They also check that malformed frames end
 * only the connection that sent them. The Daemon fixture points XDG_RUNTIME_DIR at a temporary
 * folder for each test. In TearDown it runs veltrixsim --stop against that folder before restoring
 * the variable, so a daemon a test left serving is stopped. Its tests start the daemon through
 * connect, then remove locks, sockets or the folder, or start a second daemon, and check which one
 * serves.
 */
#include "servedchip.h"

#include "platform/localsocket.h"
#include "platform/paths.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Words = std::vector<uint16_t>;

// One sequence mixes writes, reads and variable settings; the read of 0x0800 sees the write made
// two items earlier, and the read of 0x0801 gets the last two written words.
TEST_F(ServedChip, SequenceTravelsWholeWithReadsWritesAndVariables) {
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(socket(), {}, failure);
    ASSERT_TRUE(link) << failure.text;
    Words data{0x1111, 0x2222, 0x3333};
    Words first(3), second(2, 0xEEEE);
    // Items give kind, address, word count and data, then variable name and value, as the
    // SetVariable items show.
    sim::SequenceItem items[] = {
        {sim::ItemKind::Write, 0x0800, 3, data.data()},
        {sim::ItemKind::SetVariable, 0, 0, nullptr, "SPICLOCK", "500"},
        {sim::ItemKind::Read, 0x0800, 3, first.data()},
        {sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMBUILDID", nullptr},
        {sim::ItemKind::Read, 0x0801, 2, second.data()},
    };
    ASSERT_TRUE(link->runSequence(items, 5, failure)) << failure.text;
    EXPECT_EQ(first, data);
    EXPECT_EQ(second, (Words{0x2222, 0x3333}));
    // The chip behind the socket holds the written words.
    EXPECT_EQ(chip_.peek(0x0802), 0x3333);
    EXPECT_EQ(chip_.traffic().lines()[1], "setvar SPICLOCK=500");
    EXPECT_EQ(chip_.traffic().lines()[3], "setvar SIMBUILDID");
}

TEST_F(ServedChip, AdapterPacketsAndPortBytesCrossTheSocket) {
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(socket(), {}, failure);
    ASSERT_TRUE(link);
    // The firmware version of adapter 0, then a packet the daemon's adapter
    // turns away.
    const std::vector<uint8_t> version{3, 0, 4, 0, 0, 0x08, 0};
    auto reply = link->tangleExchange(0, version);
    EXPECT_EQ(reply.outcome, sim::TangleReply::Outcome::Answered);
    EXPECT_EQ(reply.bytes, (std::vector<uint8_t>{0x08, 0, 0x02, 0}));
    // {1, 2} is shorter than the four-byte header, and the adapter's DriverFailed outcome comes
    // back over the socket as such.
    EXPECT_EQ(link->tangleExchange(0, {1, 2}).outcome, sim::TangleReply::Outcome::DriverFailed);
    // Deselected, then selected while the Vek runs.
    const uint8_t bytes[] = {0x01, 0x00};
    uint8_t status[2] = {};
    ASSERT_TRUE(link->portBytes(1, bytes, status, 2));
    EXPECT_EQ(status[0], 0x40);
    EXPECT_EQ(status[1], 0x00);
}

TEST_F(ServedChip, FailuresControlsCommandsAndVxcmdCrossTheSocket) {
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(socket(), {}, failure);
    ASSERT_TRUE(link);
    // SIMFAIL is set through a sequence item and read back with variable().
    sim::SequenceItem fail{sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMFAIL", "1,517"};
    ASSERT_TRUE(link->runSequence(&fail, 1, failure));
    EXPECT_EQ(link->variable("SIMFAIL"), "1,517");
    Words word(1);
    sim::SequenceItem read{sim::ItemKind::Read, 0x0123, 1, word.data()};
    // The read fails with the code from SIMFAIL, the address of the failed read and the simulated
    // failure's text.
    EXPECT_FALSE(link->runSequence(&read, 1, failure));
    EXPECT_EQ(failure.code, 517u);
    EXPECT_EQ(failure.address, 0x0123);
    EXPECT_EQ(failure.text, "Transient SPI transfer failure (simulated)");

    // 0 is the running state, which vxcmdCommand depends on, as the end of this test shows.
    EXPECT_EQ(link->vekRunState(), 0);
    EXPECT_TRUE(link->vxcmdInit(0x6B, 0x4000, failure));
    Words unit{0, 6, 0, sim::vxcmd::kBuildId, 0, 0};
    // The command works on the unit in place: its first word becomes 1 and its last 0x0C1D.
    ASSERT_TRUE(link->vxcmdCommand(unit.data(), unit.size(), true, failure));
    EXPECT_EQ(unit, (Words{1, 6, 0, sim::vxcmd::kBuildId, 0, 0x0C1D}));
    link->chipSelect(2);
    // RELEASESPI returns no text but is still logged, and SIMLOG returns the whole log, where the
    // chip select and the command sit on adjacent lines.
    EXPECT_FALSE(link->command("RELEASESPI").has_value());
    const auto log = link->command("SIMLOG");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("vxcmd_init 006b 4000\n"), std::string::npos) << *log;
    EXPECT_NE(log->find("chip_select 2\ncommand RELEASESPI\n"), std::string::npos) << *log;

    // Writing 2 to 0x6A directly on the served chip stops the firmware, so the next command fails
    // with kVekStopped.
    chip_.poke(0x6A, 2);
    EXPECT_FALSE(link->vxcmdCommand(unit.data(), unit.size(), true, failure));
    EXPECT_EQ(failure.code, sim::errors::kVekStopped);
}

// Two connections at once share one chip.
TEST_F(ServedChip, TwoLinksSeeOneChip) {
    sim::Failure failure;
    auto a = sim::RemoteChipLink::connect(socket(), {}, failure);
    auto b = sim::RemoteChipLink::connect(socket(), {}, failure);
    ASSERT_TRUE(a && b);
    Words value{0x4242};
    sim::SequenceItem write{sim::ItemKind::Write, 0x0010, 1, value.data()};
    ASSERT_TRUE(a->runSequence(&write, 1, failure));
    // Closing the first link before the read shows that a client's end does not reset the chip.
    a.reset();
    Words got(1);
    sim::SequenceItem read{sim::ItemKind::Read, 0x0010, 1, got.data()};
    ASSERT_TRUE(b->runSequence(&read, 1, failure));
    EXPECT_EQ(got[0], 0x4242);
}

TEST_F(ServedChip, MalformedRequestsDropOnlyTheirClient) {
    struct Frame {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each frame starts with a four-byte little-endian count of the bytes after it: 6, 1 and 10
    // match the bytes that follow, the fourth claims 0x7FFFFFFF bytes but sends one, and the last
    // is empty.
    const std::vector<Frame> frames = {
        {"unknown item kind", {6, 0, 0, 0, 1, 1, 0, 0, 0, 9}},
        {"unknown operation", {1, 0, 0, 0, 99}},
        {"truncated write", {10, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 8, 0}},
        {"reads beyond any frame", {0xFF, 0xFF, 0xFF, 0x7F, 1}},
        {"empty frame", {0, 0, 0, 0}},
    };
    sim::Failure failure;
    auto good = sim::RemoteChipLink::connect(socket(), {}, failure);
    ASSERT_TRUE(good);
    for (const Frame& frame : frames) {
        // Each bad frame goes over a raw socket of its own, so only that connection should be
        // dropped.
        auto bad = platform::LocalSocket::connect(socket());
        if (!bad) {
            ADD_FAILURE() << frame.what << ": no connection";
            continue;
        }
        EXPECT_TRUE(bad->sendAll(frame.bytes.data(), frame.bytes.size())) << frame.what;
        uint32_t length = 0;
        // Not even a reply's length arrives, since the server closes that connection instead of
        // answering.
        EXPECT_FALSE(bad->receiveAll(&length, sizeof length)) << frame.what;
        // The well-formed link still answers after each bad frame.
        EXPECT_EQ(good->vekRunState(), 0) << frame.what;
    }
}

TEST(RemoteChipLink, NobodyListeningAndNoDaemonIsUnreachable) {
    testsupport::TempDir dir;
    sim::Failure failure;
    // An empty daemon path means nothing is started, so a missing socket fails at once with
    // kChipUnreachable; a daemon path that does not exist fails the same way.
    EXPECT_FALSE(sim::RemoteChipLink::connect(dir / "none.sock", {}, failure));
    EXPECT_EQ(failure.code, sim::errors::kChipUnreachable);
    EXPECT_FALSE(sim::RemoteChipLink::connect(dir / "none.sock", dir / "no-such-daemon", failure));
    EXPECT_EQ(failure.code, sim::errors::kChipUnreachable);
    // A daemon that ends without listening is not waited for.
    const auto before = std::chrono::steady_clock::now();
    // /bin/true ends at once without listening; the failure text names the socket, and the
    // 20-second bound shows that connect noticed the end.
    EXPECT_FALSE(sim::RemoteChipLink::connect(dir / "none.sock", "/bin/true", failure));
    EXPECT_EQ(failure.text,
              "Simulated chip not reachable: veltrixsim ended without listening at " + (dir / "none.sock").string());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
}

// The daemon itself: started on demand, keeps its chip between clients,
// stops when asked.  It runs in a runtime folder of the test's own.
class Daemon : public testing::Test {
protected:
    void SetUp() override {
        // getenv's text is copied into saved_ before setenv can change it, and hadOld_ tells an
        // unset variable from an empty one when TearDown restores it.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }
    void TearDown() override {
        testsupport::ProcessOptions options;
        options.environment["XDG_RUNTIME_DIR"] = runtime_.path().string();
        // The runtime folder is passed explicitly, so --stop addresses the daemon of this test's
        // folder; it runs before the variable is restored.
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}, options);
        if (hadOld_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Temporary folder used as XDG_RUNTIME_DIR for the whole test.
    testsupport::TempDir runtime_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(Daemon, StartsOnDemandAndKeepsTheChipFromOneClientToTheNext) {
    const auto daemon = testsupport::stagedProgram("veltrixsim");
    sim::Failure failure;
    {
        // This connect starts the daemon; the link closes at the end of the block, and the daemon
        // stays up for the next connect.
        auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
        ASSERT_TRUE(link) << failure.text;
        Words value{0x5A5A};
        sim::SequenceItem write{sim::ItemKind::Write, 0x0700, 1, value.data()};
        ASSERT_TRUE(link->runSequence(&write, 1, failure)) << failure.text;
    }
    // The second connect finds the running daemon, whose chip still holds 0x5A5A.
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
    ASSERT_TRUE(link);
    Words got(1);
    sim::SequenceItem read{sim::ItemKind::Read, 0x0700, 1, got.data()};
    ASSERT_TRUE(link->runSequence(&read, 1, failure));
    EXPECT_EQ(got[0], 0x5A5A);

    // After --stop, the existing link can no longer reach the chip, and a run on it fails with
    // kChipUnreachable.
    auto stop = testsupport::runProcess(daemon, {"--stop"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_FALSE(link->runSequence(&read, 1, failure));
    EXPECT_EQ(failure.code, sim::errors::kChipUnreachable);
}

TEST_F(Daemon, ReplacesTheSocketOfADaemonThatWasKilled) {
    // A server killed outright leaves its socket file behind.
    const pid_t dead = ::fork();
    // The child listens at the daemon's socket path and waits in pause until killed; server stays
    // in scope so the socket stays open.
    if (dead == 0) {
        auto server = platform::LocalServer::listen(sim::daemonSocketPath());
        ::pause();
        ::_exit(0);
    }
    // The socket file's appearance shows the child is listening; on timeout the child is killed
    // and reaped before the test fails.
    if (!testsupport::waitUntil([] { return std::filesystem::exists(sim::daemonSocketPath()); })) {
        ::kill(dead, SIGKILL);
        ::waitpid(dead, nullptr, 0);
        FAIL() << "the server never made its socket";
    }
    ::kill(dead, SIGKILL);
    ::waitpid(dead, nullptr, 0);
    // SIGKILL gave the child no chance to remove the file, so a stale socket is left at the path.
    ASSERT_TRUE(std::filesystem::exists(sim::daemonSocketPath()));

    sim::Failure failure;
    // Connecting with the daemon program must start a new daemon over the stale socket, and a run
    // state of 0 shows that a chip answers.
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), testsupport::stagedProgram("veltrixsim"),
                                             failure);
    ASSERT_TRUE(link) << failure.text;
    EXPECT_EQ(link->vekRunState(), 0);
}

// The runtime folder's locks removed under a serving daemon (a clean-up of
// the folder, a script): a daemon started next finds the one that serves and
// leaves it its socket, so every program goes on seeing the one chip.
TEST_F(Daemon, ASecondDaemonAfterTheLocksWereRemovedLeavesTheChipServed) {
    const auto daemon = testsupport::stagedProgram("veltrixsim");
    sim::Failure failure;
    // A daemon started on demand holds 0x6B6B at 0x0700 before its locks are removed.
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
    ASSERT_TRUE(link) << failure.text;
    Words value{0x6B6B};
    sim::SequenceItem write{sim::ItemKind::Write, 0x0700, 1, value.data()};
    ASSERT_TRUE(link->runSequence(&write, 1, failure)) << failure.text;

    // With the locks gone, a second daemon still sees the first serving and exits with status 1
    // and the already-running message instead of taking the socket.
    std::filesystem::remove_all(platform::runtimeFolder() / "locks");
    testsupport::ProcessOptions options;
    options.timeoutSeconds = 20;
    auto second = testsupport::runProcess(daemon, {"--idle", "1"}, options);
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_EQ(second.err,
              "veltrixsim: already running at " + sim::daemonSocketPath().string() + " (veltrixsim --stop ends it)\n");

    Words got(1);
    sim::SequenceItem read{sim::ItemKind::Read, 0x0700, 1, got.data()};
    // A new link, connected without a daemon program, and the old link both read 0x6B6B, so the
    // first daemon's chip still serves.
    auto again = sim::RemoteChipLink::connect(sim::daemonSocketPath(), {}, failure);
    ASSERT_TRUE(again) << failure.text;
    ASSERT_TRUE(again->runSequence(&read, 1, failure)) << failure.text;
    EXPECT_EQ(got[0], 0x6B6B) << "a fresh chip answers where the served one was";
    ASSERT_TRUE(link->runSequence(&read, 1, failure)) << failure.text;
    EXPECT_EQ(got[0], 0x6B6B);
}

TEST_F(Daemon, EndsWhenItsRuntimeFolderIsRemoved) {
    // A test, a script or a user removes the runtime folder it ran programs
    // in: the daemon that served them must not live on where nobody can reach it.
    const auto folder = runtime_ / "gone";
    // The daemon gets its own folder under runtime_, so removing that folder leaves runtime_ in
    // place.
    std::filesystem::create_directory(folder);
    testsupport::ProcessOptions options;
    options.environment["XDG_RUNTIME_DIR"] = folder.string();
    options.timeoutSeconds = 20;
    // The daemon's socket sits in a subfolder zyk of the runtime folder, under the name
    // daemonSocketPath uses.
    const auto socket = folder / "zyk" / sim::daemonSocketPath().filename();
    // This thread waits for the socket, the sign that the daemon serves, and only then removes the
    // folder; meanwhile runProcess blocks until the daemon ends.
    std::thread remover([&] {
        if (testsupport::waitUntil([&] { return std::filesystem::exists(socket); }))
            std::filesystem::remove_all(folder);
    });
    const auto start = std::chrono::steady_clock::now();
    auto run = testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {}, options);
    remover.join();
    // Run with no arguments, the daemon must end with status 0 within 15 seconds of starting, with
    // the folder still gone.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A daemon whose socket's name went to another daemon's socket (the name
// and the locks removed, and a daemon started after that) can never be
// reached again: it ends instead of serving nobody, and the other serves.
TEST_F(Daemon, EndsWhenAnotherDaemonsSocketTakesItsName) {
    const auto daemon = testsupport::stagedProgram("veltrixsim");
    testsupport::ProcessOptions options;
    options.timeoutSeconds = 30;
    testsupport::ProcessResult first;
    // The first daemon runs in a thread, since runProcess blocks until it ends; waitUntil then
    // retries connect until it serves.
    std::thread running([&] { first = testsupport::runProcess(daemon, {"--idle", "0"}, options); });
    const bool served = testsupport::waitUntil([] {
        sim::Failure ignored;
        return sim::RemoteChipLink::connect(sim::daemonSocketPath(), {}, ignored) != nullptr;
    });
    EXPECT_TRUE(served) << "the first daemon never served";
    // Removing the locks and the socket file lets a second daemon, started by connect, take the
    // same name.
    std::filesystem::remove_all(platform::runtimeFolder() / "locks");
    std::filesystem::remove(sim::daemonSocketPath());
    sim::Failure failure;
    auto second = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
    EXPECT_TRUE(second) << failure.text;
    // Timing starts once the second daemon serves, and the first must end with status 0 within 20
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    running.join();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the first daemon lived on";
    // The check is skipped if the second connect failed, since that failure is already reported.
    if (second) {
        EXPECT_EQ(second->vekRunState(), 0) << "the second daemon serves";
    }
}

// The system's clean-up of the runtime folder removes what has no sticky
// bit (files unused for hours, by the XDG base directory rules).  After it,
// a program still reaches the daemon that serves, and its chip.
TEST_F(Daemon, TheRuntimeFolderCleanUpLeavesTheDaemonReachable) {
    const auto daemon = testsupport::stagedProgram("veltrixsim");
    sim::Failure failure;
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
    ASSERT_TRUE(link) << failure.text;
    Words value{0x7C7C};
    sim::SequenceItem write{sim::ItemKind::Write, 0x0700, 1, value.data()};
    ASSERT_TRUE(link->runSequence(&write, 1, failure)) << failure.text;
    link.reset();

    // Entries are collected first and removed afterwards, so removals do not disturb the directory
    // iteration.
    std::vector<std::filesystem::path> unmarked;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::runtimeFolder())) {
        // symlink_status judges a link by itself, not by its target; directories are kept, and
        // every other entry without the sticky bit is removed.
        const auto status = entry.symlink_status();
        if (status.type() != std::filesystem::file_type::directory &&
            (status.permissions() & std::filesystem::perms::sticky_bit) == std::filesystem::perms::none)
            unmarked.push_back(entry.path());
    }
    for (const auto& path : unmarked)
        std::filesystem::remove(path);

    Words got(1);
    sim::SequenceItem read{sim::ItemKind::Read, 0x0700, 1, got.data()};
    // connect is given the daemon program, yet 0x7C7C shows that the daemon from before still
    // answers, not a newly started one.
    auto again = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
    ASSERT_TRUE(again) << failure.text;
    ASSERT_TRUE(again->runSequence(&read, 1, failure)) << failure.text;
    EXPECT_EQ(got[0], 0x7C7C) << "a fresh chip answers where the served one was";
}

TEST_F(Daemon, EndsAfterItsIdleTimeAndRefusesBadArguments) {
    const auto daemon = testsupport::stagedProgram("veltrixsim");
    const auto start = std::chrono::steady_clock::now();
    testsupport::ProcessOptions options;
    options.timeoutSeconds = 10;
    // With no client, --idle 1 ends the daemon with status 0 no earlier than 900 ms after start,
    // and its socket is gone afterwards.
    auto run = testsupport::runProcess(daemon, {"--idle", "1"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(std::filesystem::exists(sim::daemonSocketPath()));

    // A non-numeric idle time is refused with status 2; -version prints the banner first, which
    // the rfind at position 0 checks as a prefix; --stop with no daemon still exits 0 and says so.
    auto bad = testsupport::runProcess(daemon, {"--idle", "soon"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "veltrixsim: bad idle time \"soon\"\n");
    auto version = testsupport::runProcess(daemon, {"-version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("veltrixsim: Simulated Veltrix chip daemon, Tarnkit 4.1-Release\n", 0), 0u)
        << version.out;
    auto notRunning = testsupport::runProcess(daemon, {"--stop"});
    EXPECT_EQ(notRunning.exitCode, 0);
    EXPECT_EQ(notRunning.out, "veltrixsim: not running\n");
}

// A link where the daemon's lock file should be is not followed: the
// daemon does not start, and says why at once.
TEST_F(Daemon, ALinkAsItsLockFileIsNotFollowed) {
    // The lock's folder is made so that a symbolic link can stand where the lock file goes,
    // pointing into another temporary folder.
    const auto lock = sim::daemonLockPath();
    std::filesystem::create_directories(lock.parent_path());
    testsupport::TempDir outside;
    std::filesystem::create_symlink(outside / "lock", lock);
    // The link is removed right after the run; the daemon must exit 1 naming the link, create
    // nothing at its target and make no socket.
    auto run = testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--idle", "1"});
    std::filesystem::remove(lock);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "veltrixsim: cannot lock the runtime folder: " + lock.string() + ": it is a symbolic link\n");
    EXPECT_FALSE(std::filesystem::exists(outside / "lock"));
    EXPECT_FALSE(std::filesystem::exists(sim::daemonSocketPath()));
}

// Someone starting a chip by hand while one is served (started on demand by
// an earlier program, say) is told so, instead of the second daemon ending
// at once without a word, as if it were the one serving.
TEST_F(Daemon, ASecondDaemonSaysThatOneIsAlreadyRunning) {
    const auto daemon = testsupport::stagedProgram("veltrixsim");
    sim::Failure failure;
    // The first daemon, started by connect, is serving when the second is run by hand.
    auto link = sim::RemoteChipLink::connect(sim::daemonSocketPath(), daemon, failure);
    ASSERT_TRUE(link) << failure.text;

    testsupport::ProcessOptions options;
    options.timeoutSeconds = 30;
    // Despite --idle 60, the second daemon must exit with status 1 and the already-running message
    // within the 30-second timeout, and the first still answers.
    auto second = testsupport::runProcess(daemon, {"--idle", "60"}, options);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err,
              "veltrixsim: already running at " + sim::daemonSocketPath().string() + " (veltrixsim --stop ends it)\n");
    EXPECT_EQ(link->vekRunState(), 0) << "the first daemon still serves";
}

}  // namespace
