// Transport "DORSIM" end to end: tovelink binds simlace, which reaches the
// simulated chip in-process or through the daemon veltrixsim.
#include "plugin.h"

#include "tovelink/tovelink.h"

#include "sim/link.h"

#include "platform/localsocket.h"
#include "platform/process.h"
#include "testsupport/wait.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

using simlacetest::ScopedEnv;
using Words = std::vector<uint16_t>;

std::string log() {
    const char* text = tovel_command("SIMLOG");
    return text ? text : "";
}

struct ProfileCase {
    const char* profile;
    int coreType;
    int procType;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.profile; }

class DorsimProfiles : public testing::TestWithParam<ProfileCase> {
protected:
    void TearDown() override { tovel_close(); }
    ScopedEnv inProcess{"SIMCHIP", "INPROCESS"};
};

TEST_P(DorsimProfiles, DetectionAndRunControlWorkOnEveryChip) {
    const ProfileCase& c = GetParam();
    const std::string options = std::string("SPITRANS=DORSIM SIMPROFILE=") + c.profile;
    tovel_clear_last_error();
    ASSERT_EQ(tovel_open(options.c_str(), -1, -1), 1);
    EXPECT_EQ(tovel_get_last_error(nullptr, nullptr), 0);
    EXPECT_EQ(tovel_get_core_type(), c.coreType);
    EXPECT_EQ(tovel_get_proc_type(), c.procType);
    EXPECT_STREQ(tovel_getvar("SIMPROFILE"), c.profile);

    EXPECT_EQ(tovel_vek_stop(), 0);
    EXPECT_EQ(tovel_vek_stopped(), 1);
    EXPECT_EQ(tovel_vek_go(), 0);
    EXPECT_EQ(tovel_vek_stopped(), 0);
    EXPECT_EQ(tovel_vek_reset_and_stop(), 0);
    EXPECT_EQ(tovel_vek_stopped(), 1);
    EXPECT_EQ(tovel_vek_reset_and_go(), 0);
    EXPECT_EQ(tovel_vek_stopped(), 0);
    EXPECT_EQ(tovel_vek_stop(), 0);
    EXPECT_EQ(tovel_vek_go_irq_on_breakpoint(), 0);
    EXPECT_EQ(tovel_vek_stopped(), 0);
}

INSTANTIATE_TEST_SUITE_P(Chips, DorsimProfiles,
                         testing::Values(ProfileCase{"veltrix", 2, 3}, ProfileCase{"veltrix-nextgen", 2, 3},
                                         ProfileCase{"aerion-1", 3, 0}, ProfileCase{"aerion-2", 3, 0},
                                         ProfileCase{"aerion-3", 3, 0}, ProfileCase{"aerion-4", 3, 0},
                                         ProfileCase{"panaerion", 3, 0}),
                         [](const auto& info) {
                             std::string name = info.param.profile;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

TEST(DorsimAerion, PagedSpacesReachTheMemoriesBehindTheWindows) {
    ScopedEnv inProcess("SIMCHIP", "INPROCESS");
    ASSERT_EQ(tovel_open("SPITRANS=DORSIM SIMPROFILE=aerion-1", -1, -1), 1);
    ASSERT_EQ(tovel_get_core_type(), 3);
    // A block through window 2 that crosses the window's end is split over
    // two pages; every word lands where a single access finds it.
    Words block(0x2000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint16_t>(i * 7 + 1);
    ASSERT_EQ(tovel_writegp_block(GenericPointer(1, 2 * 0x7F0), 0x2000, block.data()), 0);
    for (uint32_t word : {0x7F0u, 0x1FFFu, 0x2000u, 0x27EFu}) {
        unsigned short value = 0;
        EXPECT_EQ(tovel_readgp(GenericPointer(1, 2 * word), &value), 0) << std::hex << word;
        EXPECT_EQ(value, block[word - 0x7F0]) << std::hex << word;
    }
    Words back(0x2000);
    ASSERT_EQ(tovel_readgp_block_verify(GenericPointer(1, 2 * 0x7F0), 0x2000, back.data()), 0);
    EXPECT_EQ(back, block);

    // Each processor has its own data memory and its own window-1 memory.
    for (int space : {16, 32, 17, 33})
        EXPECT_EQ(tovel_writegp(GenericPointer(space, 2 * 0x40), static_cast<unsigned short>(space)), 0) << space;
    for (int space : {16, 32, 17, 33}) {
        unsigned short value = 0;
        EXPECT_EQ(tovel_readgp_verify(GenericPointer(space, 2 * 0x40), &value), 0) << space;
        EXPECT_EQ(value, space);
    }
    tovel_close();
}

class Dorsim : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1); }
    void TearDown() override { tovel_close(); }
    ScopedEnv inProcess{"SIMCHIP", "INPROCESS"};
};

TEST_F(Dorsim, VxcmdUnitsAreAnsweredByTheFirmware) {
    ASSERT_EQ(tovel_vxcmd_init(0x6B, 0x2000), 0);
    ASSERT_EQ(tovel_setvar("SIMBUILDID", "1234"), 0);
    unsigned short buildId[6] = {0, 6, 0, 0x2819, 0, 0};
    ASSERT_EQ(tovel_vxcmd_cmd(buildId, 6, 1), 0);
    EXPECT_EQ(buildId[0], 1);
    EXPECT_EQ(buildId[4], 0);
    EXPECT_EQ(buildId[5], 1234);

    const Words data{0xA1, 0xB2, 0xC3};
    ASSERT_EQ(tovel_write_block(0x0900, 3, data.data()), 0);
    unsigned short memory[11] = {0, 11, 0, 0x1001, 0, 0x0900, 3, 0, 0, 0, 0};
    ASSERT_EQ(tovel_vxcmd_cmd(memory, 11, 1), 0);
    EXPECT_EQ(Words(memory + 8, memory + 11), data);
    EXPECT_NE(log().find("vxcmd 1001 type 0 words 11 status 0\n"), std::string::npos);
}

TEST_F(Dorsim, VerifiedReadSurvivesOneBadFirstRead) {
    ASSERT_EQ(tovel_write_block(0x0100, 4, Words{5, 6, 7, 8}.data()), 0);
    ASSERT_EQ(tovel_setvar("SIMCORRUPT", "0x102"), 0);
    tovel_clear_last_error();
    Words got(4);
    EXPECT_EQ(tovel_read_block_verify(0x0100, 4, got.data()), 0);
    EXPECT_EQ(got, (Words{5, 6, 7, 8}));
    unsigned short address = 0;
    tovel_get_last_error(&address, nullptr);
    EXPECT_EQ(address, 0x0102);
}

TEST_F(Dorsim, ThreeTransientFailuresSlowTheClock) {
    ASSERT_EQ(tovel_setvar("SPICLOCK", "1000"), 0);
    ASSERT_EQ(tovel_setvar("SIMFAIL", "3,517"), 0);
    tovel_command("SIMLOGCLEAR");
    unsigned short word = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tovel_read(0x0040, &word), 1);
    EXPECT_EQ(tovel_get_last_error(nullptr, nullptr), 517);
    EXPECT_EQ(tovel_read(0x0040, &word), 0);
    EXPECT_STREQ(tovel_getvar("SPICLOCK"), "500");
    EXPECT_NE(log().find("read 0040 1 failed 517\ncommand SPISLOWER\nread 0040 1:"), std::string::npos) << log();
}

TEST(DorsimVariants, MissingVxcmdAndMissingLastErrorAreSeenByTovelink) {
    ScopedEnv inProcess("SIMCHIP", "INPROCESS");
    ASSERT_EQ(tovel_open("SPITRANS=simlace_novxcmd", -1, -1), 1);
    unsigned short unit[6] = {0, 6, 0, 0x2819, 0, 0};
    EXPECT_EQ(tovel_vxcmd_cmd(unit, 6, 1), 1);
    EXPECT_EQ(tovel_get_last_error(nullptr, nullptr), 7);
    tovel_close();

    ASSERT_EQ(tovel_open("SPITRANS=simlace_nolasterror", -1, -1), 1);
    ASSERT_EQ(tovel_setvar("SIMFAIL", "1,520"), 0);
    unsigned short word = 0;
    EXPECT_EQ(tovel_read(0x0010, &word), 1);
    const char* text = nullptr;
    EXPECT_EQ(tovel_get_last_error(nullptr, &text), 6);
    EXPECT_EQ(std::string(text).rfind("Unspecified error in simlace_nolasterror", 0), 0u) << text;
    tovel_close();
}

// Programs in turn, and at once, on the daemon's chip.  The daemon lives in
// a runtime folder of the test's own.
class DorsimDaemon : public testing::Test {
protected:
    void TearDown() override {
        tovel_close();
        testsupport::ProcessOptions options;
        options.environment["XDG_RUNTIME_DIR"] = runtime_.path().string();
        testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}, options);
    }

    // Runs `body` in a child process; returns its exit status.
    template <typename Body>
    static pid_t spawn(Body body) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(body());
        return child;
    }
    static int wait(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    testsupport::TempDir runtime_;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    ScopedEnv daemon{"SIMCHIP", nullptr};
};

TEST_F(DorsimDaemon, ProgramsInTurnSeeTheSameChip) {
    const pid_t writer = spawn([] {
        if (tovel_open("SPITRANS=DORSIM SIMPROFILE=veltrix-nextgen", -1, -1) != 1)
            return 10;
        const int rc = tovel_write_block_verify(0x0A00, 2, Words{0x1357, 0x2468}.data());
        tovel_close();
        return rc;
    });
    ASSERT_EQ(wait(writer), 0);

    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    EXPECT_STREQ(tovel_getvar("SIMCHIP"), "DAEMON");
    EXPECT_STREQ(tovel_getvar("MUTEXNAME"), "simlace");
    EXPECT_STREQ(tovel_getvar("SIMPROFILE"), "veltrix-nextgen");
    Words got(2);
    ASSERT_EQ(tovel_read_block(0x0A00, 2, got.data()), 0);
    EXPECT_EQ(got, (Words{0x1357, 0x2468}));
}

TEST_F(DorsimDaemon, TheSpiLockExcludesOtherProgramsAndDiesWithItsHolder) {
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    // The holder opens first, so the daemon is started by a process that
    // holds the lock (opening takes it); the daemon must not keep the lock
    // alive once its holder is gone.
    const pid_t holder = spawn([&] {
        ::alarm(20);  // never outlives a failed test for long
        char byte = 1;
        if (tovel_open("SPITRANS=DORSIM", -1, -1) != 1 || ::write(toParent[1], &byte, 1) != 1)
            return 10;
        if (::read(toChild[0], &byte, 1) != 1 || tovel_lock(-1) != 1 || ::write(toParent[1], &byte, 1) != 1)
            return 11;
        for (;;)
            ::pause();
    });
    // Only the child writes to the parent: a child that dies early shows as
    // the end of the pipe instead of a wait without end.
    ::close(toParent[1]);
    ::close(toChild[0]);
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    // Opening takes the lock too: open before the holder keeps it.
    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    ASSERT_EQ(::write(toChild[1], &byte, 1), 1);
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    EXPECT_EQ(tovel_lock(0), 0);
    EXPECT_EQ(tovel_update_vek_state(), -2);
    ::kill(holder, SIGKILL);
    EXPECT_EQ(wait(holder), 128 + SIGKILL);
    EXPECT_EQ(tovel_lock(2000), 1);
    tovel_unlock();
    EXPECT_EQ(tovel_update_vek_state(), 0);
    ::close(toParent[0]);
    ::close(toChild[1]);
}

// Programs at once on different multiplexer positions, each writing and
// reading back its own words: each program's accesses reach the position it
// selected when it opened, whatever the others selected since.
TEST_F(DorsimDaemon, ProgramsAtOnceEachReachTheirOwnMultiplexerPosition) {
    constexpr int kPrograms = 4;
    constexpr uint16_t kAddress = 0x0A00;
    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    for (int position = 1; position < kPrograms; ++position) {
        ASSERT_EQ(tovel_setvar("SPIMUL", std::to_string(position).c_str()), 0);
        ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
    }
    tovel_close();

    std::vector<pid_t> programs;
    for (int position = 0; position < kPrograms; ++position) {
        programs.push_back(spawn([position] {
            ::alarm(20);
            if (tovel_open("SPITRANS=DORSIM", -1, position) != 1)
                return 100;
            int wrong = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            for (uint16_t round = 0; std::chrono::steady_clock::now() < until; ++round) {
                const Words mine{static_cast<uint16_t>(position), round, static_cast<uint16_t>(0xA500 | position)};
                Words back(mine.size());
                if (tovel_write_block(kAddress, 3, mine.data()) != 0 || tovel_read_block(kAddress, 3, back.data()) != 0)
                    return 101;
                wrong += back != mine;
            }
            tovel_close();
            return std::min(wrong, 99);
        }));
    }
    for (int position = 0; position < kPrograms; ++position)
        EXPECT_EQ(wait(programs[position]), 0) << "words read back wrong at position " << position;

    // Each position keeps what its own program wrote.
    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    for (int position = 0; position < kPrograms; ++position) {
        ASSERT_EQ(tovel_setvar("SPIMUL", std::to_string(position).c_str()), 0);
        Words got(3);
        ASSERT_EQ(tovel_read_block(kAddress, 3, got.data()), 0);
        EXPECT_EQ(got[0], position);
        EXPECT_EQ(got[2], 0xA500 | position);
    }
}

// A program at multiplexer position 3 whose daemon goes while it runs:
// stopped by hand, or killed.  Another program then opens positions 0 and 3
// of the daemon started next, with its own settings, and writes there.  The
// program's later writes, over the connection it makes to that daemon, land
// at position 3, never at 0; and the settings the program opened its chip
// with, when it gave any, are not given again to positions the other
// program has opened: its chips keep their kind and its words.
struct DaemonGoneCase {
    const char* what;
    bool killed;
    const char* settings;  // the program's open's, after SPITRANS=DORSIM
};

void PrintTo(const DaemonGoneCase& c, std::ostream* os) { *os << c.what; }

class DorsimDaemonGone : public DorsimDaemon, public testing::WithParamInterface<DaemonGoneCase> {
protected:
    // The program writes here; the word after it is the other program's.
    static constexpr uint16_t kAddress = 0x0A60;
    static constexpr uint16_t kOthersWord = 0x7777;

    // The other program on the daemon serving now (started when none is):
    // chips of the kind it names at positions 0 and 3, the word at kAddress
    // cleared and its own word after it at both.
    static void prepareTheChips() {
        sim::Failure failure;
        auto chip = sim::RemoteChipLink::connect(sim::daemonSocketPath(), testsupport::stagedProgram("veltrixsim"),
                                                 failure);
        ASSERT_TRUE(chip) << failure.text;
        for (const char* position : {"0", "3"}) {
            Words words{0, kOthersWord};
            sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", position},
                                         {sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMPROFILE", "veltrix"},
                                         {sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMPRESENT", "1"},
                                         {sim::ItemKind::Write, kAddress, 2, words.data(), nullptr, nullptr}};
            ASSERT_TRUE(chip->runSequence(items, 4, failure)) << failure.text;
        }
    }
    // The program's word and the other program's at a position, and the
    // kind of chip there.
    struct At {
        Words words;
        std::string profile;
    };
    static At at(const char* position) {
        sim::Failure failure;
        auto chip = sim::RemoteChipLink::connect(sim::daemonSocketPath(), {}, failure);
        EXPECT_TRUE(chip) << failure.text;
        At found{{0xDEAD, 0xDEAD}, ""};
        sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", position},
                                     {sim::ItemKind::Read, kAddress, 2, found.words.data(), nullptr, nullptr}};
        if (chip) {
            EXPECT_TRUE(chip->runSequence(items, 2, failure)) << failure.text;
            found.profile = chip->variable("SIMPROFILE");
        }
        return found;
    }
};

TEST_P(DorsimDaemonGone, TheProgramsLaterWritesLandAtItsOwnPosition) {
    ASSERT_NO_FATAL_FAILURE(prepareTheChips());
    ASSERT_EQ(tovel_open((std::string("SPITRANS=DORSIM ") + GetParam().settings).c_str(), -1, 3), 1);
    ASSERT_EQ(tovel_write(kAddress, 0x1111), 0);
    ASSERT_EQ(at("3").words[0], 0x1111);

    if (GetParam().killed) {
        auto socket = platform::LocalSocket::connect(sim::daemonSocketPath());
        ASSERT_TRUE(socket);
        const uint32_t daemon = socket->peerProcess();
        ASSERT_NE(daemon, 0u);
        socket.reset();
        ASSERT_TRUE(platform::killProcess(daemon));
        // Its socket file stays, and refuses connections once it is dead.
        ASSERT_TRUE(testsupport::waitUntil([] { return !platform::LocalSocket::connect(sim::daemonSocketPath()); }))
            << "the daemon did not end";
    } else {
        testsupport::ProcessOptions options;
        options.environment["XDG_RUNTIME_DIR"] = runtime_.path().string();
        const auto stop = testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}, options);
        ASSERT_EQ(stop.exitCode, 0) << stop.err;
    }
    ASSERT_NO_FATAL_FAILURE(prepareTheChips());

    // The first write after the loss may fail (the chip's state went with
    // the daemon); one of the next few goes through.
    bool written = false;
    for (int attempt = 0; attempt < 3 && !written; ++attempt)
        written = tovel_write(kAddress, 0x2222) == 0;
    ASSERT_TRUE(written);
    ASSERT_EQ(tovel_write(kAddress, 0x3333), 0);
    const At three = at("3"), zero = at("0");
    EXPECT_EQ(three.words, (Words{0x3333, kOthersWord})) << "the chip at position 3 was powered on again";
    EXPECT_EQ(zero.words, (Words{0x0000, kOthersWord})) << "the program's words landed at position 0, or its chip "
                                                           "was powered on again";
    EXPECT_EQ(three.profile, "veltrix");
    EXPECT_EQ(zero.profile, "veltrix");
}

INSTANTIATE_TEST_SUITE_P(Table, DorsimDaemonGone,
                         testing::Values(DaemonGoneCase{"stopped", false, ""}, DaemonGoneCase{"killed", true, ""},
                                         DaemonGoneCase{"stopped, the program's chip opened as another kind", false,
                                                        "SIMPROFILE=veltrix-nextgen SIMMAILBOX=1"}));

}  // namespace
