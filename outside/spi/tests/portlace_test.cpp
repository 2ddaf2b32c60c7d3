// portlace on the stand-in driver of the parallel-port SPI cable: ports,
// the delay count, the multiplexer, device selection, failures and the
// trace.
#include "plugin.h"
#include "standin.h"

#include "tovelink/tovelink.h"

#include <memory>

namespace {

using simlacetest::StandIn;
using simlacetest::TraceLines;
using Words = std::vector<uint16_t>;
using Ports = std::vector<std::pair<int, std::string>>;

class Portlace : public simlacetest::PluginOnStandIn {
protected:
    Portlace() : PluginOnStandIn("portlace.so") {}
    void open(std::vector<int> ports = {1}) {
        startStandIn(0, std::move(ports));
        openPlugin();
    }
    // Returns what the vek_stopped export reports: below, 1 once the chip's word at 0x006A is 2,
    // and -1 once the chip no longer answers.
    int runState() { return plugin.get<spifns_veltrix_vek_stopped_t>("spifns_veltrix_vek_stopped")(); }
};

// One row of the clock table: the SPICLOCK text set and the SPISHIFTPERIOD text expected back.
struct PortClockCase {
    const char* clock;
    const char* delay;
};

// Names a row by its clock in the test output.
void PrintTo(const PortClockCase& c, std::ostream* os) { *os << "SPICLOCK=" << c.clock; }

class PortlaceClock : public Portlace, public testing::WithParamInterface<PortClockCase> {};

TEST_P(PortlaceClock, ClockSetsTheDelayCount) {
    open();
    ASSERT_EQ(plugin.set("SPICLOCK", GetParam().clock), 0);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), GetParam().delay);
    EXPECT_EQ(TraceLines::joined(), std::string("Delays set to ") + GetParam().delay + "\n");
}

// For example, 50 gives a delay count of 3 and 20 gives 9, while 1000, 172.41 and -5 all come out
// at the lowest count, 1.
INSTANTIATE_TEST_SUITE_P(Table, PortlaceClock,
                         testing::Values(PortClockCase{"172.41", "1"}, PortClockCase{"50", "3"},
                                         PortClockCase{"1000", "1"}, PortClockCase{"20", "9"},
                                         PortClockCase{"-5", "1"}));

// In the reverse direction, a delay count of 4 reads back as a clock of 43.102500.
TEST_F(Portlace, DelayCountGivesTheClockAndSlowsDownTo40) {
    open();
    ASSERT_EQ(plugin.set("SPISHIFTPERIOD", "4"), 0);
    EXPECT_EQ(plugin.getvar("SPICLOCK"), "43.102500");
    // spislower moves 1 to 2 and 36 to 46, and leaves 40 at 40.
    for (auto [from, to] : {std::pair{"1", "2"}, {"36", "46"}, {"40", "40"}}) {
        ASSERT_EQ(plugin.set("SPISHIFTPERIOD", from), 0);
        EXPECT_EQ(plugin.command("spislower"), nullptr);
        EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), to) << from;
    }
    // A delay count below one would send no port bytes at all.
    ASSERT_EQ(plugin.set("SPISHIFTPERIOD", "0"), 0);
    // The 0 is accepted and stored as 1, whereas a clock of 0 is refused with code 262.
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "1");
    EXPECT_EQ(plugin.set("SPICLOCK", "0"), 1);
    EXPECT_EQ(error(), "262 Bad value for SPICLOCK: \"0\"");
    // A delay count too long for memory fails the transfer, not the process.
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    ASSERT_EQ(plugin.set("SPISHIFTPERIOD", "2000000000"), 0);
    int rc = 0;
    plugin.read(0xFF9A, 1, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(error(), "257 Malloc failed");
    // SPIMAXCLOCK reads back with five decimals, and MUTEXNAME reads empty.
    ASSERT_EQ(plugin.set("SPIMAXCLOCK", "2000"), 0);
    EXPECT_EQ(plugin.getvar("SPIMAXCLOCK"), "2000.00000");
    EXPECT_EQ(plugin.getvar("MUTEXNAME"), "");
}

// Round-trips a two-word write and read-back at delay counts 1, 3 and 7.
TEST_F(Portlace, TransfersWorkAtEveryDelayCount) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    for (const char* delay : {"1", "3", "7"}) {
        ASSERT_EQ(plugin.set("SPISHIFTPERIOD", delay), 0);
        ASSERT_EQ(plugin.write(0x0200, {0x1234, 0xA5C3}), 0) << delay;
        // rc starts at 1, so the expected 0 can only come from the read.
        int rc = 1;
        EXPECT_EQ(plugin.read(0x0200, 2, &rc), (Words{0x1234, 0xA5C3})) << delay;
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(Portlace, ItemsAreTracedByTheirLength) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    ASSERT_TRUE(standIn->write(0x1234, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Drops the lines from setting the port, so only the five items below remain.
    TraceLines::lines().clear();
    Words none;
    plugin.read(0x1234, 3);
    plugin.read(0x1234, 1);
    plugin.read(0x1234, 9);
    plugin.write(0x2000, {0xABCD});
    plugin.sequence({{TOVEL_SEQ_READ, 0x3000, 0, nullptr, none.data()}});
    EXPECT_EQ(TraceLines::joined(),
              "1234-1236r 0001 0002 0003\n"
              "1234     r 0001\n"
              "1234-123Cr 0001 0002 0003 0004 0005 0006 0007 0008 ...\n"
              "2000     w ABCD\n"
              "3000     r ????\n");
}

// SIMLPTFAIL makes the first read fail on its echo, so the sequence returns 1 with code 259 and
// that item's address. The write and read of 0x0300 after it still run.
TEST_F(Portlace, AWrongEchoFailsTheReadAndTheNextItemsStillRun) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    ASSERT_TRUE(standIn->set("SIMLPTFAIL", "1"));
    Words first(1, 0xEEEE), data{7}, second(1);
    EXPECT_EQ(plugin.sequence({{TOVEL_SEQ_READ, 0x1234, 1, nullptr, first.data()},
                               {TOVEL_SEQ_WRITE, 0x0300, 1, nullptr, data.data()},
                               {TOVEL_SEQ_READ, 0x0300, 1, nullptr, second.data()}}),
              1);
    unsigned short address = 0;
    EXPECT_EQ(error(&address), "259 Unable to read");
    EXPECT_EQ(address, 0x1234);
    EXPECT_EQ(second, Words{7});
    EXPECT_EQ(TraceLines::joined(), "1234     r ????\n0300     w 0007\n0300     r 0007\n");
}

// Changing SPIMUL to another device resets the delay count to 1 and setting the same one keeps it,
// though the first switch to 17 here kept 5.
TEST_F(Portlace, MultiplexerSelectionAndItsDelayReset) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    ASSERT_EQ(plugin.set("SPISHIFTPERIOD", "5"), 0);
    ASSERT_EQ(plugin.set("SPIMUL", "17"), 0);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "5");
    ASSERT_EQ(plugin.set("SPIMUL", "3"), 0);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "1");
    EXPECT_EQ(plugin.getvar("SPIMUL"), "3");
    ASSERT_EQ(plugin.set("SPISHIFTPERIOD", "5"), 0);
    ASSERT_EQ(plugin.set("SPIMUL", "3"), 0);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "5") << "the same device keeps the delay";
    ASSERT_EQ(plugin.set("SPIMUL", "17"), 0);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "1");
    // The data byte after the two clocks: the device number in bits 1 to 5.
    EXPECT_NE(TraceLines::joined().find("MulitplexSelect: 0080 mul:0 config:0 chip_num:17\n"), std::string::npos);
    // For chip 3 the byte 0x0086 holds 3 shifted left by one (0x06) above 0x80, while chip 17 is
    // traced with mul:0 and no device bits.
    EXPECT_NE(TraceLines::joined().find("MulitplexSelect: 0086 mul:1 config:3 chip_num:3\n"), std::string::npos)
        << TraceLines::joined();
}

// Without a multiplexer, chip select 2 is traced, reads back as SPIMUL 2 and makes the next read
// fail. Chip select 0 makes the version word 0x1100 readable again.
TEST_F(Portlace, AnotherChipSelectNumberSelectsNoChipWithoutAMultiplexer) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    auto select = plugin.get<spifns_chip_select_t>("spifns_chip_select");
    select(2);
    EXPECT_EQ(TraceLines::joined(), "ChipSelect: 0010 mul:0 confog:2 chip_num:2\n");
    EXPECT_EQ(plugin.getvar("SPIMUL"), "2");
    int rc = 0;
    plugin.read(0xFF9A, 1, &rc);
    EXPECT_EQ(rc, 1);
    select(0);
    EXPECT_EQ(plugin.read(0xFF9A, 1, &rc), Words{0x1100});
    EXPECT_EQ(rc, 0);
}

// A chip that stops answering makes the run state -1 and drops the delay count from 6 back to 1.
TEST_F(Portlace, RunStateNeedsTheChipToAnswer) {
    open();
    ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
    ASSERT_TRUE(standIn->write(0x006A, {2}));
    EXPECT_EQ(runState(), 1);
    ASSERT_EQ(plugin.set("SPISHIFTPERIOD", "6"), 0);
    ASSERT_TRUE(standIn->set("SIMPRESENT", "0"));
    EXPECT_EQ(runState(), -1);
    EXPECT_EQ(plugin.getvar("SPISHIFTPERIOD"), "1");
}

TEST_F(Portlace, PortsOpenOnlyWhereThereIsOne) {
    open({1, 3});
    ASSERT_EQ(plugin.set("SPIPORT", "3"), 0);
    EXPECT_EQ(plugin.getvar("SPIPORT"), "3");
    EXPECT_EQ(plugin.read(0xFF9A, 1), Words{0x1100});
    // The port in use comes first; it serves one user, so it is not listed
    // twice.
    EXPECT_EQ(ports(), (Ports{{3, "LPT3"}, {1, "LPT1"}}));
    EXPECT_EQ(plugin.set("SPIPORT", "2"), 1);
    EXPECT_EQ(error(), "261 Couldn't find LPT port");
    int rc = 0;
    plugin.read(0xFF9A, 1, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(error(), "258 No LPT port selected");
    EXPECT_EQ(plugin.set("SPIPORT", "17"), 1);
}

// Uses tovelink itself with SPITRANS unset. The transport defaults to LPT on port 1, core type 2
// and version 0x1100 come back, and no mutex name is set. tovel_open reports success as 1 here.
TEST(PortlaceTransport, IsTovelinksDefaultAndNamesNoLock) {
    StandIn standIn(0, {1});
    simlacetest::ScopedEnv noTransport("SPITRANS", nullptr);
    ASSERT_EQ(tovel_open(nullptr, -1, -1), 1);
    EXPECT_STREQ(tovel_getvar("SPITRANS"), "LPT");
    EXPECT_STREQ(tovel_getvar("SPIPORT"), "1");
    EXPECT_EQ(tovel_get_core_type(), 2);
    unsigned short version = 0;
    EXPECT_EQ(tovel_read_verify(0xFF9A, &version), 0);
    EXPECT_EQ(version, 0x1100);
    EXPECT_STREQ(tovel_getvar("MUTEXNAME"), "");
    tovel_close();
}

}  // namespace
