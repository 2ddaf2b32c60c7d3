// The host adapters on the simulated chip's bus: the Tangle adapter's
// packets and controls, and the parallel-port SPI port's select line.
#include "sim/chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Outcome = sim::TangleReply::Outcome;

// A request packet: the header, then the body of big-endian words after the
// zero byte (entries separated by two filler bytes where `words` says 0xF111).
Bytes packet(std::vector<unsigned> words, size_t replyLength) {
    // The body opens with the zero byte, and each word then goes high byte first, so
    // packet({0x0800}, 4) gives the body {0, 0x08, 0x00}.
    Bytes body{0};
    for (unsigned w : words) {
        // 0xF111 is a marker, not a word: it adds two zero bytes between entries and nothing else.
        if (w == 0xF111) {
            body.insert(body.end(), {0, 0});
            continue;
        }
        body.push_back(static_cast<uint8_t>(w >> 8));
        body.push_back(static_cast<uint8_t>(w & 0xFF));
    }
    // The header holds the body length, then the reply length, each as two little-endian bytes;
    // for the body above this yields {3, 0, 4, 0}, and the whole request {3, 0, 4, 0, 0, 0x08, 0}.
    // Lengths above 0xFFFF lose their upper bits.
    Bytes request{static_cast<uint8_t>(body.size() & 0xFF), static_cast<uint8_t>(body.size() >> 8),
                  static_cast<uint8_t>(replyLength & 0xFF), static_cast<uint8_t>(replyLength >> 8)};
    request.insert(request.end(), body.begin(), body.end());
    return request;
}

// Pairs reply bytes into big-endian words; an odd last byte is dropped, so a one-byte reply gives
// no words at all.
std::vector<unsigned> words(const Bytes& reply) {
    std::vector<unsigned> out;
    for (size_t i = 0; i + 1 < reply.size(); i += 2)
        out.push_back(static_cast<unsigned>(reply[i] << 8 | reply[i + 1]));
    return out;
}

// Bundles a fresh chip with helpers that build and send adapter packets and set chip variables,
// keeping only the success flag of setVariable.
struct Bus {
    sim::Chip chip;
    sim::TangleReply send(int adapter, std::vector<unsigned> w, size_t replyLength) {
        const Bytes request = packet(std::move(w), replyLength);
        return chip.tangleExchange(adapter, request.data(), request.size());
    }
    bool set(const char* name, const char* value) {
        sim::Failure failure;
        return chip.setVariable(name, value, failure);
    }
};

constexpr unsigned F = 0xF111;  // two filler bytes

TEST(TangleAdapter, WritesAndReadsOfOnePacketTravelAsOneSequence) {
    Bus bus;
    // A write of two words to 0x0100, then reads of 0x0100 (two words) and 0x0101 (one word), all
    // in one packet; the 16-byte reply length holds eight words, so the second read's data word
    // does not appear in the reply.
    auto reply = bus.send(0, {0x0200, 0x0100, 2, 0xAAAA, 0xBBBB, F, 0x0100, 0x0100, 2, F, 0x0100, 0x0101, 1}, 16);
    ASSERT_EQ(reply.outcome, Outcome::Answered);
    EXPECT_EQ(words(reply.bytes), (std::vector<unsigned>{0x0100, 0x0100, 2, 0xAAAA, 0xBBBB, 0x0100, 0x0101, 1}));
    const std::string log = bus.chip.traffic().text();
    // The three transfers appear back to back in the traffic log, and each read returns what the
    // write left.
    EXPECT_NE(log.find("write 0100 2: aaaa bbbb\nread 0100 2: aaaa bbbb\nread 0101 1: bbbb\n"), std::string::npos)
        << log;
}

TEST(TangleAdapter, AnswersItsOwnQuestions) {
    Bus bus;
    ASSERT_TRUE(bus.set("SIMTANGLEID", "70000,123"));
    ASSERT_TRUE(bus.set("SIMTANGLEFW", "0x0104"));
    // Adapter 0's id 70000 comes back split into a high word 1 and a low word 4464; adapter 1 gets
    // the second listed id, 123, and adapter 2, not listed, reports 10002.
    EXPECT_EQ(words(bus.send(0, {0x0700}, 6).bytes), (std::vector<unsigned>{0x0700, 1, 70000 - 65536}));
    EXPECT_EQ(words(bus.send(1, {0x0700}, 6).bytes), (std::vector<unsigned>{0x0700, 0, 123}));
    EXPECT_EQ(words(bus.send(2, {0x0700}, 6).bytes), (std::vector<unsigned>{0x0700, 0, 10002}));
    // Adapter 0 reports the version set above, and adapter 1 reports the 0x0200 that powerCycle
    // restores further down.
    EXPECT_EQ(words(bus.send(0, {0x0800}, 4).bytes), (std::vector<unsigned>{0x0800, 0x0104}));
    EXPECT_EQ(words(bus.send(1, {0x0800}, 4).bytes), (std::vector<unsigned>{0x0800, 0x0200}));
    // Answering the id and version queries leaves both variables as written.
    EXPECT_EQ(bus.chip.variable("SIMTANGLEID"), "70000,123");
    EXPECT_EQ(bus.chip.variable("SIMTANGLEFW"), "0x0104");
    // The delay belongs to the adapter it was set on.
    ASSERT_EQ(bus.send(0, {0x0300, 393}, 0).outcome, Outcome::Answered);
    EXPECT_EQ(words(bus.send(0, {0x0500}, 4).bytes), (std::vector<unsigned>{0x0500, 393}));
    EXPECT_EQ(words(bus.send(1, {0x0500}, 4).bytes), (std::vector<unsigned>{0x0500, 0}));
}

TEST(TangleAdapter, RunStateMultiplexerAndVxcmdReachTheChip) {
    Bus bus;
    // 0x0400 asks for the run state, which is 0 on a fresh chip.
    EXPECT_EQ(words(bus.send(0, {0x0400}, 4).bytes), (std::vector<unsigned>{0x0400, 0}));
    // Stopped: the firmware cannot answer a VXCMD.
    ASSERT_EQ(bus.send(0, {0x0200, 0x006A, 1, 2}, 0).outcome, Outcome::Answered);
    EXPECT_EQ(words(bus.send(0, {0x0400}, 4).bytes), (std::vector<unsigned>{0x0400, 1}));
    const std::vector<unsigned> buildId{0x4100, 6, 0, 6, 0, 0x2819, 0, 0};
    // While the firmware is stopped, the build-id request's first word comes back with its low bit
    // set, 0x4100 becoming 0x4101.
    EXPECT_EQ(words(bus.send(0, buildId, 16).bytes)[0], 0x4101u);
    // Writing 1 to 0x006A runs the firmware again, and the 0x4000 packet with 0x6B and 0x2000
    // precedes the next build-id request, which then answers with its third word set to 1 and its
    // last to 0x0C1D.
    ASSERT_EQ(bus.send(0, {0x0200, 0x006A, 1, 1}, 0).outcome, Outcome::Answered);
    ASSERT_EQ(bus.send(0, {0x4000, 0x6B, 0x2000}, 0).outcome, Outcome::Answered);
    EXPECT_EQ(words(bus.send(0, buildId, 16).bytes), (std::vector<unsigned>{0x4100, 6, 1, 6, 0, 0x2819, 0, 0x0C1D}));
    // A multiplexer position without a chip answers nothing.
    ASSERT_EQ(bus.send(0, {0x0E00, 5}, 0).outcome, Outcome::Answered);
    // After switching to position 5, the run-state query's status word carries the low bit
    // (0x0401), and the switch is logged as the SPIMUL variable.
    EXPECT_EQ(words(bus.send(0, {0x0400}, 4).bytes), (std::vector<unsigned>{0x0401, 0}));
    EXPECT_NE(bus.chip.traffic().text().find("setvar SPIMUL=5"), std::string::npos);
}

TEST(TangleAdapter, FailuresOfTheChipShowInTheStatusWord) {
    Bus bus;
    ASSERT_TRUE(bus.set("SIMFAIL", "1,517"));
    // One packet sets SPICMDREADBITS to 0x20 through 0x0F00, then reads 0x0040; the failure set
    // with SIMFAIL marks that read's status word 0x0101.
    auto reply = bus.send(0, {0x0F00, 0, 0x20, F, 0x0100, 0x0040, 1}, 8);
    EXPECT_EQ(words(reply.bytes)[0], 0x0101u);
    // The next read answers 0x0100 again, so the failure touched only the one transfer.
    EXPECT_EQ(words(bus.send(0, {0x0100, 0x0040, 1}, 8).bytes)[0], 0x0100u);
    EXPECT_NE(bus.chip.traffic().text().find("setvar SPICMDREADBITS=0x20"), std::string::npos);
}

TEST(TangleAdapter, ControlsFailOrSilenceTheDriverAndBadPacketsFailIt) {
    Bus bus;
    ASSERT_TRUE(bus.set("SIMTANGLEFAIL", "1"));
    ASSERT_TRUE(bus.set("SIMTANGLETIMEOUT", "1"));
    // With both controls set, the first exchange fails the driver, the second gets no answer and
    // the third is answered: each control acts once, the failure before the timeout.
    EXPECT_EQ(bus.send(0, {0x0800}, 4).outcome, Outcome::DriverFailed);
    EXPECT_EQ(bus.send(0, {0x0800}, 4).outcome, Outcome::NoAnswer);
    EXPECT_EQ(bus.send(0, {0x0800}, 4).outcome, Outcome::Answered);
    // Two bytes cannot hold the four-byte header.
    Bytes shortHeader{1, 0};
    EXPECT_EQ(bus.chip.tangleExchange(0, shortHeader.data(), shortHeader.size()).outcome, Outcome::DriverFailed);
    Bytes lying = packet({0x0800}, 4);
    lying[0] = 9;  // more body than the packet holds
    EXPECT_EQ(bus.chip.tangleExchange(0, lying.data(), lying.size()).outcome, Outcome::DriverFailed);
    // The reply is exactly the length asked for.
    EXPECT_EQ(bus.send(0, {0x0800}, 10).bytes, (Bytes{0x08, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}));
    // A reply length of one byte cuts the reply inside its first word.
    EXPECT_EQ(bus.send(0, {0x0800}, 1).bytes, (Bytes{0x08}));
    // Ids must be non-negative numbers with no empty entries, and the firmware version must fit in
    // 16 bits.
    for (const char* bad : {"x", "-1", "1,,2"})
        EXPECT_FALSE(bus.set("SIMTANGLEID", bad)) << bad;
    EXPECT_FALSE(bus.set("SIMTANGLEFW", "0x10000"));
    // powerCycle drops the values set above and restores the defaults.
    bus.chip.powerCycle();
    EXPECT_EQ(bus.chip.variable("SIMTANGLEID"), "10000");
    EXPECT_EQ(bus.chip.variable("SIMTANGLEFW"), "0x0200");
}

TEST(SpiPort, DataLineShowsTheRunStateWhileSelectedAndIdle) {
    Bus bus;
    // Sends one byte to port 1 and keeps only bit 0x40 of the byte read back, the data line.
    auto status = [&](uint8_t portByte) {
        uint8_t out = 0;
        bus.chip.portBytes(1, &portByte, &out, 1);
        return out & 0x40;
    };
    EXPECT_EQ(status(0x01), 0x40) << "not selected: the line floats high";
    EXPECT_EQ(status(0x00), 0) << "running";
    EXPECT_EQ(status(0x01), 0x40);
    sim::Failure failure;
    uint16_t stop = 2;
    // A one-item sequence writing 2 to 0x006A stops the firmware, as the adapter's write did in
    // the run-state test; name and value are null for a write.
    sim::SequenceItem item{sim::ItemKind::Write, 0x006A, 1, &stop, nullptr, nullptr};
    ASSERT_TRUE(bus.chip.runSequence(&item, 1, failure));
    // Selected while stopped, the line reads high, as it does when not selected.
    EXPECT_EQ(status(0x00), 0x40) << "stopped";
}

}  // namespace
