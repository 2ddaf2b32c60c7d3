// pinlace on the stand-in driver of the Tangle adapter: finding and
// choosing adapters, delay and clock, firmware gates, VXCMD, failures and
// the trace; flash programmers at once on the adapters of spidevsim, and a
// program on a shared adapter between two of its writes.
#include "plugin.h"
#include "standin.h"

#include "tovelink/tovelink.h"

#include "spidrivers/devices.h"

#include "sim/link.h"

#include "platform/filelock.h"
#include "platform/paths.h"
#include "testsupport/background.h"
#include "testsupport/forkedchild.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using simlacetest::TraceLines;
using Words = std::vector<uint16_t>;
using Ports = std::vector<std::pair<int, std::string>>;

class Pinlace : public simlacetest::PluginOnStandIn {
protected:
    Pinlace() : PluginOnStandIn("pinlace.so") {}
    // The adapters, their identities and the map file, then the first open.
    void open(int adapters = 1, const char* identities = nullptr, const char* map = nullptr) {
        startStandIn(adapters, {});
        if (identities) {
            ASSERT_TRUE(standIn->set("SIMTANGLEID", identities));
        }
        if (map) {
            const auto folder = platform::userConfigFolder() / "Zykron Devices";
            std::filesystem::create_directories(folder);
            testsupport::writeFile(folder / "tanglemap.txt", map);
        }
        openPlugin();
    }
    void TearDown() override {
        PluginOnStandIn::TearDown();
        std::filesystem::remove(platform::userConfigFolder() / "Zykron Devices" / "tanglemap.txt");
    }
    int vxcmd(Words& unit, int check = 1) {
        return plugin.get<spifns_vxcmd_cmd_t>("spifns_vxcmd_cmd")(unit.data(), static_cast<int>(unit.size()), check);
    }
};

TEST_F(Pinlace, ListsAdaptersByIdentityOrByThePortMap) {
    open(3, "12345,0,777", "3=777\n");
    EXPECT_EQ(ports(), (Ports{{0, "USB SPI (12345)"}, {1, "USB SPI (port 1)"}, {3, "USB SPI (3)"}}));
}

struct SelectCase {
    const char* what;
    const char* map;  // tanglemap.txt, or null
    const char* port;
    int result;
    const char* selected;  // SPIPORT afterwards, or the error
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.what; }

class PinlaceSelection : public Pinlace, public testing::WithParamInterface<SelectCase> {};

TEST_P(PinlaceSelection, ChoosesTheAdapter) {
    const SelectCase& c = GetParam();
    open(4, "11111,12345,123,22222", c.map);
    EXPECT_EQ(plugin.set("SPIPORT", c.port), c.result) << c.what;
    EXPECT_EQ(c.result == 0 ? plugin.getvar("SPIPORT") : error(), c.selected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinlaceSelection,
    testing::Values(
        SelectCase{"adapter number", nullptr, "3", 0, "3"},
        SelectCase{"adapter number missing", nullptr, "7", 1, "514 Couldn't find USB device on port 7"},
        SelectCase{"port map entry", "3=12345\n", "3", 0, "1"},
        SelectCase{"port map entry, identity missing", "3=55555\n", "3", 1, "514 Couldn't find device with id (55555)"},
        SelectCase{"map keeps unnamed ports", "3=12345\n", "2", 1, "514 Couldn't find device with id (00002)"},
        SelectCase{"identity", nullptr, "12345", 0, "1"},
        SelectCase{"identity without its leading zeros", nullptr, "123", 0, "2"},
        SelectCase{"identity with them", nullptr, "00123", 0, "2"},
        SelectCase{"identity missing", nullptr, "99999", 1, "514 Couldn't find device with id (99999)"},
        SelectCase{"reversed map line", "12345-1\n", "1", 0, "1"}));

TEST_F(Pinlace, PortMapReadingStopsAtALineOfTwoIdentities) {
    open(2, "20001,20002", "garbage\n0=20002\n20-30\n1=20001\n");
    EXPECT_EQ(ports(), (Ports{{0, "USB SPI (20001)"}, {0, "USB SPI (0)"}}));
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    EXPECT_EQ(plugin.getvar("SPIPORT"), "1");
    // The line after "20-30" was not read: port 1 still shows identity 1.
    EXPECT_EQ(plugin.set("SPIPORT", "1"), 1);
    EXPECT_EQ(error(), "514 Couldn't find device with id (00001)");
}

TEST_F(Pinlace, SelectionReadsTheFirmwareAndNamesTheLock) {
    open(2, "10000,10001");
    ASSERT_TRUE(standIn->set("SIMTANGLEFW", "0x0200,0x0107"));
    EXPECT_EQ(plugin.getvar("SPIPORT"), "-1");
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    EXPECT_EQ(plugin.getvar("TANGLEVERSION"), "0107");
    EXPECT_EQ(plugin.getvar("MUTEXNAME"), "pinlace_mutex_1");
}

struct ClockCase {
    const char* clock;
    const char* delay;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << "SPICLOCK=" << c.clock; }

class PinlaceClock : public Pinlace, public testing::WithParamInterface<ClockCase> {};

TEST_P(PinlaceClock, ClockSetsTheDelay) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    ASSERT_EQ(plugin.set("SPICLOCK", GetParam().clock), 0);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), GetParam().delay);
}

INSTANTIATE_TEST_SUITE_P(Table, PinlaceClock,
                         testing::Values(ClockCase{"1000", "4"}, ClockCase{"500", "12"}, ClockCase{"20", "393"},
                                         ClockCase{"1999", "1"}, ClockCase{"2000", "0"}, ClockCase{"4000", "0"},
                                         ClockCase{"0.5", "15870"}));

TEST_F(Pinlace, DelayGivesTheClockAndSameDelaysSendNothing) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    for (auto [delay, clock] : {std::pair{"1", "1785.714286"}, {"4", "1066.098081"}, {"0", "4000"}}) {
        ASSERT_EQ(plugin.set("SPISHIFTPERIOD", delay), 0);
        EXPECT_EQ(plugin.getvar("SPICLOCK"), clock) << delay;
    }
    TraceLines::lines().clear();
    ASSERT_EQ(plugin.set("SPICLOCK", "1000"), 0);
    ASSERT_EQ(plugin.set("SPICLOCK", "1100"), 0);  // also delay 4
    EXPECT_EQ(TraceLines::joined(), "Tangle Set Delays 4\n");
    EXPECT_EQ(plugin.set("SPICLOCK", "0"), 1);
    EXPECT_EQ(error(), "515 Bad value for SPICLOCK: \"0\"");
}

TEST_F(Pinlace, SpiSlowerLengthensTheDelayUpTo2000) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    for (auto [from, to] : {std::pair{"0", "1"}, {"1999", "2499"}, {"2000", "2000"}}) {
        ASSERT_EQ(plugin.set("SPISHIFTPERIOD", from), 0);
        EXPECT_EQ(plugin.command("SPISLOWER"), nullptr);
        EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), to) << from;
    }
}

struct GateCase {
    const char* firmware;
    bool vxcmd;
    bool commandBits;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << "firmware " << c.firmware; }

class PinlaceFirmware : public Pinlace, public testing::WithParamInterface<GateCase> {};

TEST_P(PinlaceFirmware, OldFirmwareRefusesVxcmdAndCommandBits) {
    const GateCase& c = GetParam();
    open();
    ASSERT_TRUE(standIn->set("SIMTANGLEFW", c.firmware));
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    EXPECT_EQ(plugin.get<spifns_vxcmd_init_t>("spifns_vxcmd_init")(0x6B, 0x2000), c.vxcmd ? 0 : 1);
    if (!c.vxcmd) {
        EXPECT_EQ(error(), "520 Unable to initialise VXCMDs, Tangle firmware too old");
    }
    Words unit{0, 6, 0, 0x2819, 0, 0};
    EXPECT_EQ(vxcmd(unit), c.vxcmd ? 0 : 1);
    // A skipped command-bit item fails the sequence; the items around it run.
    Words word(1, 0xEEEE);
    EXPECT_EQ(plugin.sequence({{TOVEL_SEQ_SETVAR, 0, 0, "SPICMDREADBITS", const_cast<char*>("0x20")},
                               {TOVEL_SEQ_READ, 0xFF9A, 1, nullptr, word.data()}}),
              c.commandBits ? 0 : 1);
    EXPECT_EQ(word, Words{0x1100});
    EXPECT_EQ(standIn->log().find("setvar SPICMDREADBITS=0x20") != std::string::npos, c.commandBits);
    if (!c.commandBits) {
        EXPECT_EQ(error(), "520 Unable to set command bits, Tangle firmware too old");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PinlaceFirmware,
                         testing::Values(GateCase{"0x0104", false, false}, GateCase{"0x0105", true, false},
                                         GateCase{"0x0108", true, false}, GateCase{"0x0109", true, true}));

TEST_F(Pinlace, VxcmdRunsInTheAdapterAndReportsTheChipsRefusal) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    ASSERT_EQ(plugin.get<spifns_vxcmd_init_t>("spifns_vxcmd_init")(0x6B, 0x2000), 0);
    Words unit{0, 6, 0, 0x2819, 0, 0};
    ASSERT_EQ(vxcmd(unit), 0);
    EXPECT_EQ(unit, (Words{1, 6, 0, 0x2819, 0, 0x0C1D}));
    // A stopped processor answers nothing: with the check a failure, without
    // it the words come back as the adapter has them.
    ASSERT_EQ(plugin.write(0x006A, {2}), 0);
    Words again{0, 6, 0, 0x2819, 0, 0};
    EXPECT_EQ(vxcmd(again), 1);
    EXPECT_EQ(error(), "517 VXCMD failed on Tangle");
    EXPECT_EQ(vxcmd(again, 0), 0);
    // A unit too long for one packet fails and says so.
    Words tooLong(509, 0);
    EXPECT_EQ(vxcmd(tooLong), 1);
    EXPECT_EQ(error(), "518 VXCMD of 509 words does not fit a Tangle packet");
    EXPECT_NE(TraceLines::joined().find("Tangle VXCMD cmd\nToo long\n"), std::string::npos);
}

TEST_F(Pinlace, SettingsWaitForTheTransfersBeforeThem) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    // The write reaches the chip at multiplexer position 0 before the
    // multiplexer moves on.
    Words five{5};
    ASSERT_EQ(plugin.sequence({{TOVEL_SEQ_WRITE, 0x0100, 1, nullptr, five.data()},
                               {TOVEL_SEQ_SETVAR, 0, 0, "SPIMUL", const_cast<char*>("1")},
                               {TOVEL_SEQ_SETVAR, 0, 0, "SPIMUL", const_cast<char*>("0")}}),
              0);
    EXPECT_EQ(standIn->read(0x0100, 1), Words{5});
    EXPECT_NE(TraceLines::joined().find("Tangle Write [0100]\nTangle mul dev 1\nTangle mul dev 0\n"), std::string::npos)
        << TraceLines::joined();
}

TEST_F(Pinlace, LongTransfersArePackedAndTraced) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    Words data(1200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint16_t>(i * 3);
    ASSERT_EQ(plugin.write(0x1000, data), 0);
    EXPECT_EQ(standIn->read(0x1000, 1200), data);
    TraceLines::lines().clear();
    int rc = 1;
    EXPECT_EQ(plugin.read(0x1000, 1200, &rc), data);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TraceLines::joined(),
              "Tangle Read [1000,11f8] = 0000 0003 0006 ...\n"
              "Tangle Read [11f9,13f1] = 05eb 05ee 05f1 ...\n"
              "Tangle Read [13f2,14af] = 0bd6 0bd9 0bdc ...\n");
    TraceLines::lines().clear();
    Words a(1), b(3);
    Words w{0x77};
    ASSERT_EQ(plugin.sequence({{TOVEL_SEQ_SETVAR, 0, 0, "SPICMDBITS", const_cast<char*>("0x20")},
                               {TOVEL_SEQ_READ, 0x1000, 1, nullptr, a.data()},
                               {TOVEL_SEQ_WRITE, 0x2000, 1, nullptr, w.data()},
                               {TOVEL_SEQ_READ, 0x1001, 3, nullptr, b.data()}}),
              0);
    EXPECT_EQ(TraceLines::joined(),
              "/--\n"
              "| Tangle Set Read CmdBits - 0x20\n"
              "| Tangle Set Write CmdBits - 0x20\n"
              "| Tangle Read [1000] = 0000 \n"
              "| Tangle Write [2000]\n"
              "| Tangle Read [1001,1003] = 0003 0006 0009 \n"
              "\\--\n");
}

TEST_F(Pinlace, FailedReadsAndRunStatesAreTheAdaptersFailures) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    ASSERT_TRUE(standIn->set("SIMFAIL", "1,517"));
    Words a(1), b(1);
    EXPECT_EQ(plugin.sequence(
                  {{TOVEL_SEQ_READ, 0x0040, 1, nullptr, a.data()}, {TOVEL_SEQ_READ, 0x0050, 1, nullptr, b.data()}}),
              1);
    unsigned short address = 0;
    EXPECT_EQ(error(&address), "517 Read failed on tangle");
    EXPECT_EQ(address, 0x0040);
    EXPECT_EQ(TraceLines::joined(), "/--\n| Tangle Read [0040]\n| Read failed on tangle\n\\--\n");
    // No chip behind the adapter: the run state fails on the adapter.
    ASSERT_TRUE(standIn->set("SIMPRESENT", "0"));
    TraceLines::lines().clear();
    EXPECT_EQ(plugin.get<spifns_veltrix_vek_stopped_t>("spifns_veltrix_vek_stopped")(), -1);
    EXPECT_EQ(error(), "517 vek_stopped failed on tangle");
    EXPECT_EQ(TraceLines::joined(), "Tangle VEK Stopped? = failed on tangle\n");
}

TEST_F(Pinlace, DriverFailuresAndTimeOutsAreExchangeFailures) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    ASSERT_TRUE(standIn->set("SIMTANGLEFAIL", "1"));
    int rc = 0;
    plugin.read(0x0040, 1, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(error(), "516 Input/output error: Driver IO failed: Unable to send sequence");
    EXPECT_EQ(TraceLines::joined(), "Tangle Fail - Input/output error: Driver IO failed\n");
    ASSERT_TRUE(standIn->set("SIMTANGLETIMEOUT", "1"));
    EXPECT_EQ(plugin.set("SPISHIFTPERIOD", "7"), 1);
    EXPECT_EQ(error(), "516 Connection timed out: Driver IO timed out: Unable to set delays");
    // The driver went away.
    standIn->stop();
    EXPECT_EQ(plugin.command("DFU"), std::string("No such file or directory: Unable to open USB driver: Unable to "
                                                 "enable DFU mode"));
}

TEST_F(Pinlace, WithoutAnAdapterListNothingIsFoundAndTheErrorSaysSo) {
    open(0);
    EXPECT_EQ(ports(), Ports{});
    EXPECT_EQ(plugin.set("SPIPORT", "0"), 1);
    EXPECT_EQ(error(), "514 Couldn't find USB device on port 0");
    EXPECT_EQ(plugin.get<spifns_veltrix_vek_stopped_t>("spifns_veltrix_vek_stopped")(), -1);
    EXPECT_EQ(error(), "514 No Tangle device found");
}

// A program that cannot take the machine-wide driver lock sends the adapter
// nothing, since another program could come between its selection and its
// transfer, and says why.  The program is a child of this one, with a
// runtime folder of its own that holds a folder where the lock file should
// be: its lock objects are copies that never lock, and the one it makes
// cannot lock either.
TEST_F(Pinlace, AnExchangeWithoutTheDriverLockIsNotMade) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    testsupport::TempDir runtime;
    const auto lockFile = runtime / "zyk" / "locks" / "zyk_mutex_tangle_driver_mutex";
    std::filesystem::create_directories(lockFile);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        ::alarm(30);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        const int result = plugin.set("SPIMUL", "1");
        const std::string said = std::to_string(result) + " " + error();
        ::_exit(::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    std::string said;
    char piece[256];
    for (ssize_t n; (n = ::read(answer[0], piece, sizeof piece)) > 0;)
        said.append(piece, static_cast<size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(program, &status, 0);
    EXPECT_EQ(said, "1 516 Unable to lock USB driver (" + lockFile.string() + "): Unable to set multipled device");
    EXPECT_EQ(standIn->log().find("SPIMUL"), std::string::npos) << standIn->log();
}

// A program killed while it wrote the record of its adapter's position
// leaves the record's temporary file behind.  The next program that writes
// the record holds the driver lock, so nobody is half-way through a write of
// it: it removes those files (a link among them as a link), and nothing
// else, and the record it writes names its position.
TEST_F(Pinlace, TemporaryRecordsOfKilledProgramsGoWhenTheRecordIsWritten) {
    namespace fs = std::filesystem;
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    const fs::path record = platform::runtimeFolder() / "tangle-multiplexer" /
                            spidrivers::tangleDevicePath(0).filename();
    const fs::path folder = record.parent_path();
    const std::string name = record.filename().string();
    testsupport::TempDir outside;
    testsupport::writeFile(outside / "kept", "kept");
    fs::create_directories(folder);
    const std::vector<fs::path> leftovers{folder / ("." + name + ".a1B2c3"), folder / ("." + name + ".ZZZZZZ"),
                                          folder / ("." + name + ".lnk000")};
    testsupport::writeFile(leftovers[0], "3 00");
    testsupport::writeFile(leftovers[1], "");
    fs::create_symlink(outside / "kept", leftovers[2]);
    const std::vector<fs::path> others{folder / ("." + name + ".abc"), folder / ("." + name + ".a1B2c3d"),
                                       folder / (name + ".a1B2c3"), folder / ".other-record.a1B2c3"};
    for (const fs::path& other : others)
        testsupport::writeFile(other, "other");

    ASSERT_EQ(plugin.set("SPIMUL", "1"), 0) << error();
    for (const fs::path& leftover : leftovers)
        EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << leftover;
    for (const fs::path& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(testsupport::readFile(outside / "kept"), "kept");
    ASSERT_EQ(fs::symlink_status(record).type(), fs::file_type::regular);
    EXPECT_EQ(testsupport::readFile(record).substr(0, 2), "1 ");
    EXPECT_EQ(plugin.write(0x0100, {7}), 0) << error();
}

// A symbolic link where the folder of the adapters' records belongs, as
// anybody may put one: pinlace opens the folder where it lies, so it writes
// no record where the link points and removes nothing there (neither a file
// named like its record nor ones named like its temporaries).  Without a
// record the adapter's position is unknown, and is sent again ahead of each
// transfer.
TEST_F(Pinlace, NothingIsWrittenOrRemovedThroughALinkAsTheRecordsFolder) {
    namespace fs = std::filesystem;
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
    const fs::path folder = platform::runtimeFolder() / "tangle-multiplexer";
    const std::string name = spidrivers::tangleDevicePath(0).filename().string();
    testsupport::TempDir outside;
    const std::vector<fs::path> users{outside / name, outside / ("." + name + ".a1B2c3"),
                                      outside / ("." + name + ".ZZZZZZ")};
    for (const fs::path& file : users)
        testsupport::writeFile(file, "the user's");
    fs::remove_all(folder);
    fs::create_directory_symlink(outside.path(), folder);

    ASSERT_EQ(plugin.set("SPIMUL", "1"), 0) << error();
    TraceLines::lines().clear();
    for (uint16_t word : {0x7001, 0x7002})
        EXPECT_EQ(plugin.write(0x0100, {word}), 0) << error();
    EXPECT_EQ(TraceLines::joined(), "Tangle mul dev 1\nTangle Write [0100]\nTangle mul dev 1\nTangle Write [0100]\n");

    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(outside.path())) {
        ++files;
        EXPECT_EQ(testsupport::readFile(entry.path()), "the user's") << entry.path();
    }
    EXPECT_EQ(files, users.size());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder)));
    // The link goes with the test: the tests after it keep records there.
    fs::remove(folder);
}

// ---- programs at once on spidevsim's adapters -----------------------------

struct AtOnceCase {
    const char* what;
    int adapters;  // spidevsim --adapters
    std::vector<std::pair<int, int>> programs;  // each program's adapter port and multiplexer position
};

void PrintTo(const AtOnceCase& c, std::ostream* os) { *os << c.what; }

class PinlaceProgramsAtOnce : public testing::TestWithParam<AtOnceCase> {
protected:
    void TearDown() override { testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}); }
    // An image of three sectors that no other program's image matches.
    std::string image(size_t program, int round) {
        std::string words;
        for (unsigned a = 0; a < 2 * 4096 + 5; ++a) {
            char line[32];
            std::snprintf(
                line, sizeof line, "@%06x %04x\r\n", a,
                (a * 7 + 0x1000 * static_cast<unsigned>(program) + 0x100 * static_cast<unsigned>(round)) & 0xFFFF);
            words += line;
        }
        const auto file = dir_ / ("image-" + std::to_string(program) + "-" + std::to_string(round) + ".vuv");
        testsupport::writeFile(file, words);
        return file.string();
    }
    // glimwritecmd on the program's adapter and position, with more
    // arguments; the programs run at once.
    std::vector<testsupport::ProcessResult> atOnce(const std::vector<std::pair<int, int>>& programs,
                                                   const std::vector<std::vector<std::string>>& args) {
        std::vector<testsupport::ProcessResult> results(programs.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < programs.size(); ++i)
            threads.emplace_back([&, i] {
                const auto& [port, position] = programs[i];
                std::vector<std::string> all{"-TRANS", "SPITRANS=USB", "-NORUN", "-PORT", std::to_string(port)};
                all.insert(all.end(), {"-MUL", std::to_string(position)});
                all.insert(all.end(), args[i].begin(), args[i].end());
                testsupport::ProcessOptions options;
                options.timeoutSeconds = 120;
                results[i] = testsupport::runProcess(testsupport::stagedProgram("glimwritecmd"), all, options);
            });
        for (auto& thread : threads)
            thread.join();
        return results;
    }
    testsupport::TempDir dir_;
};

// Programs on one adapter, or on two, each at its own multiplexer position
// and all at once: every burn reaches its own chip and says so only when it
// is there, and every verify reads its own chip.  A burn that said
// "Success" of another chip, or that lost its chip half-way, fails its
// verify (each round's images differ from the round before and from every
// other program's).
TEST_P(PinlaceProgramsAtOnce, EachBurnsAndVerifiesItsOwnChip) {
    const AtOnceCase& c = GetParam();
    testsupport::BackgroundProcess devices(testsupport::stagedProgram("spidevsim"),
                                           {"--adapters", std::to_string(c.adapters), "--ports", "0"},
                                           dir_ / "spidevsim.out");
    ASSERT_TRUE(devices.waitForOutput("serving")) << devices.output();
    // A chip at every position used (spidevsim's chip is veltrixsim's).
    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    for (const auto& [port, position] : c.programs) {
        ASSERT_EQ(tovel_setvar("SPIMUL", std::to_string(position).c_str()), 0);
        ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
    }
    tovel_close();

    constexpr int kRounds = 3;
    std::vector<std::vector<std::string>> burns(c.programs.size()), verifies(c.programs.size());
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < c.programs.size(); ++i) {
            burns[i] = {image(i, round)};
            verifies[i] = {"-VERIFY", burns[i][0]};
        }
        const auto burnt = atOnce(c.programs, burns);
        const auto verified = atOnce(c.programs, verifies);
        for (size_t i = 0; i < c.programs.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", port " + std::to_string(c.programs[i].first) +
                         ", position " + std::to_string(c.programs[i].second));
            EXPECT_EQ(burnt[i].exitCode, 0) << burnt[i].out;
            EXPECT_EQ(verified[i].exitCode, 0) << verified[i].out;
            EXPECT_NE(verified[i].out.find("Result: Verify Passed\n"), std::string::npos) << verified[i].out;
        }
    }
    // One after another, each position holds its own program's last image.
    for (size_t i = 0; i < c.programs.size(); ++i) {
        const auto alone = atOnce({c.programs[i]}, {verifies[i]});
        EXPECT_EQ(alone[0].exitCode, 0) << "position " << c.programs[i].second << "\n" << alone[0].out;
    }
    EXPECT_EQ(devices.stop(), 0) << devices.output();
}

// A program at position 3 that names its adapter again (SPIPORT as it was)
// still has its position: when another program has moved the adapter to
// position 1 meanwhile, its next write goes back to position 3.
TEST_F(PinlaceProgramsAtOnce, AProgramThatNamesItsAdapterAgainKeepsItsPosition) {
    constexpr uint16_t kAddress = 0x0A40;
    testsupport::BackgroundProcess devices(testsupport::stagedProgram("spidevsim"), {"--adapters", "1", "--ports", "0"},
                                           dir_ / "spidevsim.out");
    ASSERT_TRUE(devices.waitForOutput("serving")) << devices.output();
    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    for (const char* position : {"1", "3"}) {
        ASSERT_EQ(tovel_setvar("SPIMUL", position), 0);
        ASSERT_EQ(tovel_setvar("SIMPRESENT", "1"), 0);
        ASSERT_EQ(tovel_write(kAddress, 0x0000), 0);
    }
    tovel_close();

    ASSERT_EQ(tovel_open("SPITRANS=USB", 0, 3), 1);
    ASSERT_EQ(tovel_write(kAddress, 0x3001), 0);
    ASSERT_EQ(tovel_setvar("SPIPORT", "0"), 0);
    // The other program, at position 1 on the same adapter.
    const auto other = atOnce({{0, 1}}, {{"-IDENTIFY"}});
    EXPECT_EQ(other[0].exitCode, 0) << other[0].out;
    ASSERT_EQ(tovel_write(kAddress, 0x3002), 0);
    tovel_close();

    ASSERT_EQ(tovel_open("SPITRANS=DORSIM", -1, -1), 1);
    unsigned short word = 0;
    ASSERT_EQ(tovel_setvar("SPIMUL", "3"), 0);
    ASSERT_EQ(tovel_read(kAddress, &word), 0);
    EXPECT_EQ(word, 0x3002);
    ASSERT_EQ(tovel_setvar("SPIMUL", "1"), 0);
    ASSERT_EQ(tovel_read(kAddress, &word), 0);
    EXPECT_EQ(word, 0x0000) << "the write after the other program landed at its position";
    tovel_close();
    EXPECT_EQ(devices.stop(), 0) << devices.output();
}

// ---- a program on a shared adapter, between two of its writes -------------

// Bounds the calling process's address space to what it holds now and
// `more` bytes: a program that reads without a bound (a record linked to
// /dev/zero) then ends with a failure, not with the machine's memory.
bool limitAddressSpace(rlim_t more) {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    if (!(statm >> pages))
        return false;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + more;
    const rlimit bound{limit, limit};
    return ::setrlimit(RLIMIT_AS, &bound) == 0;
}

// What a row has at hand between the program's two writes.
struct Between {
    std::filesystem::path record;  // of the adapter's position
    sim::ChipLink& chip;
    pid_t driver;  // spidevsim
    pid_t program;
    // Run on a thread of its own while the program makes its second write.
    std::function<void()> meanwhile;
};

// What meets a program at position 3 of adapter 0 between two of its
// writes: another program, the adapter's power, or what lies where the
// record of the adapter's position should be.
struct BetweenWritesCase {
    const char* what;
    const char* killAfterSelecting;  // spidevsim's SPIDEVSIM_KILL_AFTER_SELECTING, or null
    std::function<void(Between&)> happen;
};

void PrintTo(const BetweenWritesCase& c, std::ostream* os) { *os << c.what; }

class PinlaceBetweenWrites : public testing::TestWithParam<BetweenWritesCase> {
public:
    // The program writes its words here; the word after it is written by
    // nobody but the other program of a row, which must not reach it.
    static constexpr uint16_t kAddress = 0x0A40;

protected:
    void TearDown() override { testsupport::runProcess(testsupport::stagedProgram("veltrixsim"), {"--stop"}); }
    testsupport::TempDir dir_;
};

// The program's second write reaches its own chip, whatever came between:
// never the chip of a program that died just after its selection, nor the
// chip at position 0 after the adapter's power-on; and a FIFO or a link
// where the record should be neither holds the program up nor is written
// through.
TEST_P(PinlaceBetweenWrites, TheSecondWriteReachesItsOwnChip) {
    const BetweenWritesCase& c = GetParam();
    if (c.killAfterSelecting)
        ::setenv("SPIDEVSIM_KILL_AFTER_SELECTING", c.killAfterSelecting, 1);
    testsupport::BackgroundProcess devices(testsupport::stagedProgram("spidevsim"), {"--adapters", "1", "--ports", "0"},
                                           dir_ / "spidevsim.out");
    ::unsetenv("SPIDEVSIM_KILL_AFTER_SELECTING");
    ASSERT_TRUE(devices.waitForOutput("serving")) << devices.output();
    sim::Failure failure;
    auto chip = sim::RemoteChipLink::connect(sim::daemonSocketPath(), testsupport::stagedProgram("veltrixsim"),
                                             failure);
    ASSERT_TRUE(chip) << failure.text;
    auto wordsAt = [&](int position) {
        const std::string text = std::to_string(position);
        Words words{0xDEAD, 0xDEAD};
        sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", text.c_str()},
                                     {sim::ItemKind::Read, kAddress, 2, words.data(), nullptr, nullptr}};
        EXPECT_TRUE(chip->runSequence(items, 2, failure)) << failure.text;
        return words;
    };
    for (const char* position : {"0", "1", "3"}) {
        Words zeros(2, 0);
        sim::SequenceItem items[] = {{sim::ItemKind::SetVariable, 0, 0, nullptr, "SPIMUL", position},
                                     {sim::ItemKind::SetVariable, 0, 0, nullptr, "SIMPRESENT", "1"},
                                     {sim::ItemKind::Write, kAddress, 2, zeros.data(), nullptr, nullptr}};
        ASSERT_TRUE(chip->runSequence(items, 3, failure)) << failure.text;
    }

    // The program, in a process of its own: its first write, then (once the
    // test says so) its second; the exit status says how they went.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        // A program held up ends the test, not the run; one that throws
        // ends here, not in the test's code; one that reads without a bound
        // runs out of its memory.
        ::alarm(30);
        if (!limitAddressSpace(rlim_t(256) << 20))
            ::_exit(13);
        try {
            char byte = 1;
            if (tovel_open("SPITRANS=USB", 0, 3) != 1 || tovel_write(kAddress, 0x3001) != 0)
                ::_exit(10);
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                ::_exit(11);
            ::_exit(tovel_write(kAddress, 0x3002) == 0 ? 0 : 1);
        } catch (...) {
            ::_exit(12);
        }
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    const bool firstWritten = ::read(ready[0], &byte, 1) == 1;
    EXPECT_TRUE(firstWritten) << "the program's first write failed";
    Between between{platform::runtimeFolder() / "tangle-multiplexer" / spidrivers::tangleDevicePath(0).filename(),
                    *chip,
                    devices.pid(),
                    program,
                    {}};
    std::thread meanwhile;
    if (firstWritten) {
        c.happen(between);
        if (between.meanwhile)
            meanwhile = std::thread(between.meanwhile);
        EXPECT_EQ(::write(go[1], &byte, 1), 1);
    }
    ::close(ready[0]);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    if (meanwhile.joinable())
        meanwhile.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : "ended by signal " + std::to_string(WTERMSIG(status)));
    EXPECT_EQ(wordsAt(3), (Words{0x3002, 0x0000})) << "the program's chip did not keep its words";
    EXPECT_EQ(wordsAt(1), (Words{0x0000, 0x0000})) << "a write reached position 1";
    EXPECT_EQ(wordsAt(0), (Words{0x0000, 0x0000})) << "a write reached position 0";
    EXPECT_EQ(std::filesystem::symlink_status(between.record).type(), std::filesystem::file_type::regular);
    if (c.killAfterSelecting) {
        EXPECT_NE(devices.output().find("killed process"), std::string::npos) << devices.output();
    }
    EXPECT_EQ(devices.stop(), 0) << devices.output();
}

// Another program at position 1, killed once the adapter has taken its
// selection and before it learnt so.
void programKilledAfterItsSelection(Between&) {
    const auto killed = testsupport::runProcess(
        testsupport::stagedProgram("glimwritecmd"),
        {"-TRANS", "SPITRANS=USB", "-NORUN", "-PORT", "0", "-MUL", "1", "-IDENTIFY"});
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out;
}

void chipPoweredOn(Between& b) { EXPECT_TRUE(b.chip.command("SIMRESET")); }

void fifoAsTheRecord(Between& b) {
    std::filesystem::remove(b.record);
    ASSERT_EQ(::mkfifo(b.record.c_str(), 0600), 0);
}

void linkToDevZeroAsTheRecord(Between& b) {
    std::filesystem::remove(b.record);
    std::filesystem::create_symlink("/dev/zero", b.record);
}

// Another program moves the adapter to position 1, and the record becomes a
// link to a file of the user's that names position 3 with the adapter's
// power-on: a record read through it would have the program send nothing
// and write at position 1.
void linkToAFileNamingTheProgramsPositionAsTheRecord(Between& b) {
    const std::filesystem::path& record = b.record;
    const auto moved = testsupport::runProcess(
        testsupport::stagedProgram("glimwritecmd"),
        {"-TRANS", "SPITRANS=USB", "-NORUN", "-PORT", "0", "-MUL", "1", "-IDENTIFY"});
    EXPECT_EQ(moved.exitCode, 0) << moved.out << moved.err;
    const std::string text = testsupport::readFile(record);
    ASSERT_EQ(text.substr(0, 2), "1 ") << text;
    const auto elsewhere = record.parent_path().parent_path() / "users-own-file";
    testsupport::writeFile(elsewhere, "3 " + text.substr(2));
    std::filesystem::remove(record);
    std::filesystem::create_symlink(elsewhere, record);
}

// Whether a process holds the Tangle adapters' driver lock and sleeps: its
// request has gone out and it waits for the answer, the one wait of an
// exchange under that lock.
bool waitsForTheDriver(pid_t pid) {
    struct stat lock {};
    if (::stat(platform::lockFilePath("zyk_mutex_tangle_driver_mutex").c_str(), &lock) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"; a
    // waiter's line has "->" before FLOCK.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder, file;
        if (fields >> number >> kind >> mode >> access >> holder >> file && kind == "FLOCK" &&
            holder == std::to_string(pid) && file.ends_with(":" + std::to_string(lock.st_ino)))
            return testsupport::processState(pid) == 'S';
    }
    return false;
}

// Another program at position 1 sends a write while the driver is held (as
// a loaded machine holds it: spidevsim stopped) and is killed while it waits
// for the answer, its request queued and its driver lock gone with it.  The
// program then sends its selection of position 3 and its write, and only
// once its selection waits in the driver too does the driver go on.
void programKilledWithItsWriteQueued(Between& b) {
    testsupport::ForkedChild other([](testsupport::ForkedChild& self) {
        ::alarm(30);
        if (tovel_open("SPITRANS=USB", 0, 1) != 1)
            ::_exit(10);
        self.send('o');
        if (self.receive() != 'w')
            ::_exit(11);
        tovel_write(PinlaceBetweenWrites::kAddress + 1, 0xBBBB);
        ::_exit(12);
    });
    ASSERT_EQ(other.receive(), 'o') << "the other program did not open";
    ASSERT_EQ(::kill(b.driver, SIGSTOP), 0);
    const pid_t driver = b.driver;
    // Whatever happens below, the driver goes on once the program waits
    // for it (or gives up).
    b.meanwhile = [driver, program = b.program] {
        EXPECT_TRUE(testsupport::waitUntil([&] { return waitsForTheDriver(program); }))
            << "the program's selection never waited for the driver";
        ::kill(driver, SIGCONT);
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processState(driver) == 'T'; }));
    other.send('w');
    EXPECT_TRUE(testsupport::waitUntil([&] { return waitsForTheDriver(other.pid()); }))
        << "the other program's write never waited for the driver";
    other.killHard();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinlaceBetweenWrites,
    testing::Values(BetweenWritesCase{"a program killed after its selection", "1", programKilledAfterItsSelection},
                    BetweenWritesCase{"a program killed with its write queued in the held driver", nullptr,
                                      programKilledWithItsWriteQueued},
                    BetweenWritesCase{"the chip powered on (SIMRESET)", nullptr, chipPoweredOn},
                    BetweenWritesCase{"a FIFO as the record", nullptr, fifoAsTheRecord},
                    BetweenWritesCase{"a link to /dev/zero as the record", nullptr, linkToDevZeroAsTheRecord},
                    BetweenWritesCase{"a link as the record to a file naming the program's position", nullptr,
                                      linkToAFileNamingTheProgramsPositionAsTheRecord}));

INSTANTIATE_TEST_SUITE_P(Table, PinlaceProgramsAtOnce,
                         testing::Values(AtOnceCase{"one adapter", 1, {{0, 1}, {0, 3}}},
                                         AtOnceCase{"one adapter, three programs", 1, {{0, 0}, {0, 2}, {0, 3}}},
                                         AtOnceCase{"two adapters", 2, {{0, 1}, {1, 2}}}));

}  // namespace
