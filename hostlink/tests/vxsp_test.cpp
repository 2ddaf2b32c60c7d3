/*
 * Tests the VXSP engine in six areas: frame bytes checked against a hand-built encoder,
 * establishment by sync and conf messages, the window of reliable frames with acknowledgement and
 * retransmission, delivery into posted buffers, a lossy soak, and FrameInProgress. Single-engine
 * tests drive one context directly: feed gives it bytes and runs it, takeAll drains its output,
 * and bringTo walks it through establishment with hand-made answers. Two-engine tests use Pair or
 * UpPair, which step both engines over the simulated wire. Time is always passed in explicitly,
 * and vxsp_run returns the next deadline as an absolute time, e.g. 300 when run at 299.
 */
#include "vxsp_pair.h"

#include "hostlink/vxspstack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace hostlink;
using namespace vxsptest;

namespace {

using Bytes = std::vector<uint8_t>;

// Drains repeatedly, running the engine at its own current time between takes so it can refill the
// ring with output that did not fit, such as the rest of a long frame; timers do not move.
Bytes takeAll(Engine& e) {
    Bytes all;
    uint8_t buffer[kVxspRingSize];
    for (uint32_t n; (n = vxsp_output_count(&e.context)) != 0;) {
        vxsp_take_output(&e.context, buffer, n);
        all.insert(all.end(), buffer, buffer + n);
        vxsp_run(&e.context, e.context.now);
    }
    return all;
}

// The escaped bytes of one frame, delimiters included.
Bytes encodeFrame(uint32_t seq, uint32_t ack, bool reliable, uint32_t channel, const Bytes& payload, bool crc = true) {
    uint32_t h = (seq & 7) | ((ack & 7) << 3) | (crc ? 0x40 : 0) | (reliable ? 0x80 : 0) | ((channel & 15) << 8) |
                 ((static_cast<uint32_t>(payload.size()) & 0xFFF) << 12);
    const uint8_t sum = static_cast<uint8_t>((h & 0xFF) + ((h >> 8) & 0xFF) + ((h >> 16) & 0xFF));
    h |= static_cast<uint32_t>(static_cast<uint8_t>(~sum)) << 24;
    Bytes plain;
    for (int i = 0; i < 4; ++i)
        plain.push_back(static_cast<uint8_t>(h >> (8 * i)));
    plain.insert(plain.end(), payload.begin(), payload.end());
    // The CRC starts at 0xFFFF and covers the unescaped header and payload; escaping is applied
    // only afterwards.
    uint16_t reg = 0xFFFF;
    for (uint8_t b : plain)
        reg = vxsp_crc_update(reg, b);
    Bytes out{0xC0};
    // 0xC0 and 0xDB may not appear inside a frame, so each becomes 0xDB followed by 0xDC or 0xDD;
    // checksum and CRC bytes go through the same escaping.
    auto esc = [&](uint8_t b) {
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    };
    for (uint8_t b : plain)
        esc(b);
    if (crc) {
        uint8_t c[2];
        vxsp_crc_bytes(reg, c);
        esc(c[0]);
        esc(c[1]);
    }
    out.push_back(0xC0);
    return out;
}

// Splits a byte stream into frames (each without delimiters).
std::vector<Bytes> frames(const Bytes& stream) {
    std::vector<Bytes> out;
    Bytes current;
    for (uint8_t b : stream) {
        if (b == 0xC0) {
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current.push_back(b);
        }
    }
    return out;
}

// Feeds in pieces no larger than the input space, running the engine after each so it frees space
// and handles what arrived, then runs once more at now.
void feed(Engine& e, const Bytes& bytes, uint32_t now) {
    size_t at = 0;
    while (at < bytes.size()) {
        const uint32_t n = std::min<uint32_t>(vxsp_input_space(&e.context), static_cast<uint32_t>(bytes.size() - at));
        vxsp_give_input(&e.context, bytes.data() + at, n);
        at += n;
        vxsp_run(&e.context, now);
    }
    vxsp_run(&e.context, now);
}

VXSPLinkSettings settingsWith(bool crc, bool establishment) {
    VXSPLinkSettings s = vxspDefaultSettings();
    s.useCrc = crc;
    s.linkEstablishment = establishment;
    return s;
}

// Link up without establishment, channels open, the first sync taken.
void upAndQuiet(Engine& e) {
    vxsp_set_link_up(&e.context);
    e.openChannels();
    vxsp_run(&e.context, 0);
    takeAll(e);
}

// Link up without establishment, channels open, frames 0, 1 and 2 sent.
void putThreeFramesInTheWindow(Engine& e) {
    vxsp_set_link_up(&e.context);
    e.openChannels();
    for (uint8_t i = 0; i < 3; ++i)
        e.send(2, {i});
    vxsp_run(&e.context, 0);
    takeAll(e);
}

// Two engines whose links count as up from the start.
struct UpPair : Pair {
    // With buffersOfB 0, B's channels stay closed for the test to open its own way.
    explicit UpPair(int buffersOfB = 2) : Pair(settingsWith(true, false)) {
        vxsp_set_link_up(&a.context);
        vxsp_set_link_up(&b.context);
        a.openChannels();
        if (buffersOfB)
            b.openChannels(buffersOfB);
    }
};

// The four-byte establishment payloads, sent in these tests unreliably on channel 1 with sequence
// and acknowledgement 0.
const Bytes kSync = {0xDA, 0xDC, 0xED, 0xED};
const Bytes kSyncResponse = {0xAC, 0xAF, 0xEF, 0xEE};

}  // namespace

// Checks the CRC against the nine-digit string and pins the two bytes vxsp_crc_bytes emits for the
// result.
TEST(VxspFrames, CrcOfTheNineDigits) {
    uint16_t reg = 0xFFFF;
    for (char c : std::string("123456789"))
        reg = vxsp_crc_update(reg, static_cast<uint8_t>(c));
    EXPECT_EQ(reg, 0x6F91);
    uint8_t sent[2];
    vxsp_crc_bytes(reg, sent);
    EXPECT_EQ(sent[0], 0x89);
    EXPECT_EQ(sent[1], 0xF6);
}

// The expected sequences are literal, so they check both the engine's first sync and encodeFrame
// itself.
TEST(VxspFrames, FirstSyncByteForByteWithAndWithoutCrc) {
    struct Case {
        bool crc;
        Bytes expected;
    } cases[] = {
        {true, {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA, 0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0}},
        {false, {0xC0, 0x00, 0x41, 0x00, 0xBE, 0xDA, 0xDC, 0xED, 0xED, 0xC0}},
    };
    for (const Case& c : cases) {
        Engine e(settingsWith(c.crc, true));
        vxsp_run(&e.context, 0);
        EXPECT_EQ(takeAll(e), c.expected) << "crc " << c.crc;
        EXPECT_EQ(encodeFrame(0, 0, false, 1, kSync, c.crc), c.expected);
    }
}

// Default settings: after the sync at 0 the next is due at 300, so a run at 299 emits nothing and
// one at 300 emits exactly one frame.
TEST(VxspFrames, SyncRepeatsEveryPeriodWhileNobodyAnswers) {
    Engine e;
    vxsp_run(&e.context, 0);
    takeAll(e);
    EXPECT_EQ(vxsp_run(&e.context, 299), 300u);
    EXPECT_TRUE(takeAll(e).empty());
    vxsp_run(&e.context, 300);
    EXPECT_EQ(frames(takeAll(e)).size(), 1u);
}

TEST(VxspFrames, SpecialBytesAreEscapedAndRestored) {
    UpPair pair;
    const Bytes payload = {0xC0, 0xDB, 0x01, 0xDB, 0xDC, 0xC0};
    pair.a.send(7, payload);
    ASSERT_TRUE(pair.runUntil([&] { return !pair.b.received.empty(); }));
    EXPECT_EQ(pair.b.received[0].bytes, payload);
    // The frame on the wire is the one built by hand.
    const Bytes expected = encodeFrame(0, 0, false, 7, payload);
    const auto& log = pair.toB.log;
    EXPECT_NE(std::search(log.begin(), log.end(), expected.begin(), expected.end()), log.end());
}

TEST(VxspFrames, ChecksumAndCrcBytesEqualToTheDelimiterAreEscaped) {
    // 143 bytes on channel 7 with the CRC on make the header checksum 0xC0;
    // the last payload byte is chosen so that a CRC byte is 0xC0 as well.
    const uint8_t header[4] = {0x40, 0xF7, 0x08, 0xC0};
    // The header worked out: channel 7 and length 143 (0x8F) give 0x07 | 0xF0 = 0xF7 and 0x08 in
    // bytes 1 and 2; 0x40 + 0xF7 + 0x08 is 0x13F, low byte 0x3F, complement 0xC0.
    Bytes payload(143, 0x5A);
    bool found = false;
    // Tries each value of the last byte until a CRC byte is 0xC0; if none exists the assertion
    // below fails instead of the test checking nothing.
    for (int last = 0; last < 256 && !found; ++last) {
        payload.back() = static_cast<uint8_t>(last);
        uint16_t reg = 0xFFFF;
        for (uint8_t b : header)
            reg = vxsp_crc_update(reg, b);
        for (uint8_t b : payload)
            reg = vxsp_crc_update(reg, b);
        uint8_t crc[2];
        vxsp_crc_bytes(reg, crc);
        found = crc[0] == 0xC0 || crc[1] == 0xC0;
    }
    ASSERT_TRUE(found);
    const Bytes expected = encodeFrame(0, 0, false, 7, payload);
    // Bytes 1 to 5 of the encoded frame are the three header bytes and the escaped checksum.
    ASSERT_EQ(Bytes(expected.begin() + 1, expected.begin() + 6), (Bytes{0x40, 0xF7, 0x08, 0xDB, 0xDC}));

    Engine a(settingsWith(true, false));
    vxsp_set_link_up(&a.context);
    a.openChannels();
    a.send(7, payload);
    vxsp_run(&a.context, 0);
    const Bytes wire = takeAll(a);
    const auto sent = frames(wire);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], frames(expected)[0]);

    Engine b(settingsWith(true, false));
    vxsp_set_link_up(&b.context);
    b.openChannels();
    // A second engine decodes the same stream, so escaping is checked in both directions.
    feed(b, wire, 0);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0].bytes, payload);
}

// Garbage before the first delimiter and between frames is discarded; both frames are unreliable
// with sequence 0, so both are delivered.
TEST(VxspFrames, DelimitersAndGarbageBetweenFramesAreSkipped) {
    Engine e(settingsWith(true, false));
    vxsp_set_link_up(&e.context);
    e.openChannels();
    Bytes stream = {0x11, 0x22, 0xC0};  // with the opening delimiter: two in a row
    const Bytes f1 = encodeFrame(0, 0, false, 7, {1, 2, 3});
    const Bytes f2 = encodeFrame(0, 0, false, 7, {4});
    stream.insert(stream.end(), f1.begin(), f1.end());
    stream.insert(stream.end(), {0x55, 0x66});
    stream.insert(stream.end(), f2.begin(), f2.end());
    feed(e, stream, 0);
    ASSERT_EQ(e.received.size(), 2u);
    EXPECT_EQ(e.received[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(e.received[1].bytes, (Bytes{4}));
}

TEST(VxspFrames, DamagedFramesAreDropped) {
    const Bytes good = encodeFrame(0, 0, false, 7, {9, 8, 7});
    struct Case {
        const char* what;
        Bytes frame;
    };
    // Flips the low bit of the byte before the closing delimiter, part of the CRC.
    Bytes badCrc = good;
    badCrc[badCrc.size() - 2] ^= 1;
    Bytes badChecksum = good;
    // Index 4 is the checksum byte, after the opening delimiter and three header bytes.
    badChecksum[4] ^= 1;
    Bytes badEscape = good;
    // Index 5 is the first payload byte, so 0xDB there begins an escape with no valid second byte.
    badEscape[5] = 0xDB;  // followed by 0x08
    Bytes stray = good;
    // The delimiter splits the frame after the header and the first payload byte, leaving two
    // invalid pieces.
    stray.insert(stray.begin() + 6, 0xC0);
    const Case cases[] = {
        {"crc", badCrc}, {"checksum", badChecksum}, {"escape", badEscape}, {"stray delimiter", stray}};
    for (const Case& c : cases) {
        Engine e(settingsWith(true, false));
        vxsp_set_link_up(&e.context);
        e.openChannels();
        // Each damaged frame is followed by a good copy, so exactly one delivery shows the damaged
        // one was dropped and the parser recovered.
        Bytes stream = c.frame;
        stream.insert(stream.end(), good.begin(), good.end());
        feed(e, stream, 0);
        ASSERT_EQ(e.received.size(), 1u) << c.what;
        EXPECT_EQ(e.received[0].bytes, (Bytes{9, 8, 7})) << c.what;
    }
}

TEST(VxspLink, EstablishesThroughSyncAndConf) {
    Pair pair;
    pair.a.openChannels();
    pair.b.openChannels();
    ASSERT_TRUE(pair.runUntil([&] { return vxsp_link_up(&pair.a.context) && vxsp_link_up(&pair.b.context); }, 5000));
    // State 2 is the garrulous state, which counts as up.
    EXPECT_EQ(pair.a.context.establishmentState, 2);
    pair.a.send(2, {1, 2});
    ASSERT_TRUE(pair.runUntil([&] { return !pair.b.received.empty(); }));
    EXPECT_EQ(pair.b.received[0].bytes, (Bytes{1, 2}));
    EXPECT_EQ(pair.a.peerRestarts, 0);
}

TEST(VxspLink, APassiveEndWaitsForThePeersSync) {
    VXSPLinkSettings passive = vxspDefaultSettings();
    passive.linkEstablishment = 2;
    Engine alone(passive);
    vxsp_run(&alone.context, 0);
    vxsp_run(&alone.context, 1000);
    EXPECT_TRUE(takeAll(alone).empty()) << "no sync of its own";
    // With an active peer the link comes up.
    Pair pair;
    // Only A is made passive, so B's syncs start the establishment.
    vxsp_set_settings(&pair.a.context, &passive);
    pair.a.openChannels();
    pair.b.openChannels();
    ASSERT_TRUE(pair.runUntil([&] { return vxsp_link_up(&pair.a.context) && vxsp_link_up(&pair.b.context); }, 5000));
    pair.a.send(2, {4, 2});
    ASSERT_TRUE(pair.runUntil([&] { return !pair.b.received.empty(); }));
    EXPECT_EQ(pair.b.received[0].bytes, (Bytes{4, 2}));
}

TEST(VxspLink, SyncResponseMakesTheEngineCurious) {
    Engine e;
    vxsp_run(&e.context, 0);
    takeAll(e);
    feed(e, encodeFrame(0, 0, false, 1, kSyncResponse), 10);
    EXPECT_EQ(e.context.establishmentState, 1);
    EXPECT_TRUE(takeAll(e).empty());
    vxsp_run(&e.context, 260);  // first conf 250 ms after the response
    const auto sent = frames(takeAll(e));
    ASSERT_EQ(sent.size(), 1u);
    // Frames carry no delimiters, so index 4 is the first payload byte, the first byte of kConf.
    EXPECT_EQ(sent[0][4], 0xAD);
}

namespace {
const Bytes kConf = {0xAD, 0xEF, 0xAC, 0xED};
const Bytes kConfResponse = {0xDE, 0xAD, 0xD0, 0xD0};

// A fresh engine brought to an establishment state (0 shy, 1 curious, 2
// garrulous) by the peer's answers, its output taken.
void bringTo(Engine& e, int state) {
    vxsp_run(&e.context, 0);
    takeAll(e);
    if (state >= 1)
        feed(e, encodeFrame(0, 0, false, 1, kSyncResponse), 10);
    if (state >= 2)
        feed(e, encodeFrame(0, 0, false, 1, kConfResponse), 20);
    takeAll(e);
}
}  // namespace

TEST(VxspLink, EstablishmentMessagesAreAnsweredByState) {
    struct Case {
        int state;
        Bytes message;
        Bytes answer;  // empty: none
        int stateAfter;
        int peerRestarts;
    } cases[] = {
        {0, kSync, kSyncResponse, 0, 0},
        {0, kConf, {}, 0, 0},
        {0, kSyncResponse, {}, 1, 0},
        {0, kConfResponse, {}, 0, 0},
        {1, kSync, kSyncResponse, 1, 0},
        {1, kConf, kConfResponse, 1, 0},
        {1, kConfResponse, {}, 2, 0},
        {2, kSync, {}, 2, 1},
        {2, kConf, kConfResponse, 2, 0},
        {1, {0xDE, 0xAD, 0xD0, 0xD0, 0x00}, {}, 1, 0},  // not four bytes long
        {1, {0x01, 0x02, 0x03, 0x04}, {}, 1, 0},  // not a known message
    };
    // For each row a fresh engine is brought to the state, gets one message at 30, and must answer
    // with exactly one frame or nothing. In the garrulous state a sync gets no answer but counts
    // as a peer restart, and the link stays up.
    for (const Case& c : cases) {
        Engine e;
        bringTo(e, c.state);
        feed(e, encodeFrame(0, 0, false, 1, c.message), 30);
        const Bytes out = takeAll(e);
        const std::string what = "state " + std::to_string(c.state) + ", message " + std::to_string(c.message[0]) +
                                 " of " + std::to_string(c.message.size());
        EXPECT_EQ(out, c.answer.empty() ? Bytes{} : encodeFrame(0, 0, false, 1, c.answer)) << what;
        EXPECT_EQ(e.context.establishmentState, c.stateAfter) << what;
        EXPECT_EQ(vxsp_link_up(&e.context), c.stateAfter == 2) << what;
        EXPECT_EQ(e.peerRestarts, c.peerRestarts) << what;
    }
}

TEST(VxspLink, ConfsFollowEveryPeriodUntilTheLinkIsUpThenTheSenderStops) {
    Engine e;
    bringTo(e, 1);  // curious at 10
    const Bytes conf = encodeFrame(0, 0, false, 1, kConf);
    // Curious since 10, so the first conf is due at 260; the run at 259 reports that deadline.
    EXPECT_EQ(vxsp_run(&e.context, 259), 260u);
    EXPECT_TRUE(takeAll(e).empty());
    vxsp_run(&e.context, 260);
    EXPECT_EQ(takeAll(e), conf);
    EXPECT_EQ(vxsp_run(&e.context, 559), 560u);  // then every 300 ms while down
    vxsp_run(&e.context, 560);
    EXPECT_EQ(takeAll(e), conf);
    feed(e, encodeFrame(0, 0, false, 1, kConfResponse), 600);
    EXPECT_TRUE(vxsp_link_up(&e.context));
    EXPECT_EQ(e.context.confCounter, vxspDefaultSettings().confCountAtLinkUp);
    // After link-up nothing further is sent through 5000, though runs continue every 50 ms.
    for (uint32_t t = 600; t <= 5000; t += 50)
        vxsp_run(&e.context, t);
    EXPECT_TRUE(takeAll(e).empty());
}

TEST(VxspLink, WithoutEstablishmentTheSyncsGoAtThePeriodWhileUp) {
    Engine e(settingsWith(true, false));
    vxsp_set_link_up(&e.context);
    const Bytes sync = encodeFrame(0, 0, false, 1, kSync);
    vxsp_run(&e.context, 0);
    EXPECT_EQ(takeAll(e), sync);
    EXPECT_EQ(vxsp_run(&e.context, 249), 250u);
    vxsp_run(&e.context, 250);
    EXPECT_EQ(takeAll(e), sync);
    // The peer's sync is still answered: the engine never became garrulous.
    feed(e, sync, 260);
    EXPECT_EQ(takeAll(e), encodeFrame(0, 0, false, 1, kSyncResponse));
    EXPECT_EQ(e.peerRestarts, 0);
}

TEST(VxspLink, BeforeLinkUpDataIsDroppedWithoutAcknowledgement) {
    Engine e;
    e.openChannels();
    vxsp_run(&e.context, 0);
    takeAll(e);
    feed(e, encodeFrame(0, 0, true, 2, {1, 2, 3}), 10);
    EXPECT_TRUE(e.received.empty());
    EXPECT_TRUE(takeAll(e).empty());
}

// A host that sent a sync and two reliable frames (one of them on the
// establishment channel) and went away leaves nothing behind: the next host's
// link starts from sequence 0 and its first unit is delivered.
TEST(VxspLink, ADeadPeersFramesDoNotCostTheNextPeerItsFirstUnit) {
    Pair pair;
    pair.a.openChannels();
    pair.b.openChannels();
    // A's own first sync is sent and drained, so only its answers to the dead host's frames
    // remain.
    vxsp_run(&pair.a.context, pair.now);
    takeAll(pair.a);
    Bytes dead = encodeFrame(0, 0, false, 1, kSync);
    // Sequence 2 on channel 3 and sequence 0 on channel 1, both reliable, after the dead host's
    // sync.
    for (const Bytes& frame : {encodeFrame(2, 0, true, 3, {7}), encodeFrame(0, 0, true, 1, {8})})
        dead.insert(dead.end(), frame.begin(), frame.end());
    feed(pair.a, dead, pair.now);
    EXPECT_EQ(pair.a.context.expectedSequence, 0) << "reliable frames before link-up are not taken";
    takeAll(pair.a);  // the answers went to the dead host

    // B starts with its link down; runUntil lets the two establish before the unit can reach A.
    pair.b.send(13, {0x42, 0x43});
    ASSERT_TRUE(pair.runUntil([&] { return !pair.a.received.empty(); }));
    EXPECT_EQ(pair.a.received[0].channel, 13);
    EXPECT_EQ(pair.a.received[0].bytes, (Bytes{0x42, 0x43}));
}

// Reliable frames are taken once the link is up, on any channel; before, not
// even the establishment channel takes one.
TEST(VxspLink, BeforeLinkUpNoReliableFrameIsTakenOrAcknowledged) {
    // Channel 1 carries the establishment messages; 2 and 13 are ordinary reliable channels.
    for (uint32_t channel : {1u, 2u, 13u}) {
        Engine e;
        e.openChannels();
        bringTo(e, 1);
        feed(e, encodeFrame(0, 0, true, channel, {1, 2, 3}), 30);
        EXPECT_TRUE(e.received.empty()) << channel;
        EXPECT_EQ(e.context.expectedSequence, 0) << channel;
        EXPECT_EQ(e.context.acknowledgementPending, 0) << channel;
    }
}

// An end whose link is up and whose sends hold every transmit descriptor it
// may take still answers a restarted peer's establishment: without the answer
// the peer never comes up and never acknowledges the frames holding them.
TEST(VxspLink, EstablishmentIsAnsweredWhileSendsHoldTheTransmitDescriptors) {
    Engine e;
    e.openChannels();
    bringTo(e, 2);
    // Twelve sends, more than the window's four, queue deep enough to fill the transmit share
    // checked below.
    for (uint8_t i = 0; i < 12; ++i)
        e.send(2, {i});
    vxsp_run(&e.context, 40);
    takeAll(e);
    ASSERT_GE(e.context.transmitInUse, e.context.owned - 2) << "the sends fill the transmit share";
    feed(e, encodeFrame(0, 0, false, 1, kConf), 50);
    bool answered = false;
    // kConfResponse holds neither 0xC0 nor 0xDB, so it appears unescaped inside a frame and a
    // plain search finds it.
    for (const Bytes& frame : frames(takeAll(e)))
        answered = answered ||
                   std::search(frame.begin(), frame.end(), kConfResponse.begin(), kConfResponse.end()) != frame.end();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(vxsp_link_up(&e.context));
}

TEST(VxspLink, SyncWhileUpReportsPeerRestart) {
    Pair pair;
    ASSERT_TRUE(pair.runUntil([&] { return vxsp_link_up(&pair.a.context) && vxsp_link_up(&pair.b.context); }));
    // A sync arriving once both ends are garrulous counts as one peer restart and leaves the link
    // up.
    feed(pair.a, encodeFrame(0, 0, false, 1, kSync), pair.now);
    EXPECT_EQ(pair.a.peerRestarts, 1);
    EXPECT_TRUE(vxsp_link_up(&pair.a.context));
}

TEST(VxspWindow, FifthReliableSendWaitsForAnAcknowledgement) {
    // B gets eight buffers per channel, so a missing buffer never holds any of the five units.
    UpPair pair(8);
    pair.toA.cut = true;  // no acknowledgements reach the sender
    for (uint8_t i = 0; i < 5; ++i)
        pair.a.send(2, {i});
    // Three steps send the first four frames and B delivers them; with no acknowledgement the
    // fifth stays outside the window.
    for (int i = 0; i < 3; ++i)
        pair.step();
    EXPECT_EQ(pair.a.context.inWindow, 4);
    EXPECT_EQ(pair.b.received.size(), 4u);
    pair.toA.cut = false;
    ASSERT_TRUE(pair.runUntil([&] { return pair.b.received.size() == 5 && pair.a.sendStatuses.size() == 5; }));
    for (uint8_t i = 0; i < 5; ++i)
        EXPECT_EQ(pair.b.received[i].bytes, (Bytes{i}));
}

TEST(VxspWindow, AcknowledgementReleasesOnlyTheFramesBeforeIt) {
    Engine e(settingsWith(true, false));
    putThreeFramesInTheWindow(e);
    ASSERT_EQ(e.context.inWindow, 3);
    // An unreliable frame on channel 0 with no payload carries only the acknowledgement;
    // acknowledging 2 completes sequences 0 and 1 with status 0.
    feed(e, encodeFrame(0, 2, false, 0, {}), 10);  // expects sequence 2 next
    EXPECT_EQ(e.sendStatuses, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(e.context.inWindow, 1);
}

TEST(VxspWindow, AcknowledgementOutsideTheWindowIsIgnored) {
    Engine e(settingsWith(true, false));
    putThreeFramesInTheWindow(e);
    feed(e, encodeFrame(0, 6, false, 0, {}), 10);  // only 0..3 make sense
    EXPECT_TRUE(e.sendStatuses.empty());
    EXPECT_EQ(e.context.inWindow, 3);
    // Acknowledgement 3 means all three were received, so every send completes.
    feed(e, encodeFrame(0, 3, false, 0, {}), 20);
    EXPECT_EQ(e.sendStatuses.size(), 3u);
}

TEST(VxspWindow, RetryLimitIsReportedEveryTwentyRounds) {
    Pair pair(settingsWith(true, false));
    vxsp_set_link_up(&pair.a.context);
    pair.a.openChannels();
    pair.toB.cut = true;
    pair.a.send(2, {1});
    const uint32_t start = pair.now;
    // Twenty retransmit rounds of 250 ms plus a 100 ms margin.
    pair.runUntil([&] { return pair.now - start >= 20 * 250 + 100; });
    EXPECT_EQ(pair.a.retryLimits, 1);
    pair.runUntil([&] { return pair.now - start >= 40 * 250 + 100; });
    EXPECT_EQ(pair.a.retryLimits, 2);
    // Every round sent the frame again.
    EXPECT_GE(frames(pair.toB.log).size(), 40u);
}

TEST(VxspWindow, RetryLimitsOfZeroAndAboveTheByteRange) {
    struct Case {
        uint32_t limit;
        int reports;  // after 600 rounds
    } cases[] = {{0, 0}, {300, 2}, {1000, 0}};
    for (const Case& c : cases) {
        VXSPLinkSettings settings = settingsWith(true, false);
        settings.retryLimit = c.limit;
        // A 10 ms period makes 600 rounds take 6 s of simulated time, well within the 100000 ms
        // limit.
        settings.retransmitPeriod = 10;
        Pair pair(settings);
        vxsp_set_link_up(&pair.a.context);
        pair.a.openChannels();
        pair.toB.cut = true;
        pair.a.send(2, {1});
        const uint32_t start = pair.now;
        pair.runUntil([&] { return pair.now - start >= 600 * 10 + 5; }, 100000);
        EXPECT_EQ(pair.a.retryLimits, c.reports) << "limit " << c.limit;
        EXPECT_GE(frames(pair.toB.log).size(), 600u) << "limit " << c.limit;  // it keeps sending
    }
}

TEST(VxspWindow, LostFramesAreSentAgainInOrder) {
    UpPair pair;
    pair.toB.cut = true;
    for (uint8_t i = 0; i < 6; ++i)
        pair.a.send(3, {i, i});
    // One step sends the window's frames into the cut line, where they are lost; once it is
    // reopened, retransmission has to bring all six, in order.
    pair.step();
    pair.toB.cut = false;
    ASSERT_TRUE(pair.runUntil([&] { return pair.b.received.size() == 6; }));
    for (uint8_t i = 0; i < 6; ++i)
        EXPECT_EQ(pair.b.received[i].bytes, (Bytes{i, i}));
}

TEST(VxspWindow, OutOfSequenceFramesAreDroppedAndTheExpectedOneAcknowledgedAgain) {
    Engine e(settingsWith(true, false));
    upAndQuiet(e);
    struct Step {
        uint32_t sequence;
        Bytes payload;
        size_t delivered;
        uint32_t acknowledged;
    } steps[] = {
        {1, {0x11}, 0, 0},  // ahead of its turn
        {0, {0x10}, 1, 1},
        {0, {0x10}, 1, 1},  // again: a duplicate
        {1, {0x11}, 2, 2},
    };
    // Each step expects the output to be exactly one acknowledgement-only frame naming the next
    // sequence wanted: 0 while 1 is early, then 1 after 0 and again for its duplicate, then 2.
    uint32_t now = 10;
    for (const Step& step : steps) {
        feed(e, encodeFrame(step.sequence, 0, true, 2, step.payload), now);
        EXPECT_EQ(e.received.size(), step.delivered) << "sequence " << step.sequence;
        EXPECT_EQ(takeAll(e), encodeFrame(0, step.acknowledged, false, 0, {})) << "sequence " << step.sequence;
        now += 10;
    }
    EXPECT_EQ(e.received[1].bytes, Bytes{0x11});
}

TEST(VxspWindow, FrameAcknowledgedWhileOnTheWireIsEndedAtOnce) {
    Engine a(settingsWith(true, false));
    upAndQuiet(a);
    a.send(2, Bytes(300, 0x33));
    vxsp_run(&a.context, 0);
    uint8_t start[kVxspRingSize];
    // Takes what fits in one ring-sized buffer, leaving the frame unfinished.
    vxsp_take_output(&a.context, start, kVxspRingSize);
    feed(a, encodeFrame(0, 1, false, 0, {}), 5);  // the peer has it already
    EXPECT_EQ(a.sendStatuses, std::vector<uint32_t>{kVxspDone});
    const Bytes rest = takeAll(a);
    ASSERT_FALSE(rest.empty());
    EXPECT_LT(rest.size(), 100u);  // far less than the 300 bytes left of it
    // The cut frame is still closed by a delimiter, so the next frame starts cleanly.
    EXPECT_EQ(rest.back(), 0xC0);
    // The next frame goes out whole.
    a.send(2, {7, 7});
    vxsp_run(&a.context, 5);
    // Sequence 1, since 0 went out and was acknowledged.
    EXPECT_EQ(frames(takeAll(a)).back(), frames(encodeFrame(1, 0, true, 2, {7, 7}))[0]);
}

TEST(VxspDelivery, ChannelWithoutBufferHoldsLaterDeliveries) {
    UpPair pair(0);
    // B's channels open without buffers and only channel 4 gets one, yet its unit waits behind
    // channel 3's, which was sent first.
    for (uint8_t ch = 2; ch < 16; ++ch)
        vxsp_open_channel(&pair.b.context, &pair.b.channels[ch], ch, ch != 7, false);
    pair.b.postReceive(4, 100);
    pair.a.send(3, {3});
    pair.a.send(4, {4});
    for (int i = 0; i < 4; ++i)
        pair.step();
    EXPECT_TRUE(pair.b.received.empty());
    pair.b.postReceive(3, 100);
    ASSERT_TRUE(pair.runUntil([&] { return pair.b.received.size() == 2; }));
    EXPECT_EQ(pair.b.received[0].channel, 3);
}

TEST(VxspDelivery, CopyOnSendCompletesAtIntakeAndAChannelOpensOnce) {
    Pair pair(settingsWith(true, false));
    vxsp_set_link_up(&pair.a.context);
    vxsp_set_link_up(&pair.b.context);
    EXPECT_TRUE(vxsp_open_channel(&pair.a.context, &pair.a.channels[3], 3, true, true));
    EXPECT_TRUE(vxsp_open_channel(&pair.a.context, &pair.a.channels[7], 7, false, true));
    // Opening channel 3 a second time fails and leaves the new channel structure unbound.
    VXSPChannel again{};
    EXPECT_FALSE(vxsp_open_channel(&pair.a.context, &again, 3, false, false));
    EXPECT_EQ(again.context, nullptr);
    EXPECT_EQ(pair.a.context.channelFlags[3], kVxspChannelOpen | kVxspChannelReliable | kVxspChannelCopyOnSend);
    pair.b.openChannels();

    pair.a.send(3, {1, 2, 3});
    pair.a.send(7, {4});
    vxsp_run(&pair.a.context, pair.now);
    // Both copied at intake and completed there, before anything reached the wire.
    EXPECT_EQ(pair.a.sendStatuses, (std::vector<uint32_t>{kVxspDone, kVxspDone}));
    ASSERT_TRUE(pair.runUntil([&] { return pair.b.received.size() == 2 && pair.a.context.inWindow == 0; }));
    // The unreliable frame goes ahead of the window's.
    EXPECT_EQ(pair.b.received[0].bytes, (Bytes{4}));
    EXPECT_EQ(pair.b.received[1].bytes, (Bytes{1, 2, 3}));
    // Neither the acknowledgement nor the transmitter completes them again.
    EXPECT_EQ(pair.a.sendStatuses.size(), 2u);
}

TEST(VxspDelivery, LongFrameIsCutToTheBufferWithStatusTwo) {
    UpPair pair(0);
    pair.b.openChannels(1, 4);
    pair.a.send(5, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(pair.runUntil([&] { return !pair.b.received.empty(); }));
    EXPECT_EQ(pair.b.received[0].status, kVxspTruncated);
    EXPECT_EQ(pair.b.received[0].bytes, (Bytes{1, 2, 3, 4}));
}

TEST(VxspDelivery, OversizeSendIsRefused) {
    Engine e(settingsWith(true, false));
    e.openChannels();
    // A 4096-byte payload is refused and 4095 accepted, even before link-up.
    EXPECT_FALSE(e.send(2, Bytes(4096, 1)));
    EXPECT_TRUE(e.send(2, Bytes(4095, 1)));
}

TEST(VxspDelivery, DestroyCancelsEverythingOutstanding) {
    Engine e(settingsWith(true, false));
    vxsp_set_link_up(&e.context);
    e.openChannels();
    // Seven sends and a run fill the window and queue the rest; the eighth, on channel 3, is
    // destroyed before any run, and all eight end cancelled.
    for (uint8_t i = 0; i < 7; ++i)
        e.send(2, {i});
    vxsp_run(&e.context, 0);
    e.send(3, {9});
    e.destroy();
    EXPECT_EQ(e.sendStatuses, std::vector<uint32_t>(8, kVxspCancelled));
    EXPECT_EQ(e.context.owned, 0);
}

TEST(VxspSoak, TwentyThousandUnitsThroughALossyWireArriveOnceInOrder) {
    Pair pair(vxspDefaultSettings(), 7);
    pair.a.openChannels(2);
    pair.b.openChannels(2);
    ASSERT_TRUE(pair.runUntil([&] { return vxsp_link_up(&pair.a.context) && vxsp_link_up(&pair.b.context); }));
    pair.faults = {0.01, 0.005, 0.005};
    constexpr uint32_t kUnits = 20000;
    uint32_t queued = 0;
    std::mt19937 sizes(3);
    // Each unit carries its index in its first two bytes and a pattern of index and position in
    // the rest, so a lost, repeated or misplaced unit fails the comparison.
    auto unit = [](uint32_t n, uint32_t size) {
        Bytes bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(n * 7 + i * 13);
        bytes[0] = static_cast<uint8_t>(n);
        bytes[1] = static_cast<uint8_t>(n >> 8);
        return bytes;
    };
    std::vector<uint32_t> lengths;
    const bool done = pair.runUntil(
        [&] {
            // At most 16 sends are outstanding (queued minus completed); sizes run from 2 to 41.
            while (queued < kUnits && queued - pair.a.sendStatuses.size() < 16) {
                const uint32_t size = 2 + sizes() % 40;
                lengths.push_back(size);
                // Even units go on channel 2 and odd ones on 13; the check below expects one
                // combined order across both.
                pair.a.send(2 + queued % 2 * 11, unit(queued, size));  // channels 2 and 13
                ++queued;
            }
            return pair.b.received.size() >= kUnits;
        },
        48u * 3600 * 1000);
    ASSERT_TRUE(done) << pair.b.received.size();
    ASSERT_EQ(pair.b.received.size(), kUnits);
    for (uint32_t n = 0; n < kUnits; ++n) {
        ASSERT_EQ(pair.b.received[n].bytes, unit(n, lengths[n])) << "unit " << n;
        ASSERT_EQ(pair.b.received[n].status, kVxspDone);
    }
    // The wire did its damage: many frames had to go again.
    const size_t framesSent = frames(pair.toB.log).size();
    EXPECT_GT(framesSent, kUnits * 11 / 10) << framesSent;
}

TEST(VxspStack, FramePartlyWrittenBeforeAReopenIsWrittenAgainWhole) {
    // written records what reached the device; rewrite returns what to write after a reopen: an
    // unfinished frame again from its opening delimiters followed by the new bytes, or only the
    // new bytes when the last write ended a frame.
    FrameInProgress frame;
    const Bytes done = {0xC0, 0x01, 0x02, 0xC0, 0xC0, 0x11, 0x12};  // one frame whole, the next begun
    frame.written(done.data(), done.size());
    // The replay starts at the pair of delimiters before 0x11 and keeps both.
    EXPECT_EQ(frame.rewrite({0x13, 0xC0}), (Bytes{0xC0, 0xC0, 0x11, 0x12, 0x13, 0xC0}));
    // Between frames nothing is written again.
    const Bytes whole = {0xC0, 0x21, 0xC0};
    frame.written(whole.data(), whole.size());
    EXPECT_EQ(frame.rewrite({0xC0, 0x31}), (Bytes{0xC0, 0x31}));
    // Two delimiters in a row open one frame.
    const Bytes doubled = {0xC0, 0xC0, 0x41};
    frame.written(doubled.data(), doubled.size());
    EXPECT_EQ(frame.rewrite({}), (Bytes{0xC0, 0xC0, 0x41}));
}
