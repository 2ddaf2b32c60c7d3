// The H5 engine with the host's link control, driven by hand in simulated
// time: the test plays the chip with frames of its own making.
#include "hostlink/h5.h"

#include <gtest/gtest.h>

using namespace hostlink;
using namespace hostlink::h5;

namespace {

// Collects every callback in arrival order. Units of all four channels land in one vector, so
// tests can check both the order and the channel each unit carries. Reports keep their codes, and
// calls to sent() are only counted.
struct Recorder : H5Engine::CallBackInterface {
    std::vector<PDU> units;
    std::vector<uint32_t> reports;
    int sentCount = 0;
    void receivedACL(const PDU& u) override { units.push_back(u); }
    void receivedSCO(const PDU& u) override { units.push_back(u); }
    void receivedHCI(const PDU& u) override { units.push_back(u); }
    void receivedOther(const PDU& u) override { units.push_back(u); }
    void report(uint32_t code) override { reports.push_back(code); }
    void sent() override { ++sentCount; }
};

// Builds one framed packet as the chip would send it. With crc set, the header is marked for a
// CRC. The payload length goes into the header before framing.
std::vector<uint8_t> packet(bool reliable, uint32_t seq, uint32_t ack, uint8_t type, std::vector<uint8_t> payload,
                            bool crc = false) {
    uint8_t header[4];
    makeHeader(header, reliable, seq, ack, crc, type, static_cast<uint32_t>(payload.size()));
    return frame(header, payload.data(), static_cast<uint32_t>(payload.size()));
}

// Link-control messages go out unreliable with sequence and acknowledgement zero, the form that
// establish and the peer-message tests use throughout.
std::vector<uint8_t> control(std::vector<uint8_t> message) {
    return packet(false, 0, 0, kTypeLinkControl, std::move(message));
}

// A decoded frame as the chip would see it.
struct Seen {
    bool reliable;
    uint32_t seq, ack;
    uint8_t type;
    std::vector<uint8_t> payload;
};

// Undoes the framing without checking it. The first and last bytes are taken as delimiters; 0xDB
// 0xDC becomes 0xC0 and any other escape becomes 0xDB. In the first header byte, bit 7 marks a
// reliable packet, bits 0-2 are the sequence and bits 3-5 the acknowledgement. The type is the low
// nibble of the second byte, and the twelve-bit length is that byte's high nibble plus the third
// byte shifted up four. Example: C0 00 2F 00 D0 01 7E C0 gives type 15, length 2 and payload 01
// 7E. Any CRC after the payload is ignored.
Seen parse(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> raw;
    for (size_t i = 1; i + 1 < block.size(); ++i) {
        if (block[i] == 0xDB) {
            raw.push_back(block[++i] == 0xDC ? 0xC0 : 0xDB);
        } else {
            raw.push_back(block[i]);
        }
    }
    Seen s{(raw[0] & 0x80) != 0, raw[0] & 7u, (raw[0] >> 3) & 7u, static_cast<uint8_t>(raw[1] & 0x0F), {}};
    const uint32_t length = (raw[1] >> 4) | (raw[2] << 4);
    s.payload.assign(raw.begin() + 4, raw.begin() + 4 + length);
    return s;
}

// Each test drives one engine with a hand-run clock that starts at 5000 ms. Nothing happens over
// time unless advance calls runTimers.
class H5Host : public ::testing::Test {
protected:
    H5Host() : engine(&recorder, H5LinkEngine::Settings{}) {}
    void feed(const std::vector<uint8_t>& bytes) {
        engine.received(bytes.data(), static_cast<uint32_t>(bytes.size()), now);
    }
    // Every block taken is reported done at once, as a writer that never fails would. The loop
    // stops when the engine has nothing ready at this moment, so held or timed packets stay
    // behind.
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<uint8_t> block;
        while (engine.nextBlock(block, now)) {
            engine.blockDone(true, now);
            blocks.push_back(block);
            block.clear();
        }
        return blocks;
    }
    // Brings the link up from the host side. The first SYNC is drained unseen, and the chip's SYNC
    // RESPONSE must draw exactly one CONFIG. The CONFIG RESPONSE carrying configuration then makes
    // the link active. The default 0x14 is the byte the host's own CONFIG ends with.
    void establish(uint8_t configuration = 0x14) {
        engine.begin(now);
        drain();
        feed(control({0x02, 0x7D}));
        auto blocks = drain();
        ASSERT_EQ(blocks.size(), 1u);
        // CONFIG with CRC and window 4; its header checksum is 0xC0, escaped.
        EXPECT_EQ(blocks[0], (std::vector<uint8_t>{0xC0, 0x00, 0x3F, 0x00, 0xDB, 0xDC, 0x03, 0xFC, 0x14, 0xC0}));
        feed(control({0x04, 0x7B, configuration}));
        ASSERT_TRUE(engine.linkActive());
        ASSERT_EQ(engine.state(), H5LinkEngine::active);
    }
    void advance(uint32_t ms) {
        now += ms;
        engine.runTimers(now);
    }
    Recorder recorder;
    H5LinkEngine engine;
    uint32_t now = 5000;
};

TEST_F(H5Host, FirstPacketIsTheGoldenSync) {
    engine.begin(now);
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (std::vector<uint8_t>{0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x01, 0x7E, 0xC0}));
    // One millisecond short of the period nothing is sent; at exactly 250 ms the SYNC is repeated.
    advance(249);
    EXPECT_TRUE(drain().empty());
    advance(1);
    EXPECT_EQ(drain().size(), 1u) << "SYNC again every 250 ms";
}

// The separate engine only shows that turning crc off in the settings turns CRC off for data. The
// fixture engine is then answered with 0x13 and is expected to use window 3 with CRC on.
TEST_F(H5Host, ConfigResponseSetsWindowAndCrc) {
    H5LinkEngine::Settings settings;
    settings.crc = false;
    H5LinkEngine plain(&recorder, settings);
    EXPECT_FALSE(plain.crcOnData());
    establish(0x13);
    EXPECT_EQ(engine.windowSize(), 3u);
    EXPECT_TRUE(engine.crcOnData());
    ASSERT_TRUE(engine.queue(PDU(kChannelHci, std::vector<uint8_t>{3, 0x0C, 0}.data(), 3)));
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    // The CRC flag is read from bit 6 of the first byte after the delimiter. The size check counts
    // the opening delimiter, four header bytes, three payload bytes, two CRC bytes and the closing
    // delimiter.
    EXPECT_EQ(blocks[0][1] & 0x40, 0x40) << "data packets carry the CRC";
    EXPECT_GE(blocks[0].size(), 1u + 4 + 3 + 2 + 1) << "header, payload, CRC";
}

// With window 4, only sequences 0 to 3 leave; the fifth unit waits for an acknowledgement.
TEST_F(H5Host, WindowHoldsTheFifthAndRetransmitsAllFour) {
    establish();
    const uint8_t byte = 0x42;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(engine.queue(PDU(kChannelAcl, &byte, 1)));
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const Seen s = parse(blocks[i]);
        EXPECT_TRUE(s.reliable);
        EXPECT_EQ(s.seq, i);
        EXPECT_EQ(s.type, kTypeAcl);
    }
    EXPECT_EQ(recorder.sentCount, 4);
    // After 250 ms without acknowledgement, the whole window is resent from sequence 0, and sent()
    // is not called again for these copies.
    advance(249);
    EXPECT_TRUE(drain().empty());
    advance(1);
    blocks = drain();
    ASSERT_EQ(blocks.size(), 4u) << "go back: the four again";
    EXPECT_EQ(parse(blocks[0]).seq, 0u);
    EXPECT_EQ(recorder.sentCount, 4) << "a retransmission is not a new send";
    // The chip acknowledges two: the fifth may go.
    feed(packet(false, 0, 2, kTypeAck, {}));
    blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).seq, 4u);
    EXPECT_EQ(engine.backlog(), 3u);
}

TEST_F(H5Host, ReliablePacketsAreDeliveredInSequenceAndAcknowledged) {
    establish();
    // The event with sequence 0 is delivered on the HCI channel. Sequence 2 skips the expected 1
    // and is dropped, while the unreliable type-14 packet is delivered regardless of sequence.
    feed(packet(true, 0, 0, kTypeEvent, {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    feed(packet(true, 2, 0, kTypeAcl, {1}));  // out of sequence
    feed(packet(false, 0, 0, 14, {7, 7}));
    ASSERT_EQ(recorder.units.size(), 2u);
    EXPECT_EQ(recorder.units[0].channel(), kChannelHci);
    EXPECT_EQ(recorder.units[0].size(), 6u);
    EXPECT_EQ(recorder.units[1].channel(), 14) << "type 14 reaches the other-channel slot";
    // Only one ACK comes out. Its acknowledgement stays 1 because the packet with sequence 2 did
    // not advance what is expected.
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).type, kTypeAck);
    EXPECT_EQ(parse(blocks[0]).ack, 1u) << "the expected sequence is acknowledged again";
}

TEST_F(H5Host, DamagedFramesAreDropped) {
    establish();
    // good is a reliable event with a CRC. Every damaged copy below goes into the same receiver,
    // so the good frame delivered afterwards shows that no leftover of a bad frame spoils what
    // follows.
    auto good = packet(true, 0, 0, kTypeEvent, {1, 2, 3}, true);
    auto badCrc = good;
    // Flips the low bit of the byte just before the closing delimiter, inside the CRC.
    badCrc[badCrc.size() - 2] ^= 0x01;
    feed(badCrc);
    auto badEscape = good;
    // Puts 0xDB 0x01 five bytes into the frame, an escape the engine must not accept.
    badEscape.insert(badEscape.begin() + 5, {0xDB, 0x01});
    feed(badEscape);
    // An escape byte left open before the closing delimiter spoils the
    // frame, even when what came before it was whole.
    auto openEscape = good;
    openEscape.insert(openEscape.end() - 1, 0xDB);
    feed(openEscape);
    // A frame longer than its header says, and one longer than any frame.
    auto longer = good;
    longer.insert(longer.end() - 1, 0x11);
    feed(longer);
    // The payload is already the largest allowed, so ten more bytes before the closing delimiter
    // push the frame past any valid size.
    auto oversize = packet(true, 0, 0, kTypeAcl, std::vector<uint8_t>(kMaxPayload, 0x11), true);
    oversize.insert(oversize.end() - 1, 10, 0x11);
    feed(oversize);
    // Bytes with no delimiter at all.
    std::vector<uint8_t> noise{0x11, 0x22};
    feed(noise);
    EXPECT_TRUE(recorder.units.empty());
    // One read byte at a time, as the read sizes ask.
    for (uint8_t b : good)
        feed({b});
    EXPECT_EQ(recorder.units.size(), 1u);
    // Sequence 1 follows the good frame's 0. Every 0xC0 payload byte becomes two bytes on the
    // wire, so the receiver must take a frame almost twice the payload's size.
    feed(packet(true, 1, 0, kTypeAcl, std::vector<uint8_t>(kMaxPayload, 0xC0), true));
    ASSERT_EQ(recorder.units.size(), 2u) << "the longest frame, every byte escaped";
    EXPECT_EQ(recorder.units[1].size(), kMaxPayload);
}

// A refusal comes back as false with a reason in why, and the unit is not queued.
TEST_F(H5Host, RefusedUnitsFailInsteadOfVanishing) {
    std::string why;
    const uint8_t byte = 1;
    EXPECT_FALSE(engine.queue(PDU(kChannelAcl, &byte, 1), &why));
    EXPECT_NE(why.find("not active"), std::string::npos) << why;
    establish();
    // Of these sizes only 4095 passes: 0 and 4096 are refused. Channels 0 and 1 are refused even
    // with a one-byte unit.
    EXPECT_FALSE(engine.queue(PDU(kChannelAcl, 0), &why));
    EXPECT_FALSE(engine.queue(PDU(kChannelAcl, 4096), &why));
    EXPECT_TRUE(engine.queue(PDU(kChannelAcl, 4095), &why));
    EXPECT_FALSE(engine.queue(PDU(0, &byte, 1), &why));
    EXPECT_FALSE(engine.queue(PDU(1, &byte, 1), &why));
    EXPECT_NE(why.find("channels 0 and 1"), std::string::npos) << why;
}

TEST_F(H5Host, RetransmissionGivesUpAndTheLinkStartsAgain) {
    establish();
    const uint8_t byte = 9;
    ASSERT_TRUE(engine.queue(PDU(kChannelAcl, &byte, 1)));
    drain();
    // Each of the kRetryLimit timer rounds resends the one unacknowledged packet, and no report is
    // made while retries remain.
    for (uint32_t i = 0; i < H5Engine::kRetryLimit; ++i) {
        advance(250);
        ASSERT_EQ(drain().size(), 1u) << "retry " << i;
    }
    EXPECT_TRUE(recorder.reports.empty());
    // One more period past the limit reports kReportRetryLimit, drops the link and its backlog,
    // and starts over with a SYNC.
    advance(250);
    EXPECT_EQ(recorder.reports, std::vector<uint32_t>{H5Engine::kReportRetryLimit});
    EXPECT_FALSE(engine.linkActive());
    EXPECT_EQ(engine.backlog(), 0u);
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).payload, (std::vector<uint8_t>{0x01, 0x7E})) << "a new SYNC";
}

TEST_F(H5Host, SleepingPeerIsWokenEveryFiftyMillisecondsWithoutPolling) {
    establish();
    // After the peer's SLEEP, queued data does not go out; a WAKEUP is sent in its place.
    feed(control({0x07, 0x78}));  // SLEEP
    EXPECT_EQ(engine.peerSleep(), H5LinkEngine::asleep);
    const uint8_t byte = 3;
    ASSERT_TRUE(engine.queue(PDU(kChannelAcl, &byte, 1)));
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).payload, (std::vector<uint8_t>{0x05, 0xFA})) << "WAKEUP, and no data";
    std::vector<uint8_t> block;
    // The value runTimers returns here is expected to be at most 50, the WAKEUP repeat period.
    EXPECT_FALSE(engine.nextBlock(block, now)) << "nothing to do until the timer: the thread waits";
    EXPECT_LE(engine.runTimers(now), 50u);
    advance(50);
    blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).payload, (std::vector<uint8_t>{0x05, 0xFA}));
    // WOKEN releases the data unit that was held back.
    feed(control({0x06, 0xF9}));  // WOKEN
    blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).type, kTypeAcl);
    // The owner puts the peer to sleep.
    engine.requestSleep();
    blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).payload, (std::vector<uint8_t>{0x07, 0x78}));
}

TEST_F(H5Host, SyncWhileActiveIsReported) {
    establish();
    // A SYNC arriving while active yields report code 1, and the link stays up.
    feed(control({0x01, 0x7E}));
    EXPECT_EQ(recorder.reports, std::vector<uint32_t>{1});
    EXPECT_TRUE(engine.linkActive());
}

// Link-control packets whose header checksum (0xD0) needs no escape.
std::vector<uint8_t> golden(uint8_t first, uint8_t second) {
    return {0xC0, 0x00, 0x2F, 0x00, 0xD0, first, second, 0xC0};
}

// A passive engine stays silent, even after a second of timers, until the peer's SYNC. That SYNC
// then draws two blocks, in order.
TEST(H5Passive, WaitsForTheSyncOfThePeer) {
    Recorder recorder;
    H5LinkEngine::Settings settings;
    settings.passive = true;
    H5LinkEngine engine(&recorder, settings);
    engine.begin(0);
    std::vector<uint8_t> block;
    EXPECT_FALSE(engine.nextBlock(block, 0));
    engine.runTimers(1000);
    EXPECT_FALSE(engine.nextBlock(block, 1000)) << "a passive stack sends no SYNC of its own";
    const auto sync = control({0x01, 0x7E});
    engine.received(sync.data(), static_cast<uint32_t>(sync.size()), 1000);
    ASSERT_TRUE(engine.nextBlock(block, 1000));
    engine.blockDone(true, 1000);
    EXPECT_EQ(block, golden(0x01, 0x7E)) << "its own SYNC first";
    block.clear();
    ASSERT_TRUE(engine.nextBlock(block, 1000));
    engine.blockDone(true, 1000);
    EXPECT_EQ(block, golden(0x02, 0x7D)) << "then the SYNC RESPONSE";
}

TEST_F(H5Host, LinkControlMessagesOfThePeerAreAnswered) {
    // Only begin is called here, so the peer's messages arrive while the engine is still
    // uninitialised.
    engine.begin(now);
    drain();
    const uint8_t byte = 1;
    // Neither an event nor a reliable link-control packet is taken before the link is active, and
    // neither draws an answer.
    feed(packet(false, 0, 0, kTypeEvent, {0x0E, 0x00}));
    feed(packet(true, 0, 0, kTypeLinkControl, {0x01, 0x7E}));
    EXPECT_TRUE(recorder.units.empty()) << "before the link is active only unreliable link control counts";
    EXPECT_TRUE(drain().empty());
    feed(control({0x04, 0x7B, 0x14}));
    EXPECT_EQ(engine.state(), H5LinkEngine::uninitialised) << "a CONFIG RESPONSE before the SYNC RESPONSE";
    feed(control({0x02, 0x7D}));
    ASSERT_EQ(engine.state(), H5LinkEngine::initialised);
    drain();
    // Without a CONFIG RESPONSE, the CONFIG is sent again after 250 ms with the same 0x14.
    advance(250);
    auto blocks = drain();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(parse(blocks[0]).payload, (std::vector<uint8_t>{0x03, 0xFC, 0x14})) << "CONFIG again after 250 ms";
    // A SYNC is answered with a SYNC RESPONSE even in the initialised state.
    feed(control({0x01, 0x7E}));
    EXPECT_EQ(drain(), std::vector<std::vector<uint8_t>>{golden(0x02, 0x7D)});
    feed(control({0x03, 0xFC}));
    EXPECT_EQ(drain(), std::vector<std::vector<uint8_t>>{golden(0x04, 0x7B)}) << "CONFIG RESPONSE of two bytes";
    // The next drain holds only one answer. So neither this short CONFIG RESPONSE, nor the WAKEUP
    // with an extra byte, nor the refused unit left anything to send.
    feed(control({0x04, 0x7B}));
    feed(control({0x05, 0xFA, 0x00}));
    EXPECT_EQ(engine.state(), H5LinkEngine::initialised) << "a two-byte CONFIG RESPONSE is not recognised";
    // Data is still refused because no full CONFIG RESPONSE has arrived.
    EXPECT_FALSE(engine.queue(PDU(kChannelAcl, &byte, 1)));
    feed(control({0x04, 0x7B, 0x14}));
    ASSERT_TRUE(engine.linkActive());
    feed(control({0x03, 0xFC}));
    EXPECT_EQ(drain(), std::vector<std::vector<uint8_t>>{golden(0x04, 0x7B)}) << "CONFIG while active";
    feed(control({0x05, 0xFA}));
    EXPECT_EQ(drain(), std::vector<std::vector<uint8_t>>{golden(0x06, 0xF9)}) << "WAKEUP is answered by WOKEN";
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(H5Configuration, AnswersGiveH5WithItsRecord) {
    TransportConfigurationRef c;
    ASSERT_TRUE(makeTransportConfiguration({"h5", "com2", "921600"}, c));
    auto* h5 = dynamic_cast<H5Configuration*>(c.get());
    ASSERT_NE(h5, nullptr);
    EXPECT_EQ(h5->kind(), TransportConfiguration::kH5);
    const auto& r = h5->record();
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.times[0], 250u);
    EXPECT_EQ(r.window, 4);
    EXPECT_EQ(r.wakeup, 50u);
    EXPECT_EQ(r.passive, 0);
    auto* real = dynamic_cast<const RealUARTConfiguration*>(r.port.implementation());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->settings().parity, 2u);
    EXPECT_EQ(real->settings().flowControl, 0);
    // The clone is taken before window changes, yet it sees the change, so both configurations
    // refer to one record.
    TransportConfigurationRef clone(h5->clone());
    h5->record().window = 2;
    EXPECT_EQ(dynamic_cast<H5Configuration*>(clone.get())->record().window, 2) << "clones share the record";
}

}  // namespace
