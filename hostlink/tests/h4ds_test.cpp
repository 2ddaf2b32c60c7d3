// The H4DS engine driven by hand in simulated time: the test plays the chip
// with H4DS messages of its own.
#include "h4ds_recorder.h"

#include "hostlink/h4ds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace hostlink;
using namespace hostlink::h4ds;

namespace {

// Frames a body as an H4DS message: the 8 preamble bytes, then the body, 12 bytes for a 4-byte
// body.
std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> body) {
    std::vector<uint8_t> m(kPreamble, kPreamble + 8);
    m.insert(m.end(), body);
    return m;
}

class H4DSHost : public ::testing::Test {
protected:
    // 115200 baud and a wake-up time of 10, the same pair wakeUpMessage is checked with below.
    H4DSHost() : engine(&recorder, 115200, 10, false, nullptr) {}
    void feed(const std::vector<uint8_t>& bytes) {
        engine.received(bytes.data(), static_cast<uint32_t>(bytes.size()), now);
    }
    // Everything the engine writes now, as one stream.
    std::vector<uint8_t> drain() {
        // Each block is reported written as soon as it is taken, so sent() calls reach the
        // recorder inside drain.
        std::vector<uint8_t> all, block;
        while (engine.nextBlock(block, now)) {
            engine.blockDone(true, now);
            all.insert(all.end(), block.begin(), block.end());
            block.clear();
        }
        return all;
    }
    // Steps one millisecond at a time so each timer runs at its exact deadline rather than late
    // after one jump.
    void advance(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ++now;
            engine.runTimers(now);
        }
    }
    static bool contains(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& part) {
        return std::search(stream.begin(), stream.end(), part.begin(), part.end()) != stream.end();
    }
    // Up to an established link with an awake chip.
    void establish() {
        // The handshake in the order these tests expect: wake-up bytes, the chip's ia, this end's
        // sync, the chip's sack, this end's conf and the chip's cack, after which establishment
        // reads 2.
        engine.begin(now);
        const auto first = drain();
        EXPECT_EQ(first, engine.wakeUp()) << "an asleep peer is woken before the sync";
        feed(message(kIAmAwake));
        EXPECT_EQ(engine.sleepState(), SleepState::Awake);
        EXPECT_EQ(drain(), message(h4ds::kSync));
        feed(message(kSack));
        EXPECT_EQ(drain(), message(kConf));
        feed(message(kCack));
        EXPECT_EQ(engine.establishment(), 2u);
    }
    H4DSRecorder recorder;
    H4DSEngine engine;
    uint32_t now = 1000;
};

TEST(H4DSMessages, WakeUpMessageAt115200) {
    const auto wake = wakeUpMessage(115200, 10);
    // 132 bytes is eleven times the 12-byte message length; only the last two messages are
    // checked.
    EXPECT_EQ(wake.size(), 132u);
    // It ends in the "wu" message, with a message of four zero body bytes before it.
    EXPECT_EQ(std::vector<uint8_t>(wake.end() - 12, wake.end()), bytesOf({'w', 'u', 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(wake.end() - 24, wake.end() - 12), bytesOf({0, 0, 0, 0}));
    EXPECT_EQ(message(kYouMaySleep), bytesOf({'y', 'm', 's', 0}));
}

TEST_F(H4DSHost, YouMaySleepMovesAnAwakeStackToSeven) {
    establish();
    // The peer's yms moves an awake end to PeerOfferedSleep, the state numbered 7 in the wake-up
    // test below.
    feed(bytesOf({'y', 'm', 's', 0}));
    EXPECT_EQ(engine.sleepState(), SleepState::PeerOfferedSleep);
}

TEST_F(H4DSHost, UnrecognisedBodyLeavesItsFirstByteAsAPacketStart) {
    establish();
    // A preamble with no known body: it is reported as trouble and its first byte, 0x04, is taken
    // as an event indicator, making 0x0E 0x00 a zero-length event of 2 bytes.
    auto bytes = bytesOf({0x04, 0x0E, 0x00});
    feed(bytes);
    ASSERT_EQ(recorder.units.size(), 1u);
    EXPECT_EQ(recorder.units[0].channel(), kChannelHci);
    EXPECT_EQ(recorder.units[0].size(), 2u);
    EXPECT_EQ(recorder.reports, std::vector<uint32_t>{H4DSEngine::kReportTrouble});
}

TEST_F(H4DSHost, PacketsArriveOnTheirChannels) {
    establish();
    // Back to back: the 6-byte event; ACL with handle 0x01 0x00, length 2 and payload 0xAA 0xBB, 6
    // bytes without its indicator; and a zero-length SCO packet.
    feed({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00, 0x02, 0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0x03, 0x01, 0x00, 0x00});
    ASSERT_EQ(recorder.units.size(), 3u);
    EXPECT_EQ(recorder.units[0].size(), 6u);
    EXPECT_EQ(recorder.units[1].channel(), kChannelAcl);
    EXPECT_EQ(recorder.units[1].size(), 6u);
    EXPECT_EQ(recorder.units[2].channel(), kChannelSco);
    // 0x55 starts no packet; with the link up it gives one trouble report.
    feed({0x55});
    EXPECT_EQ(recorder.reports, std::vector<uint32_t>{H4DSEngine::kReportTrouble}) << "stray bytes while up";
}

// Before the link is up nothing is reported, and packets are taken only
// once the peer is awake and establishment has begun.
TEST_F(H4DSHost, StrayBytesBeforeTheLinkIsUpAreDroppedQuietly) {
    engine.begin(now);
    drain();
    // A zero-length event then the stray 0x55, fed at each stage to see when packets start being
    // taken.
    feed({0x04, 0x0E, 0x00, 0x55});
    // A framed message with an unknown body, dropped as well.
    feed(bytesOf({'x', 0, 0, 0}));
    EXPECT_TRUE(recorder.units.empty()) << "the peer is asleep and nothing is established";
    feed(message(kIAmAwake));
    drain();
    feed({0x04, 0x0E, 0x00, 0x55});
    EXPECT_TRUE(recorder.units.empty()) << "awake, but establishment has not begun";
    // The sack for the sync drained above moves establishment to 1.
    feed(message(kSack));
    ASSERT_EQ(engine.establishment(), 1u);
    feed({0x04, 0x0E, 0x00, 0x55});
    EXPECT_EQ(recorder.units.size(), 1u) << "establishing: packets are taken";
    // The 0x55 after the event is still dropped without a report while establishing.
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(H4DSHost, SentIsReportedOnlyOnceTheBlockWasWritten) {
    establish();
    // queue takes the unit and the H4 indicator to put before it; this command goes out behind
    // indicator 1.
    engine.queue(PDU(kChannelHci, std::vector<uint8_t>{0x03, 0x0C, 0x00}.data(), 3), kH4Command);
    engine.queue(PDU(kChannelAcl, std::vector<uint8_t>{1, 0, 0, 0}.data(), 4), kH4Acl);
    std::vector<uint8_t> block;
    ASSERT_TRUE(engine.nextBlock(block, now));
    EXPECT_EQ(block, (std::vector<uint8_t>{1, 3, 0x0C, 0}));
    EXPECT_TRUE(recorder.sends.empty()) << "not before the write completed";
    EXPECT_FALSE(engine.nextBlock(block, now)) << "one write at a time";
    engine.blockDone(true, now);
    EXPECT_EQ(recorder.sends, std::vector<bool>{true});
    block.clear();
    ASSERT_TRUE(engine.nextBlock(block, now));
    // The failed write is reported too, with false, for the second unit.
    engine.blockDone(false, now);  // the write failed
    EXPECT_EQ(recorder.sends, (std::vector<bool>{true, false}));
}

TEST_F(H4DSHost, InactivityOffersSleepAndAQueuedUnitWaitsForIa) {
    establish();
    // At 50 ms the establishment messages still count as activity; only after another quiet 50 ms,
    // 100 ms in all, is sleep offered.
    advance(50);
    EXPECT_TRUE(drain().empty()) << "the link messages were activity";
    advance(49);
    EXPECT_TRUE(drain().empty());
    advance(1);
    EXPECT_EQ(drain(), message(kYouMaySleep)) << "50 ms without activity";
    EXPECT_EQ(engine.sleepState(), SleepState::WeOfferedSleep);
    // The peer agrees to this end's offer: GoingToSleep.
    feed(message(kYouMaySleep));
    EXPECT_EQ(engine.sleepState(), SleepState::GoingToSleep);
    advance(20);
    EXPECT_EQ(engine.sleepState(), SleepState::Asleep) << "settled: asleep";
    // Queuing while asleep starts a wake-up instead of sending the unit.
    engine.queue(PDU(kChannelAcl, std::vector<uint8_t>{1, 0, 0, 0}.data(), 4), kH4Acl);
    EXPECT_EQ(drain(), engine.wakeUp()) << "the chip is woken first; the unit waits";
    advance(250);
    EXPECT_EQ(drain(), engine.wakeUp()) << "and again every 250 ms";
    feed(message(kIAmAwake));
    // The queued ACL unit follows the ia, indicator 2 and its 4 bytes, and its send is reported.
    EXPECT_EQ(drain(), (std::vector<uint8_t>{2, 1, 0, 0, 0}));
    EXPECT_EQ(recorder.sends, std::vector<bool>{true});
}

// A "wu" from the peer is answered with "ia" in every state; a sleeping end
// first sends its own wake-up message, since the peer may sleep too.
TEST_F(H4DSHost, WakeUpFromThePeerIsAnsweredInEveryState) {
    auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Worked out up front: what a sleeping end sends on a "wu", its own wake-up message and then
    // "ia".
    const auto wakeThenIa = concat(engine.wakeUp(), message(kIAmAwake));
    establish();
    feed(message(kWakeUp));
    EXPECT_EQ(drain(), message(kIAmAwake)) << "awake (5)";
    EXPECT_EQ(engine.sleepState(), SleepState::Awake);

    feed(message(kYouMaySleep));
    ASSERT_EQ(engine.sleepState(), SleepState::PeerOfferedSleep);
    feed(message(kWakeUp));
    EXPECT_EQ(drain(), message(kIAmAwake)) << "the peer offered sleep (7)";
    EXPECT_EQ(engine.sleepState(), SleepState::Awake);

    // The peer offers sleep and stays quiet: after 50 ms of inactivity this
    // end agrees with its own "yms" and goes to sleep once settled.
    feed(message(kYouMaySleep));
    // Past the 100 ms the inactivity check needs, so this end sends its own yms and, with the
    // peer's offer already in, goes to GoingToSleep.
    advance(100);
    EXPECT_EQ(drain(), message(kYouMaySleep));
    EXPECT_EQ(engine.sleepState(), SleepState::GoingToSleep);
    feed(message(kWakeUp));
    EXPECT_EQ(drain(), wakeThenIa) << "going to sleep (1)";
    EXPECT_EQ(engine.sleepState(), SleepState::WakingThePeer);
    // Already waking the peer, so a second wu gets only an ia.
    feed(message(kWakeUp));
    EXPECT_EQ(drain(), message(kIAmAwake)) << "waking the peer (3)";
    feed(message(kIAmAwake));
    EXPECT_EQ(engine.sleepState(), SleepState::Awake);

    feed(message(kYouMaySleep));
    // Same path as above, then 20 ms more to settle into Asleep.
    advance(100);
    drain();
    advance(20);
    ASSERT_EQ(engine.sleepState(), SleepState::Asleep) << "settled";
    feed(message(kWakeUp));
    EXPECT_EQ(drain(), wakeThenIa) << "asleep (2)";
    EXPECT_EQ(engine.sleepState(), SleepState::WakingThePeer);
    // The peer's ia brings the end back to Awake for the last case.
    feed(message(kIAmAwake));

    // 100 quiet ms with no offer from the peer: this end offers sleep itself, WeOfferedSleep.
    advance(100);
    EXPECT_EQ(drain(), message(kYouMaySleep));
    ASSERT_EQ(engine.sleepState(), SleepState::WeOfferedSleep);
    feed(message(kWakeUp));
    EXPECT_EQ(drain(), wakeThenIa) << "this end offered sleep (6)";
    EXPECT_EQ(engine.sleepState(), SleepState::WakingThePeer);
    EXPECT_TRUE(recorder.reports.empty());
}

// Unanswered, the sync goes again every 250 ms; a peer that offered no
// answer in the meantime was offered sleep, so it is woken first, and the
// sync follows its "ia".
TEST_F(H4DSHost, UnansweredSyncIsRepeatedAfterWakingThePeer) {
    engine.begin(now);
    EXPECT_EQ(drain(), engine.wakeUp());
    feed(message(kIAmAwake));
    EXPECT_EQ(drain(), message(h4ds::kSync));
    // The chip answers nothing; at 100 ms the inactivity check offers sleep, as in the sleep test.
    advance(100);
    EXPECT_EQ(drain(), message(kYouMaySleep)) << "no activity for 50 ms";
    advance(149);
    EXPECT_TRUE(drain().empty());
    // 250 ms after the sync the sync timer fires; since the peer was offered sleep, the wake-up
    // goes first and the sync waits for the ia.
    advance(1);
    EXPECT_EQ(drain(), engine.wakeUp()) << "the sync timer: wake the peer for the sync";
    feed(message(kIAmAwake));
    EXPECT_EQ(drain(), message(h4ds::kSync));
    // The peer's own sync gets a sack but leaves establishment at 0; only the sack for this end's
    // sync moves it.
    feed(message(h4ds::kSync));
    EXPECT_EQ(drain(), message(kSack)) << "the peer's sync is acknowledged";
    EXPECT_EQ(engine.establishment(), 0u);
    feed(message(kSack));
    EXPECT_EQ(drain(), message(kConf));
    EXPECT_EQ(engine.establishment(), 1u);
    // In state 1 the peer's conf is answered with a cack; the peer's cack then completes
    // establishment.
    feed(message(kConf));
    EXPECT_EQ(drain(), message(kCack));
    feed(message(kCack));
    EXPECT_EQ(engine.establishment(), 2u);
    feed(message(kConf));
    EXPECT_EQ(drain(), message(kCack)) << "a conf after establishment is acknowledged again";
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(H4DSHost, UnresponsivePeerIsWokenAgainByItsNextBytes) {
    engine.begin(now);
    drain();
    // The wake-up from begin is attempt 1; the loop makes attempts 2 to 20, 250 ms apart.
    for (int i = 1; i < 20; ++i) {
        advance(250);
        ASSERT_EQ(drain(), engine.wakeUp()) << "attempt " << i + 1;
    }
    // After the twentieth, the next 250 ms send nothing and the peer is marked unresponsive.
    advance(250);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(engine.peerUnresponsive());
    advance(1000);
    EXPECT_TRUE(drain().empty()) << "sync timer events are held back";
    // Any byte from the peer, even one that is no message, clears the mark and starts the wake-up
    // again.
    feed({0x00});
    EXPECT_FALSE(engine.peerUnresponsive());
    EXPECT_EQ(drain(), engine.wakeUp());
}

TEST_F(H4DSHost, SyncAfterEstablishmentKillsTheLink) {
    establish();
    // A sync once established gives reports 1 then 3 and establishment 3.
    feed(message(h4ds::kSync));
    EXPECT_EQ(recorder.reports, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(engine.establishment(), 3u);
}

struct SilentReceiver : VeltrixTransportCallBack {
    void onReceive(int32_t, const uint8_t*, uint32_t) override {}
};

// A unit given to a transport whose stack does not run fails at once: a
// send-and-wait does not sit out its time-out.
TEST(H4DSTransport, UnitForAStackThatDoesNotRunFailsAtOnce) {
    // The transport is never started, so no stack runs behind it.
    H4DSConfiguration configuration("com97", 115200, true, 10);
    SilentReceiver receiver;
    std::unique_ptr<VeltrixTransportImplementation> transport(configuration.createTransport(&receiver, nullptr));
    const uint8_t reset[] = {0x03, 0x0C, 0x00};
    const auto start = std::chrono::steady_clock::now();
    // The time-out is 3000 ms, yet the call must answer false within 1000 ms.
    EXPECT_FALSE(transport->sendAndWait(PDU(kChannelHci, reset, 3), 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(H4DSConfiguration, AnswersGiveH4DSWithWakeUpTen) {
    TransportConfigurationRef c;
    // No wake-up time is given in the answers, and wakeUpTime reads 10.
    ASSERT_TRUE(makeTransportConfiguration({"h4ds", "com1", "115200"}, c));
    auto* h4ds = dynamic_cast<H4DSConfiguration*>(c.get());
    ASSERT_NE(h4ds, nullptr);
    EXPECT_EQ(h4ds->kind(), TransportConfiguration::kH4DS);
    EXPECT_EQ(h4ds->wakeUpTime(), 10u);
    EXPECT_TRUE(h4ds->tunnel());
    auto* real = dynamic_cast<const RealUARTConfiguration*>(h4ds->port().implementation());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->settings().flowControl, 1);
    // On a pipe, h4ds gives an H4 configuration, with no baud rate needed.
    ASSERT_TRUE(makeTransportConfiguration({"h4ds", "pipe\\zyk1"}, c));
    EXPECT_EQ(c->kind(), TransportConfiguration::kH4);
}

}  // namespace
