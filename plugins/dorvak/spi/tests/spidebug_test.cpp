// The direct-SPI back ends over a stand-in tovelink: the register traffic
// of each generation's operations, the status mapping, and the failures
// they report.
#include "dorvak/plugin/spi/spiconnection.h"
#include "dorvak/plugin/spi/spidebug.h"
#include "spitesting.h"

#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>

namespace {

// A back end whose connection loads the stand-in tovelink.
template <class Backend>
class OnFake : public Backend {
public:
    // The first base argument is passed as nullptr and the register map unchanged; the map alone
    // gives the addresses, which is why Vx5 and Vx5Other below share one back-end class yet
    // produce different traffic.
    OnFake(const SpiRegisterMap& map) : Backend(nullptr, map) {}

protected:
    std::unique_ptr<SpiConnection> createConnection() override {
        return std::make_unique<SpiConnection>(fakeTovelink());
    }
};

// Vx5Other differs from Vx5 only in the register map that backEnd passes to the same
// DorSpiDebugVx5 class.
enum Generation { Vx3, Vx5, Vx5Other, Vx7 };

// The nullptr after the switch is reached only for a value outside the enum, so callers that
// dereference the result rely on passing one of the four generations.
std::unique_ptr<DorSpiDebugBase> backEnd(Generation generation) {
    switch (generation) {
    case Vx3: return std::make_unique<OnFake<DorSpiDebugVx3>>(vx3RegisterMap());
    case Vx5: return std::make_unique<OnFake<DorSpiDebugVx5>>(vx5RegisterMap());
    case Vx5Other: return std::make_unique<OnFake<DorSpiDebugVx5>>(vx5OtherChipsRegisterMap());
    case Vx7: return std::make_unique<OnFake<DorSpiDebugVx7>>(vx7RegisterMap());
    }
    return nullptr;
}

// The lines of a log that match a pattern.
std::string matching(const std::string& log, const std::string& pattern) {
    // Keeps matching lines in log order, each with its newline restored, so "." keeps every
    // non-empty line and an empty result means nothing matched; for example "write a\nread b\n"
    // with "write" gives "write a\n".
    std::istringstream lines(log);
    std::string line, kept;
    const std::regex keep(pattern);
    while (std::getline(lines, line))
        if (std::regex_search(line, keep))
            kept += line + "\n";
    return kept;
}

class SpiDebug : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    // Opens a back end of the generation; the log starts after the open.
    DorSpiDebugBase& open(Generation generation) {
        debug = backEnd(generation);
        // EXPECT rather than ASSERT lets the helper still return the back end after a failed open,
        // so the test goes on and reports its later checks too.
        EXPECT_TRUE(debug->open("SPITRANS=DORSIM"));
        EXPECT_TRUE(debug->initialise(QString()));
        // Only the log's start moves; the registers the open configured stay, and later
        // comparisons use logSinceClear to skip the open's traffic.
        fake.clearLog();
        return *debug;
    }
    FakeTovelink fake;
    std::unique_ptr<DorSpiDebugBase> debug;
};

TEST_F(SpiDebug, OpeningConfiguresThePortInOrder) {
    open(Vx5);
    EXPECT_EQ(matching(fake.log(), "write|setvar"),
              "setvar SPISHIFTPERIODMODE=1\n"
              "write ff2b 0000\n"  // debug control
              "write ff34 0000\n"  // DSP enable
              "write ff90 0000\n"  // port access off
              "write ff33 8000\n"  // configuration word
              "write ff90 0002\n"  // port access on
              "write ff2b 0100\n"  // debug flag
              "write ff2b 0100\n"  // no data breakpoint
              "write ff2b 0100\n"  // no breakpoint 0
              "write ff34 0003\n");
}

// Each status word is poked at 0xFAE0, the Vx7 map's status register; 0x1B also maps to
// StoppedAtDataBreakpoint, so the 0x08 bit decides the state even when the 0x10, 0x02 and 0x01
// bits are set with it.
TEST_F(SpiDebug, StatusBitsGiveTheState) {
    struct Case {
        unsigned short status;
        DorDebugBase::DorState state;
    } cases[] = {
        {0x11, DorDebugBase::BreakpointRunning},
        {0x10, DorDebugBase::StoppedAtBreakpoint},
        {0x03, DorDebugBase::RunningAsleep},
        {0x02, DorDebugBase::StoppedAsleep},
        {0x08, DorDebugBase::StoppedAtDataBreakpoint},
        {0x1B, DorDebugBase::StoppedAtDataBreakpoint},
        {0x01, DorDebugBase::Running},
        {0x00, DorDebugBase::Stopped},
    };
    open(Vx7);
    for (const Case& c : cases) {
        fake.poke(0xFAE0, c.status);
        // Starting from OtherState shows whether readState actually wrote a state, since no case
        // expects OtherState.
        DorDebugBase::DorState state = DorDebugBase::OtherState;
        ASSERT_TRUE(debug->readState(&state));
        EXPECT_EQ(state, c.state) << std::hex << c.status;
    }
    // A failed read leaves the state as it was.
    fake.fail(4);
    DorDebugBase::DorState state = DorDebugBase::OtherState;
    EXPECT_FALSE(debug->readState(&state));
    EXPECT_EQ(state, DorDebugBase::OtherState);
}

// Each operation's first access to the chip follows one plain read of the
// debug control register: the session's chip shows its debug flag there.
TEST_F(SpiDebug, RegisterTrafficOfEachGeneration) {
    struct Case {
        const char* name;
        Generation generation;
        // Runs after the open and before the log is cleared again, so its pokes set the chip's
        // state without showing in the compared traffic.
        std::function<void(FakeTovelink&)> before;  // the chip's state
        std::function<bool(DorSpiDebugBase&)> operation;
        // "." compares every line; "write" and the others compare only the matching lines.
        const char* pattern;  // the lines compared
        const char* traffic;
    } cases[] = {
        {"Vx3 narrow register read", Vx3, nullptr,
         [](DorSpiDebugBase& d) {
             // On Vx3 the register number goes to ff2a and the value comes back from ff27; the
             // wide write in the next case splits 0x123456 into 3456 at ff29 and 0012 at ff28
             // before writing the number 5 to ff2a.
             unsigned v = 0;
             return d.readRegister(1, &v);
         },
         ".", "read ff2b 0020\nwrite ff2a 0001\nread ff27 0000\n"},
        {"Vx3 wide register write", Vx3, nullptr, [](DorSpiDebugBase& d) { return d.writeRegister(5, 0x123456); }, ".",
         "read ff2b 0020\nwrite ff29 3456\nwrite ff28 0012\nwrite ff2a 0005\n"},
        {"an invalid register touches nothing", Vx5, nullptr,
         [](DorSpiDebugBase& d) {
             unsigned v = 0;
             // Register 40 is refused before any access, so not even the debug-control read
             // appears; the lambda negates the result so the loop's EXPECT_TRUE holds.
             return !d.readRegister(40, &v);
         },
         ".", ""},
        {"Vx5 narrow register read", Vx5, nullptr,
         [](DorSpiDebugBase& d) {
             unsigned v = 0;
             // Vx5 selects the access kind at ff22, writes the register number to ff25 and reads
             // the value from ff21.
             return d.readRegister(1, &v);
         },
         ".", "read ff2b 0100\nwrite ff22 0000\nwrite ff25 0001\nread ff21 0000\n"},
        {"Vx5 program word read", Vx5, [](FakeTovelink& f) { f.poke(0xFF20, 0xE6F0); },
         [](DorSpiDebugBase& d) {
             unsigned v = 0;
             // With ff20 poked to e6f0 and ff21 reading 0000, the result 0xE6F00000 shows ff20
             // gives the word's upper 16 bits and ff21 its lower 16.
             return d.readWord(true, 0x100, &v) == 0 && v == 0xE6F00000;
         },
         ".", "read ff2b 0100\nwrite ff22 0001\nwrite ff25 0100\nread ff21 0000\nread ff20 e6f0\n"},
        {"Vx5 data block read", Vx5, nullptr,
         [](DorSpiDebugBase& d) {
             QVector<MemoryWord> words(2);
             // The start address 0x20 is written once to ff25; each of the two words is then read
             // as an ff21 and ff20 pair.
             d.readBlock(false, 0x20, 2, &words);
             return words[1].status == 0;
         },
         ".",
         "read ff2b 0100\nwrite ff22 0006\nwrite ff25 0020\nread ff21 0000\nread ff20 0000\nread ff21 0000\n"
         "read ff20 0000\n"},
        {"Vx5 for other chips has no access control", Vx5Other, nullptr,
         [](DorSpiDebugBase& d) { return d.setPortAccess(true) && d.setPortAccess(false); }, ".", ""},
        {"Vx5 for other chips uses its own addresses", Vx5Other, nullptr,
         [](DorSpiDebugBase& d) { return d.setNumberedBreakpoint(3, 0x40); }, "write",
         "write fe56 0100\nwrite fe3c 0040\nwrite fe56 0120\n"},
        {"Vx7 numbered breakpoint", Vx7, nullptr, [](DorSpiDebugBase& d) { return d.setNumberedBreakpoint(2, 0x1234); },
         ".", "read ff2b 0100\nwrite faef 1234\nread ff2b 0100\nwrite ff2b 0110\n"},
        {"Vx7 clears a breakpoint only when set", Vx7, nullptr,
         [](DorSpiDebugBase& d) { return d.clearNumberedBreakpoint(1); }, ".", "read ff2b 0100\nread ff2b 0100\n"},
        {"Vx7 runs only when stopped", Vx7, [](FakeTovelink& f) { f.poke(0xFF2B, 0x0101); },
         [](DorSpiDebugBase& d) { return d.run(); }, "write", ""},
        {"Vx3 breakpoint", Vx3, nullptr, [](DorSpiDebugBase& d) { return d.setBreakpoint(0x77); }, "write",
         "write ff2b 0020\nwrite ff1b 0077\nwrite ff2b 0024\n"},
        {"Vx3 data breakpoint on write", Vx3, nullptr, [](DorSpiDebugBase& d) { return d.setDataBreakpoint(0x40, 1); },
         "write", "write ff2b 0028\nwrite ff1a 0040\n"},
        {"Vx5 data breakpoint on both", Vx5, nullptr, [](DorSpiDebugBase& d) { return d.setDataBreakpoint(0x41, 2); },
         "write", "write ff2b 01c0\nwrite ff1a 0041\n"},
        {"an unknown data breakpoint mode still writes the address", Vx5, nullptr,
         [](DorSpiDebugBase& d) { return d.setDataBreakpoint(0x42, 7); }, "write",
         "write ff2b 0100\nwrite ff1a 0042\n"},
        {"Vx3 stop", Vx3, [](FakeTovelink& f) { f.poke(0xFF2B, 0x0039); }, [](DorSpiDebugBase& d) { return d.stop(); },
         "write", "write ff2b 0020\nwrite ff2b 0020\nwrite ff2b 0038\n"},
        {"Vx3 step", Vx3, nullptr, [](DorSpiDebugBase& d) { return d.step(); }, "write",
         "write ff2b 0022\nwrite ff2b 0020\n"},
        {"Vx7 step", Vx7, nullptr, [](DorSpiDebugBase& d) { return d.step(); }, "write",
         "write ff2b 0102\nwrite ff2b 0100\n"},
        {"Vx5 interrupt", Vx5, nullptr, [](DorSpiDebugBase& d) { return d.interrupt(); }, "write",
         "write ff2b 0500\nwrite ff2b 0100\n"},
        {"Vx3 program block through the window", Vx3, nullptr,
         [](DorSpiDebugBase& d) {
             // Ten words from 0x0FFC cross a page at 0x1000: four at effc to efff and six from
             // e000; each page is selected twice with consecutive ff32 values and block-read under
             // each, and ff32 0000 ends the transfer.
             QVector<MemoryWord> words(10);
             d.readBlock(true, 0x0FFC, 10, &words);
             return words[9].status == 0;
         },
         "ff32|block",
         "write ff32 0002\nread block effc 4\nwrite ff32 0003\nread block effc 4\n"
         "write ff32 000a\nread block e000 6\nwrite ff32 000b\nread block e000 6\nwrite ff32 0000\n"},
        {"Vx3 upper data block with the Vek stopped", Vx3, [](FakeTovelink& f) { f.poke(0x10000, 1); },
         [](DorSpiDebugBase& d) {
             QVector<MemoryWord> words(3);
             d.readBlock(false, 0x9000, 3, &words);
             return words[2].status == 0;
         },
         "ff32 000|vek", "write ff32 000e\nwrite ff32 000f\nwrite ff32 0000\n"},
        {"Vx3 upper data word while the Vek runs", Vx3, nullptr,
         [](DorSpiDebugBase& d) {
             unsigned v = 0;
             // Here the read of data address 0x8000 is bracketed by vek stop and vek go, with the
             // address written to ff20 and the value read from ff1c and ff1d.
             return d.readWord(false, 0x8000, &v) == 0;
         },
         ".", "read ff2b 0020\nvek stop\nwrite ff20 8000\nread ff1c 0000\nread ff1d 0000\nvek go\n"},
        {"Vx3 words one by one while the DSP runs", Vx3, [](FakeTovelink& f) { f.poke(0xFF18, 1); },
         [](DorSpiDebugBase& d) {
             QVector<MemoryWord> words(2);
             words[0].value = 0x01020304;
             words[1].value = 0x05060708;
             // With ff18 poked to 1 each word is written alone: 0x01020304 becomes 0102 at ff23
             // and 0304 at ff24, then its address 0x10 goes to ff25; the second word follows at
             // 0x11.
             d.writeBlock(true, 0x10, 2, &words);
             return words[0].status == 0 && words[1].status == 0;
         },
         "write",
         "write ff23 0102\nwrite ff24 0304\nwrite ff25 0010\nwrite ff23 0506\nwrite ff24 0708\n"
         "write ff25 0011\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        open(c.generation);
        if (c.before)
            c.before(fake);
        fake.clearLog();
        EXPECT_TRUE(c.operation(*debug));
        // logSinceClear skips the open and anything logged by `before`, leaving only the
        // operation's traffic.
        EXPECT_EQ(matching(fake.logSinceClear(), c.pattern), c.traffic);
    }
}

TEST_F(SpiDebug, TheWindowCarriesBothHalvesOfEachWord) {
    open(Vx3);
    QVector<MemoryWord> words(3);
    words[0].value = 0xAAAA1111;
    words[1].value = 0xBBBB2222;
    words[2].value = 0xCCCC3333;
    // Three words from 0x1FFF cross a page: the first lands at SPI address efff, the next two at
    // e000 and e001 of the following page.
    debug->writeBlock(true, 0x1FFF, 3, &words);
    for (const MemoryWord& word : words)
        EXPECT_EQ(word.status, MemoryWord::Done);
    // The stand-in keeps each page's words at the same SPI addresses, so
    // the high halves are the last written there.
    EXPECT_EQ(fake.peek(0xEFFF), 0xAAAA);
    EXPECT_EQ(fake.peek(0xE000), 0xBBBB);
    EXPECT_EQ(fake.peek(0xE001), 0xCCCC);
}

TEST_F(SpiDebug, FailedAccessesAreReported) {
    struct Case {
        const char* name;
        Generation generation;
        // Set with fail() right after the open, so the open itself always succeeds.
        int failures;  // failures before the operation's first access
        // Set with failBlocks(), counting only block transfers, so single register accesses still
        // work.
        int blockFailures;  // block transfers that fail
        std::function<bool(DorSpiDebugBase&)> failsAsExpected;
    } cases[] = {
        {"loop bounds fail with their reads", Vx5, 4, 0,
         [](DorSpiDebugBase& d) {
             unsigned start = 0, end = 0;
             // On Vx5 the failed reads make loopBounds return false; the Vx5Other case expects
             // false with no failures injected at all.
             return !d.loopBounds(&start, &end);
         }},
        {"loop bounds are unknown on other chips", Vx5Other, 0, 0,
         [](DorSpiDebugBase& d) {
             unsigned start = 0, end = 0;
             return !d.loopBounds(&start, &end);
         }},
        {"a failed word write is reported per word", Vx5, 4, 0,
         [](DorSpiDebugBase& d) {
             QVector<MemoryWord> words(2);
             words[0].value = words[1].value = 1;
             d.writeBlock(false, 0x10, 2, &words);
             // Both words are expected to be marked Failed, so the first failure does not leave
             // the second word's status unset.
             return words[0].status == MemoryWord::Failed && words[1].status == MemoryWord::Failed;
         }},
        {"a failed window write is reported", Vx3, 0, 4,
         [](DorSpiDebugBase& d) {
             QVector<MemoryWord> words(4);
             d.writeBlock(false, 0x100, 4, &words);
             for (const MemoryWord& w : words)
                 if (w.status != MemoryWord::Failed)
                     return false;
             // Four failed block transfers must leave every one of the four words Failed.
             return true;
         }},
        {"a failed window read gives failed zero words", Vx3, 0, 4,
         [](DorSpiDebugBase& d) {
             QVector<MemoryWord> words(2);
             // The 7 preset here shows the failed read overwrites the value with 0 rather than
             // leaving it.
             words[0].value = 7;
             d.readBlock(true, 0x100, 2, &words);
             return words[0].status == MemoryWord::Failed && words[0].value == 0;
         }},
        {"a failed register write", Vx7, 4, 0, [](DorSpiDebugBase& d) { return !d.writeRegister(3, 1); }},
        {"a failed run", Vx3, 4, 0, [](DorSpiDebugBase& d) { return !d.run(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        open(c.generation);
        fake.fail(c.failures);
        fake.failBlocks(c.blockFailures);
        EXPECT_TRUE(c.failsAsExpected(*debug));
    }
}

TEST_F(SpiDebug, OpeningSaysWhenTheConnectionDoesNotWork) {
    debug = backEnd(Vx7);
    // Connected before open so the one print made while opening is caught.
    QSignalSpy printed(debug.get(), &DorDebugBase::print);
    fake.fail(4);
    EXPECT_FALSE(debug->open("SPITRANS=DORSIM"));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(printed.at(0).at(0).toString(), "SPI connection is not functioning\n");
}

// A chip powered on again under the session fails nothing: the next
// operation finds it by the debug flag before it writes anything, ends the
// session with the chip started again, and whoever shows the DSP's state
// hears of it before the operation returns; the cause's box follows once
// events run, and no reconnect takes the session up.
TEST_F(SpiDebug, AChipStartedAgainIsFoundAtTheNextOperationBeforeAnythingIsWritten) {
    int argc = 1;
    char name[] = "dorvak_spi_tests";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // The signal sessionEnded arrives only once events run, so processEvents needs an application
    // object; one is made only when none exists, and argc and argv are declared before it because
    // QCoreApplication keeps referring to them.
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    open(Vx5);
    // Opening wrote 0100 to ff2b and 8000 to ff33; zeroing both clears the debug flag the next
    // operation checks.
    fake.poke(0xFF2B, 0);  // the debug port as at power-on
    fake.poke(0xFF33, 0);
    fake.clearLog();
    QSignalSpy endedHere(debug.get(), &DorDebugBase::sessionEndedHere);
    QSignalSpy ended(debug.get(), &DorDebugBase::sessionEnded);
    EXPECT_EQ(debug->writeWord(false, 2, 0x44), MemoryWord::Failed);
    // No write reaches the chip, since the cleared flag is found by the plain read that comes
    // first.
    EXPECT_EQ(matching(fake.logSinceClear(), "write"), "");
    EXPECT_EQ(debug->sessionEndCause(), DorDebugBase::chipStartedAgain());
    EXPECT_EQ(endedHere.size(), 1);
    // sessionEndedHere has already been emitted once, while sessionEnded has not yet arrived.
    EXPECT_EQ(ended.size(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.at(0).at(0).toString(), DorDebugBase::chipStartedAgain());
    // After the session ends, resume is refused and still writes nothing.
    EXPECT_FALSE(debug->resume());
    EXPECT_EQ(matching(fake.logSinceClear(), "write"), "");
}

TEST_F(SpiDebug, AnUnknownDataBreakpointModeWarns) {
    open(Vx3);
    QSignalSpy printed(debug.get(), &DorDebugBase::print);
    // Mode 3 is unknown on Vx3, yet the call returns true and prints one warning.
    EXPECT_TRUE(debug->setDataBreakpoint(0x10, 3));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(printed.at(0).at(0).toString(), "Unknown breakpoint type\n");
}

TEST_F(SpiDebug, Vx5StepGuardParksThePcAroundTheStep) {
    open(Vx5);
    // The guard word (data memory 0xFF5D) reads non-zero: the access data
    // registers answer every read with the same words here.
    fake.poke(0xFF21, 0x0042);  // low: the PC, r10 and the guard word alike
    // Requires a non-zero guard word, which the poked ff21 supplies.
    ASSERT_TRUE(debug->stepGuard(true));
    fake.clearLog();
    unsigned pc = 0;
    ASSERT_TRUE(debug->readRegister(0, &pc));
    EXPECT_EQ(pc, 0x42u) << "the PC reads as the one kept";
    EXPECT_FALSE(debug->writeRegister(0, 0x99)) << "another PC is refused while the guard holds";
    EXPECT_TRUE(debug->stepGuard(false));
    // Turning the guard off writes the kept PC, 0042, back through ff24.
    EXPECT_NE(fake.logSinceClear().find("write ff24 0042"), std::string::npos) << "the PC is given back";
    EXPECT_TRUE(debug->writeRegister(0, 0x99));
}

// A direct back end over transport REMOTE, through the real tovelink to
// netlaced: the settings of the transport text that are not carried to the
// far host are named on the Debug page (the back end's print), and the far
// chip is used as the far host set it up.
TEST(SpiDebugOverRemote, SettingsNotCarriedToTheFarHostAreNamed) {
    testsupport::TempDir dir;
    testsupport::Netlaced netlaced("SPITRANS=DORSIM SIMCHIP=INPROCESS SIMDSPVERSION=100", dir / "netlaced.out");
    // An empty port means netlaced did not start; its output is printed to show why.
    ASSERT_FALSE(netlaced.port().empty()) << netlaced.output();
    // netlace finds netlaced at this port for the test's run.
    struct Port {
        // Overwrites any NETLACE_PORT already set, and the destructor removes it when the test
        // ends, after the loop.
        explicit Port(const std::string& port) { setenv("NETLACE_PORT", port.c_str(), 1); }
        ~Port() { unsetenv("NETLACE_PORT"); }
    } port(netlaced.port());

    struct Case {
        const char* transport;
        QStringList printed;
    };
    for (const Case& c : {
             Case{"[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1 SIMPROFILE=veltrix SIMDSPVERSION=100 SPIPORT=0]",
                  {"Not forwarded to the far host (set them in its netlaced --options): SIMPROFILE=veltrix "
                   "SIMDSPVERSION=100 SPIPORT=0\n"}},
             Case{"[SPI|SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1 SPIMUL=0 SPICLOCK=1000 SPIDEBUG_REPRODUCIBLE=ON]", {}},
         }) {
        SCOPED_TRACE(c.transport);
        // Uses the other-chips map, matching the far host's chip setup.
        DorSpiDebugVx5 debug(nullptr, vx5OtherChipsRegisterMap());
        QSignalSpy printed(&debug, &DorDebugBase::print);
        EXPECT_TRUE(debug.open(c.transport));
        QStringList texts;
        for (const auto& arguments : printed)
            texts << arguments.at(0).toString();
        // The first case expects one print naming exactly SIMPROFILE, SIMDSPVERSION and SPIPORT,
        // in the order the transport text gives them; the second expects none, so SPIMUL, SPICLOCK
        // and SPIDEBUG_REPRODUCIBLE are not named.
        EXPECT_EQ(texts, c.printed);
    }
}

}  // namespace
