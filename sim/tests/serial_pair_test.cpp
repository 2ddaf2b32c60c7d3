// The host's H4, H4DS and H5 engines against the simulated chip's ends, in
// simulated time.
#include "h4ds_recorder.h"
#include "serial_pair.h"

#include "hostlink/h4.h"
#include "hostlink/h4ds.h"
#include "hostlink/h5.h"
#include "hostlink/transport.h"

#include <gtest/gtest.h>

using namespace hostlink;
using serialpair::Pair;

namespace {

// Collects every unit the H5 engine hands up, whatever its channel, in arrival order, plus every
// report code; the tests read units as the chip's echoes and answers, and LossyWireSoak requires
// reports to stay empty.
struct Recorder : H5Engine::CallBackInterface {
    std::vector<PDU> units;
    std::vector<uint32_t> reports;
    void receivedACL(const PDU& u) override { units.push_back(u); }
    void receivedSCO(const PDU& u) override { units.push_back(u); }
    void receivedHCI(const PDU& u) override { units.push_back(u); }
    void receivedOther(const PDU& u) override { units.push_back(u); }
    void report(uint32_t code) override { reports.push_back(code); }
};

// Callers pass a size of at least 2, because bytes 0 and 1 are always written. The other bytes
// step by 0x31 from n, so for n = 3 byte 2 is 0x65.
PDU numbered(uint32_t n, uint32_t size) {
    PDU unit(kChannelAcl, size);
    for (uint32_t i = 0; i < size; ++i)
        unit.setByte(i, static_cast<uint8_t>(n + i * 0x31));  // C0 and DB come up: escapes are exercised
    // Bytes 0 and 1 carry n, low byte first, so that numberOf can read it back; for n = 300
    // (0x012C) they are 2C 01.
    unit.setByte(0, static_cast<uint8_t>(n));
    unit.setByte(1, static_cast<uint8_t>(n >> 8));
    return unit;
}

// Reverses numbered's first two bytes, so its argument must hold at least two bytes.
uint32_t numberOf(const std::vector<uint8_t>& bytes) { return bytes[0] | (bytes[1] << 8); }

// The Pair answers a command of three or more bytes with a Command Complete event that copies the
// command's first two bytes. So the reset 03 0C 00 comes back as 0E 04 01 03 0C 00.
TEST(H5Pair, LinksAndAnswersAnHciReset) {
    Recorder host;
    H5LinkEngine engine(&host, H5LinkEngine::Settings{});
    Pair pair(engine, sim::makeH5ChipEngine(true));
    ASSERT_TRUE(pair.runUntil([&] { return engine.linkActive(); }, 2000));
    EXPECT_TRUE(pair.chip->linkUp());
    const uint8_t reset[] = {0x03, 0x0C, 0x00};
    ASSERT_TRUE(engine.queue(PDU(kChannelHci, reset, 3)));
    ASSERT_TRUE(pair.runUntil([&] { return !host.units.empty(); }, 2000));
    EXPECT_EQ(host.units[0].channel(), kChannelHci);
    EXPECT_EQ(std::vector<uint8_t>(host.units[0].data(), host.units[0].data() + host.units[0].size()),
              (std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    // chipUnits records what the chip took before the Pair answered it, so its first entry is the
    // command itself.
    EXPECT_EQ(pair.chipUnits[0].channel, kChannelHci);
    EXPECT_EQ(pair.chipUnits[0].bytes, std::vector<uint8_t>(reset, reset + 3));
    // The chip's first packets on the wire: SYNC, then SYNC RESPONSE to ours.
    EXPECT_EQ(std::vector<uint8_t>(pair.toChipLog.begin(), pair.toChipLog.begin() + 8),
              (std::vector<uint8_t>{0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x01, 0x7E, 0xC0}));
}

// The chip end is built with false here. The host must learn from the link setup that CRC is off
// for data, and it must still get a 20-byte unit back.
TEST(H5Pair, ChipWithoutCrcTurnsItOffForData) {
    Recorder host;
    H5LinkEngine engine(&host, H5LinkEngine::Settings{});
    Pair pair(engine, sim::makeH5ChipEngine(false));
    ASSERT_TRUE(pair.runUntil([&] { return engine.linkActive(); }, 2000));
    EXPECT_FALSE(engine.crcOnData());
    EXPECT_EQ(engine.windowSize(), 4u);
    ASSERT_TRUE(engine.queue(numbered(3, 20)));
    ASSERT_TRUE(pair.runUntil([&] { return host.units.size() == 1; }, 2000));
}

TEST(H5Pair, RetransmissionCarriesUnitsOverACutWire) {
    Recorder host;
    H5LinkEngine engine(&host, H5LinkEngine::Settings{});
    Pair pair(engine, sim::makeH5ChipEngine(true));
    ASSERT_TRUE(pair.runUntil([&] { return engine.linkActive(); }, 2000));
    // While cut is set, the host's blocks are still reported as done, but the Pair discards the
    // bytes in both directions. Only retransmission after the cut can deliver the six queued
    // units.
    pair.cut = true;
    for (uint32_t n = 0; n < 6; ++n)
        ASSERT_TRUE(engine.queue(numbered(n, 10)));
    const uint32_t cutAt = pair.now;
    // The result is not checked; this only lets more than 600 ms of simulated time pass. Each step
    // advances now by at least 1 ms, so the loop ends.
    pair.runUntil([&] { return pair.now - cutAt > 600; });
    pair.cut = false;
    ASSERT_TRUE(pair.runUntil([&] { return host.units.size() == 6; }, 10000));
    for (uint32_t n = 0; n < 6; ++n) {
        EXPECT_EQ(numberOf(pair.chipUnits[n].bytes), n);
        EXPECT_EQ(numberOf(std::vector<uint8_t>(host.units[n].data(), host.units[n].data() + 2)), n);
    }
    // Six entries at the chip mean that no retransmitted copy was taken twice.
    EXPECT_EQ(pair.chipUnits.size(), 6u) << "each unit once";
}

TEST(H5Pair, SleepingChipIsWokenForData) {
    Recorder host;
    H5LinkEngine engine(&host, H5LinkEngine::Settings{});
    Pair pair(engine, sim::makeH5ChipEngine(true));
    ASSERT_TRUE(pair.runUntil([&] { return engine.linkActive(); }, 2000));
    engine.requestSleep();
    // Waits, unchecked, for the chip's "asleep" note; the engine must then report the peer asleep.
    pair.runUntil([&] { return pair.chip->takeNote() == "asleep"; }, 1000);
    EXPECT_EQ(engine.peerSleep(), H5LinkEngine::asleep);
    ASSERT_TRUE(engine.queue(numbered(7, 4)));
    ASSERT_TRUE(pair.runUntil([&] { return host.units.size() == 1; }, 2000));
    EXPECT_EQ(engine.peerSleep(), H5LinkEngine::awake);
}

// A host that sent SYNC and SLEEP and went away leaves the chip neither
// asleep nor out of step: the next host's first reliable packet is taken and
// acknowledged.
TEST(H5Pair, ADeadHostsSyncAndSleepDoNotBlockTheNextHost) {
    Recorder host;
    H5LinkEngine engine(&host, H5LinkEngine::Settings{});
    Pair pair(engine, sim::makeH5ChipEngine(true));
    // Runs the chip end once at the current time before bytes are fed to it directly, bypassing
    // the Pair's wire.
    pair.chip->run(pair.now);
    const std::vector<uint8_t> dead{0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x01, 0x7E, 0xC0,  // SYNC
                                    0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x07, 0x78, 0xC0};  // SLEEP
    pair.chip->giveInput(dead.data(), static_cast<uint32_t>(dead.size()), pair.now);
    uint8_t answers[512];
    // Drains the chip's answers to the dead host, so the live host never receives them.
    while (pair.chip->takeOutput(answers, sizeof answers, pair.now))
        ;  // they went to the dead host
    ASSERT_TRUE(pair.runUntil([&] { return engine.linkActive(); }, 2000));
    ASSERT_TRUE(engine.queue(numbered(5, 8)));
    // A backlog of zero means the host's unit was acknowledged, not just echoed.
    ASSERT_TRUE(pair.runUntil([&] { return host.units.size() == 1 && engine.backlog() == 0; }, 2000))
        << "the chip took " << pair.chipUnits.size() << " units; " << engine.backlog() << " wait";
}

// Every unit arrives once and in order through a wire that flips a bit in
// 1% of the bytes, drops 0.5% and duplicates 0.5% (the rates the VXSP soak
// runs); echoes come back the same way, and no link failure is reported.
TEST(H5Pair, LossyWireSoak) {
    Recorder host;
    H5LinkEngine engine(&host, H5LinkEngine::Settings{});
    // Seed 7 fixes the fault pattern, so a failure repeats on each run.
    Pair pair(engine, sim::makeH5ChipEngine(true), 7);
    // Flip, drop and duplicate rates, in the order the comment above gives them. The Pair applies
    // them only once the chip reports the link up, so the handshake itself runs on a sound wire.
    pair.faults = {0.01, 0.005, 0.005};
    ASSERT_TRUE(pair.runUntil([&] { return engine.linkActive(); }, 2000));
    constexpr uint32_t kUnits = 20000;
    // Sizes run from 2 to 41 bytes; for example, n = 1 gives 39 and n = 2 gives 36.
    auto sizeOf = [](uint32_t n) { return 2 + (n * 37) % 40; };
    uint32_t queued = 0;
    // Runs on every pass of step's inner loop. It keeps the host's backlog under 8 and stops
    // refilling when queue refuses a unit.
    pair.onStep = [&] {
        while (queued < kUnits && engine.backlog() < 8 && engine.queue(numbered(queued, sizeOf(queued))))
            ++queued;
    };
    // Counting starts after the handshake, so only data traffic is counted.
    const size_t wireBefore = pair.toChipLog.size();
    // Allows 48 hours of simulated time.
    ASSERT_TRUE(pair.runUntil([&] { return host.units.size() >= kUnits; }, 48u * 3600 * 1000))
        << host.units.size() << " echoes, " << pair.chipUnits.size() << " at the chip";
    EXPECT_TRUE(host.reports.empty());
    ASSERT_EQ(pair.chipUnits.size(), kUnits);
    ASSERT_EQ(host.units.size(), kUnits);
    for (uint32_t n = 0; n < kUnits; ++n) {
        const PDU expected = numbered(n, sizeOf(n));
        const std::vector<uint8_t> bytes(expected.data(), expected.data() + expected.size());
        ASSERT_EQ(pair.chipUnits[n].bytes, bytes) << "unit " << n;
        ASSERT_EQ(std::vector<uint8_t>(host.units[n].data(), host.units[n].data() + host.units[n].size()), bytes)
            << "echo " << n;
    }
    EXPECT_FALSE(pair.chip->peerRestarted());
    // The wire did its damage: many reliable frames (header bit 7) had to go
    // again.
    size_t reliableFrames = 0;
    const std::vector<uint8_t>& log = pair.toChipLog;
    // A frame starts at a C0 byte followed by a header byte. Two C0 bytes in a row are one frame's
    // end and the next frame's start, so the first of the pair is skipped.
    for (size_t i = wireBefore; i + 1 < log.size(); ++i)
        reliableFrames += log[i] == 0xC0 && log[i + 1] != 0xC0 && (log[i + 1] & 0x80);
    // Requires more than 22000 reliable frames for 20000 units.
    EXPECT_GT(reliableFrames, kUnits * 11 / 10) << reliableFrames;
}

}  // namespace

namespace {

std::vector<uint8_t> bytesOf(const PDU& unit) { return std::vector<uint8_t>(unit.data(), unit.data() + unit.size()); }

TEST(H4Pair, ResetIsCompleted) {
    H4Engine engine;
    std::vector<std::vector<uint8_t>> events;
    engine.setHandler(
        kH4Event,
        [](const uint8_t* b, uint32_t n, void* user) {
            // user is the &events passed below; each event is stored without the H4 indicator
            // byte.
            static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(b, b + n);
        },
        &events);
    Pair pair(engine, sim::makeH4ChipEngine());
    const uint8_t reset[] = {0x03, 0x0C, 0x00};
    engine.queue(kH4Command, reset, 3, nullptr);
    ASSERT_TRUE(pair.runUntil([&] { return !events.empty(); }, 1000));
    EXPECT_EQ(events[0], (std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    // H4 has no link setup, so the wire to the chip carries only the indicator 01 and the reset.
    EXPECT_EQ(pair.toChipLog, (std::vector<uint8_t>{0x01, 0x03, 0x0C, 0x00}));
}

// Both ends establish the link, agree to sleep when idle, and the host wakes
// the sleepy chip when it has something to send.
TEST(H4DSPair, EstablishesSleepsAndWakesForData) {
    H4DSRecorder host;
    bool ctsQuiet = true;  // the chip's line as the host's CTS sees it
    H4DSEngine engine(&host, 115200, 10, false, [&] { return ctsQuiet; });
    Pair pair(engine, sim::makeH4dsChipEngine(115200));
    // Waits for both the host engine's establishment state and the chip's link.
    ASSERT_TRUE(pair.runUntil([&] { return engine.establishment() == 2 && pair.chip->linkUp(); }, 3000));
    const uint8_t reset[] = {0x03, 0x0C, 0x00};
    engine.queue(PDU(kChannelHci, reset, 3), kH4Command);
    ASSERT_TRUE(pair.runUntil([&] { return !host.units.empty(); }, 3000));
    EXPECT_EQ(bytesOf(host.units[0]), (std::vector<uint8_t>{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(host.sends, std::vector<bool>{true});

    // Idle: both ends go to sleep.
    std::string note;
    ASSERT_TRUE(pair.runUntil(
        [&] {
            // Drains every pending note and keeps the last one, so an "asleep" note is not lost
            // behind an earlier note.
            for (std::string n = pair.chip->takeNote(); !n.empty(); n = pair.chip->takeNote())
                note = n;
            return engine.sleepState() == h4ds::SleepState::Asleep && note == "asleep";
        },
        3000));
    const size_t before = pair.toChipLog.size();
    const uint32_t asleepAt = pair.now;
    pair.runUntil([&] { return pair.now - asleepAt > 1000; });
    // A second of simulated time passes with no byte sent to the chip.
    EXPECT_EQ(pair.toChipLog.size(), before) << "a sleeping link is quiet";

    // Data wakes the chip: the wake-up message, then the unit, echoed back.
    const uint8_t acl[] = {0x01, 0x20, 0x02, 0x00, 0xAB, 0xCD};
    engine.queue(PDU(kChannelAcl, acl, 6), kH4Acl);
    ASSERT_TRUE(pair.runUntil([&] { return host.units.size() == 2; }, 3000));
    EXPECT_EQ(bytesOf(host.units[1]), std::vector<uint8_t>(acl, acl + 6));
    // Keeps only the bytes sent after the link went to sleep. The wake-up message for 115200 baud
    // and 10 must open them, ahead of the ACL unit.
    const std::vector<uint8_t> after(pair.toChipLog.begin() + static_cast<long>(before), pair.toChipLog.end());
    const auto wake = h4ds::wakeUpMessage(115200, 10);
    ASSERT_GE(after.size(), wake.size());
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + static_cast<long>(wake.size())), wake);
    EXPECT_TRUE(host.reports.empty());
}

}  // namespace
