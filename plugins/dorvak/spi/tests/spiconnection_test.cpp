// The SPI connection of the direct back ends: tovelink found by name and
// checked, retries, the quality text, refusals, release at the end.  Over a
// stand-in tovelink, and over the real one to the simulated chip for the
// failures tovelink itself answers with a slower clock.
#include "dorvak/plugin/spi/spiconnection.h"
#include "spitesting.h"
#include "tovelink/tovelink.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

TEST(SpiConnectionOpen, RefusesAWrongOrIncompleteTovelink) {
    struct Case {
        const char* library;
        const char* text;
    } cases[] = {
        {"faketovelink258", "Failed to initialise SPI: Incorrect version of tovelink library.\n"},
        {"faketovelinknoclear", "Failed to initialise SPI: Couldn't load tovelink library.\n"},
        {"nosuchtovelink", "Failed to initialise SPI: Couldn't load tovelink library.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        SpiConnection connection(fakeTovelink(c.library));
        QSignalSpy printed(&connection, &SpiConnection::print);
        EXPECT_FALSE(connection.open(nullptr, QStringLiteral("SPITRANS=LPT")));
        ASSERT_EQ(printed.size(), 1);
        EXPECT_EQ(printed.at(0).at(0).toString(), QString::fromLatin1(c.text));
        EXPECT_FALSE(connection.enable(true));
        unsigned value = 0;
        EXPECT_FALSE(connection.readWord(0xFF9A, &value, false));
    }
}

class SpiConnectionOverFake : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    FakeTovelink fake;
    StatusEvents events;
};

TEST_F(SpiConnectionOverFake, OpensSetsTheModeAndReleasesAtTheEnd) {
    {
        SpiConnection connection(fakeTovelink());
        ASSERT_TRUE(connection.open(&events, QStringLiteral("SPITRANS=DORSIM SPIPORT=0")));
        connection.setShiftPeriodMode(1);
    }
    EXPECT_EQ(fake.log(), "open\nSPITRANS=DORSIM SPIPORT=0\nsetvar SPISHIFTPERIODMODE=1\ncommand RELEASESPI\nclose\n");
}

TEST_F(SpiConnectionOverFake, KeepsATransportAlreadyOpen) {
    fake.reset(true);
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(nullptr, QStringLiteral("SPITRANS=LPT")));
    EXPECT_EQ(fake.log(), "");
}

TEST_F(SpiConnectionOverFake, RetriesFourTimesThenDisablesAccess) {
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(&events, QString()));
    fake.poke(0x1234, 0xBEEF);
    unsigned value = 0;

    // Three failures and a success: one access, one good outcome.
    fake.fail(3);
    fake.clearLog();
    ASSERT_TRUE(connection.readWord(0x1234, &value, false));
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(fake.logSinceClear(), "read 1234 failed\nread 1234 failed\nread 1234 failed\nread 1234 beef\n");
    EXPECT_EQ(events.status.last(), "SPI: 100% 2");

    // Four failures: the access fails and the connection is disabled.
    fake.fail(4);
    EXPECT_FALSE(connection.readWord(0x1234, &value, true));
    EXPECT_EQ(events.status.last(), "SPI: 80% 2");
    fake.clearLog();
    EXPECT_FALSE(connection.writeWord(0x1234, 1, false));
    EXPECT_FALSE(connection.go());
    EXPECT_EQ(fake.logSinceClear(), "") << "nothing reaches tovelink while disabled";
    EXPECT_EQ(events.status.size(), 2) << "refusals are not recorded";
    EXPECT_FALSE(connection.isStopped());

    ASSERT_TRUE(connection.enable(true));
    EXPECT_TRUE(connection.writeWord(0x1234, 1, true));
    EXPECT_EQ(fake.logSinceClear(), "verified:\nwrite 1234 0001\n");
}

// With a session's marks, a try after a failed one first reads them: on a
// link that is down that read fails too, and the access ends there instead
// of waiting out the link again for every try that is left.
TEST_F(SpiConnectionOverFake, ALinkThatIsDownIsNotTriedAgainWithinAnAccess) {
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(&events, QString()));
    fake.poke(0x8000, 0x0001);
    SpiConnection::Session session;
    session.marks = {{0x8000, 0xFFFF, 0x0001}};
    connection.setSession(session);
    fake.fail(100);
    fake.clearLog();
    unsigned value = 0;
    EXPECT_FALSE(connection.readWord(0x1234, &value, false));
    EXPECT_EQ(fake.logSinceClear(), "read 1234 failed\nverified:\nread 8000 failed\n");
}

// A mark is read verified, and one that reads otherwise is read again: a
// word garbled once on a noisy link after a failed try does not take the
// session's chip for one started again, and the access goes on with it.
// Only a chip whose mark reads otherwise twice is another.
TEST_F(SpiConnectionOverFake, AMarkGarbledOnceIsReadAgainBeforeTheChipCountsAsAnother) {
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(&events, QString()));
    fake.poke(0x8000, 0x0001);
    fake.poke(0x1234, 0xBEEF);
    SpiConnection::Session session;
    session.marks = {{0x8000, 0xFFFF, 0x0001}};
    QList<SpiConnection::Reached> failed;
    session.failed = [&](SpiConnection::Reached reached, const QString&) { failed << reached; };
    connection.setSession(session);

    fake.fail(1);
    fake.garble(0x8000, 0x0000);
    fake.clearLog();
    unsigned value = 0;
    EXPECT_TRUE(connection.readWord(0x1234, &value, false));
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(fake.logSinceClear(),
              "read 1234 failed\nverified:\nread 8000 0000\nverified:\nread 8000 0001\nread 1234 beef\n");
    EXPECT_TRUE(failed.isEmpty());

    // The chip started again: its mark reads otherwise both times.
    fake.poke(0x8000, 0x0000);
    fake.fail(1);
    EXPECT_FALSE(connection.readWord(0x1234, &value, false));
    EXPECT_EQ(failed, QList<SpiConnection::Reached>{SpiConnection::Reached::StartedAgain});
}

// Run control's accesses stop the link on its thread while the IDE asks
// whether it is open and enables it again on its own: what they share is
// read and changed under the connection's lock.  A build with the thread
// sanitizer tells any of it that is not.
TEST_F(SpiConnectionOverFake, TwoThreadsStopAskAndEnableTheLinkSafely) {
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(nullptr, QString()));
    std::atomic<bool> done{false};
    std::thread runControl([&] {
        unsigned value = 0;
        while (!done) {
            fake.fail(SpiConnection::kTries);
            connection.readWord(0x1234, &value, false);
            connection.isStopped();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (!connection.isEnabled())
            connection.enable(true);
    }
    done = true;
    runControl.join();
    EXPECT_TRUE(connection.enable(true));
    EXPECT_TRUE(connection.isEnabled());
}

TEST_F(SpiConnectionOverFake, AFirstFailureFillsTheRing) {
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(&events, QString()));
    fake.fail(4);
    unsigned value = 0;
    EXPECT_FALSE(connection.readWord(0, &value, false));
    EXPECT_EQ(events.status, QStringList{"SPI: 0% 2"});
}

TEST_F(SpiConnectionOverFake, RefusesAddressesBeyondTheChip) {
    SpiConnection connection(fakeTovelink());
    ASSERT_TRUE(connection.open(nullptr, QString()));
    fake.clearLog();
    int words[2] = {0x1111, 0x2222};
    unsigned value = 0;
    EXPECT_FALSE(connection.readWord(0x10000, &value, false));
    EXPECT_FALSE(connection.writeWord(0x10000, 0, false));
    EXPECT_FALSE(connection.readBlock(0xFFFF, 2, words, false));
    EXPECT_FALSE(connection.writeBlock(0xFFFF, 2, words, false));
    EXPECT_EQ(fake.logSinceClear(), "");
    EXPECT_TRUE(connection.readBlock(0xFFFF, 1, words, false));
    EXPECT_TRUE(connection.writeBlock(0xFFFE, 2, words, true));
    EXPECT_EQ(fake.logSinceClear(), "read block ffff 1\nverified:\nwrite block fffe 2\n");
    EXPECT_TRUE(connection.isEnabled());
}

// Over tovelink to the simulated chip: tovelink slows the clock after the
// third failure in a row, and the fourth try gets through.
TEST(SpiConnectionOverTheChip, SlowsDownAndGetsThroughOrGivesUp) {
    setenv("SIMCHIP", "INPROCESS", 1);
    StatusEvents events;
    {
        SpiConnection connection;
        ASSERT_TRUE(connection.open(&events, QStringLiteral("SPITRANS=DORSIM")));
        unsigned version = 0;
        ASSERT_EQ(tovel_setvar("SIMVERSION", "0x1200"), 0);
        tovel_command("SIMLOGCLEAR");
        ASSERT_EQ(tovel_setvar("SIMFAIL", "3"), 0);
        ASSERT_TRUE(connection.readWord(0xFF9A, &version, false));
        EXPECT_EQ(version, 0x1200u);
        const std::string log = tovel_command("SIMLOG");
        EXPECT_NE(log.find("command SPISLOWER"), std::string::npos) << log;
        EXPECT_EQ(log.find("command SPISLOWER"), log.rfind("command SPISLOWER")) << "one slower clock: " << log;
        EXPECT_EQ(events.status.last(), "SPI: 100% 2");

        ASSERT_EQ(tovel_setvar("SIMFAIL", "5"), 0);
        EXPECT_FALSE(connection.readWord(0xFF9A, &version, false));
        EXPECT_FALSE(connection.isEnabled());
        EXPECT_EQ(events.status.last(), "SPI: 80% 2");
        ASSERT_EQ(tovel_setvar("SIMFAIL", "0"), 0);
        tovel_command("SIMLOGCLEAR");
        EXPECT_FALSE(connection.readWord(0xFF9A, &version, false));
        EXPECT_EQ(std::string(tovel_command("SIMLOG")).find("read ff9a"), std::string::npos);
    }
    EXPECT_EQ(tovel_isopen(), 0) << "the connection closes tovelink";
    unsetenv("SIMCHIP");
}

}  // namespace
