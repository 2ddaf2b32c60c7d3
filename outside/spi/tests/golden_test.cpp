// Golden scripts of the two adapter links, run against both ends: each
// plug-in against a fake device that answers from the script (what the
// plug-in sends must be the script's), and the simulated chip's adapter and
// SPI port against the script's requests (what they answer must be the
// script's).
#include "plugin.h"

#include "spidrivers/devices.h"

#include "sim/chip.h"

#include "platform/localsocket.h"

#include <atomic>
#include <sstream>
#include <thread>

namespace {

using simlacetest::Plugin;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using namespace std::chrono_literals;

// Bytes written as hexadecimal digits, two to a byte ("0100 1000" is four
// bytes), spaces only for the eye.
Bytes hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string group;
    while (in >> group)
        for (size_t i = 0; i + 1 < group.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(group.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Big-endian words from..to-1 of the value i at word i.
Bytes counting(unsigned from, unsigned to) {
    Bytes bytes;
    for (unsigned i = from; i < to; ++i) {
        bytes.push_back(static_cast<uint8_t>(i >> 8));
        bytes.push_back(static_cast<uint8_t>(i & 0xFF));
    }
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A device of the test's own at `path`, answering from a script.
class FakeDevice {
public:
    using Answer = std::function<Bytes(const Bytes& received, size_t offset)>;
    // `packets`: each connection brings one request packet (header, body);
    // otherwise the bytes of one connection are a stream.
    FakeDevice(const std::filesystem::path& path, bool packets, Answer answer)
        : server_(platform::LocalServer::listen(path)), packets_(packets), answer_(std::move(answer)) {
        EXPECT_TRUE(server_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDevice() {
        stop_ = true;
        thread_.join();
    }
    // What came in: each request packet, or the stream as one.
    std::vector<Bytes> received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }

private:
    void serve() {
        std::unique_ptr<platform::LocalSocket> client;
        size_t offset = 0;
        while (!stop_) {
            if (!client) {
                if (platform::waitReadable({server_->descriptor()}, 10ms)[0])
                    client = server_->accept();
                continue;
            }
            if (!platform::waitReadable({client->descriptor()}, 10ms)[0])
                continue;
            uint8_t chunk[4096];
            const long got = client->receiveAvailable(chunk, sizeof chunk);
            if (got < 0) {
                client.reset();
                continue;
            }
            Bytes bytes(chunk, chunk + got);
            std::lock_guard<std::mutex> hold(mutex_);
            if (packets_) {
                // The whole packet: the header says how long the body is.
                while (bytes.size() < 4 || bytes.size() < 4u + (bytes[0] | bytes[1] << 8)) {
                    const long more = client->receiveAvailable(chunk, sizeof chunk);
                    if (more < 0)
                        break;
                    bytes.insert(bytes.end(), chunk, chunk + more);
                }
                received_.push_back(bytes);
                const Bytes reply = answer_(bytes, received_.size() - 1);
                client->sendAll(reply.data(), reply.size(), 1000ms);
                client.reset();
            } else {
                if (received_.empty())
                    received_.emplace_back();
                received_[0].insert(received_[0].end(), bytes.begin(), bytes.end());
                const Bytes status = answer_(bytes, offset);
                offset += bytes.size();
                client->sendAll(status.data(), status.size(), 1000ms);
            }
        }
    }

    std::unique_ptr<platform::LocalServer> server_;
    bool packets_;
    Answer answer_;
    std::mutex mutex_;
    std::vector<Bytes> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- Tangle adapter packets ------------------------------------------------

struct Exchange {
    Bytes request;  // header and body
    Bytes reply;
};

struct PacketScript {
    const char* what;
    std::function<void(Plugin&)> run;  // what pinlace is asked to do after choosing adapter 0
    std::vector<Exchange> exchanges;  // after the firmware question of the selection
};

const Exchange kFirmware{hex("03 00 04 00  00 0800"), hex("0800 0200")};

// The chip's words: the value i at word 0x1000 + i, 0xAAAA at 0x10, 0xBBBB at 0x20.
void fillChip(sim::Chip& chip) {
    for (unsigned i = 0; i < 1200; ++i)
        chip.poke(static_cast<uint16_t>(0x1000 + i), static_cast<uint16_t>(i));
    chip.poke(0x0010, 0xAAAA);
    chip.poke(0x0020, 0xBBBB);
}

std::vector<PacketScript> packetScripts() {
    return {
        {"a read of 1200 words travels as 505, 505 and 190",
         [](Plugin& p) {
             Words expected(1200);
             for (unsigned i = 0; i < 1200; ++i)
                 expected[i] = static_cast<uint16_t>(i);
             EXPECT_EQ(p.read(0x1000, 1200), expected);
         },
         {{hex("07 00 f8 03  00 0100 1000 01f9"), hex("0100 1000 01f9") + counting(0, 505)},
          {hex("07 00 f8 03  00 0100 11f9 01f9"), hex("0100 11f9 01f9") + counting(505, 1010)},
          {hex("07 00 82 01  00 0100 13f2 00be"), hex("0100 13f2 00be") + counting(1010, 1200)}}},
        {"two one-word reads and a one-word write share a 25-byte body",
         [](Plugin& p) {
             Words a(1), b(1), w{0xBEEF};
             EXPECT_EQ(p.sequence({{TOVEL_SEQ_READ, 0x0010, 1, nullptr, a.data()},
                                   {TOVEL_SEQ_READ, 0x0020, 1, nullptr, b.data()},
                                   {TOVEL_SEQ_WRITE, 0x0030, 1, nullptr, w.data()}}),
                       0);
             EXPECT_EQ(a, Words{0xAAAA});
             EXPECT_EQ(b, Words{0xBBBB});
         },
         {{hex("19 00 10 00  00 0100 0010 0001 0000 0100 0020 0001 0000 0200 0030 0001 beef"),
           hex("0100 0010 0001 aaaa 0100 0020 0001 bbbb")}}},
        {"command bits, delay and run state",
         [](Plugin& p) {
             EXPECT_EQ(p.set("SPICMDBITS", "0x20"), 0);
             EXPECT_EQ(p.set("SPICLOCK", "1000"), 0);
             EXPECT_EQ(p.get<spifns_veltrix_vek_stopped_t>("spifns_veltrix_vek_stopped")(), 0);
         },
         {{hex("0f 00 00 00  00 0f00 0000 0020 0000 0f00 0001 0020"), {}},
          {hex("05 00 00 00  00 0300 0004"), {}},
          {hex("03 00 04 00  00 0400"), hex("0400 0000")}}},
    };
}

TEST(GoldenPackets, PinlaceSendsTheScript) {
    for (const PacketScript& script : packetScripts()) {
        SCOPED_TRACE(script.what);
        std::vector<Exchange> expected{kFirmware};
        expected.insert(expected.end(), script.exchanges.begin(), script.exchanges.end());
        std::filesystem::create_directories(spidrivers::tangleDeviceFolder());
        FakeDevice adapter(spidrivers::tangleDevicePath(0), true, [&](const Bytes&, size_t index) {
            return index < expected.size() ? expected[index].reply : Bytes{};
        });
        Plugin plugin("pinlace.so");
        ASSERT_EQ(plugin.init(), 0);
        ASSERT_EQ(plugin.set("SPIPORT", "0"), 0);
        script.run(plugin);
        plugin.close();
        const auto received = adapter.received();
        ASSERT_EQ(received.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(received[i], expected[i].request) << "exchange " << i;
    }
}

TEST(GoldenPackets, TheChipsAdapterAnswersTheScript) {
    for (const PacketScript& script : packetScripts()) {
        SCOPED_TRACE(script.what);
        sim::Chip chip;
        fillChip(chip);
        std::vector<Exchange> all{kFirmware};
        all.insert(all.end(), script.exchanges.begin(), script.exchanges.end());
        for (size_t i = 0; i < all.size(); ++i) {
            const auto reply = chip.tangleExchange(0, all[i].request.data(), all[i].request.size());
            EXPECT_EQ(reply.outcome, sim::TangleReply::Outcome::Answered);
            EXPECT_EQ(reply.bytes, all[i].reply) << "exchange " << i;
        }
    }
}

// ---- parallel-port byte streams, delay 1 -------------------------------------

struct StreamScript {
    const char* what;
    Bytes bytes;  // every port byte portlace writes, from the port's opening
    Bytes status;  // the status byte the chip answers with each
};

// Data byte: bit 7 clock, bit 6 data to the chip, bit 0 high deselects.
// Status: bit 6 is the chip's data line.  Each bit is a clock-low and a
// clock-high byte (0 = 10 90, 1 = 50 d0).
StreamScript readOfOneWord() {
    return {
        "a read of one word at 0x1234 (0xa5c3)",
        hex(
            "cb"  // the port's opening
            " 11 11 91 11 91"  // deselected, two clocks
            " 90 10 90 10 90 10 90 10 90 10 90 10 90 50 d0 50 d0"  // selected, command 03
            " d0 10 90 10 90 10 90 50 d0 10 90 10 90 50 d0 10 90"  // address 1234
            " 10 90 10 90 50 d0 50 d0 10 90 50 d0 10 90 10 90"
            " 90" +
            [] {
                std::string zeros;  // the echo word's 16 clocks
                for (int i = 0; i < 16; ++i)
                    zeros += " 10 90";
                return zeros;
            }() +
            " 90" +
            [] {
                std::string zeros;  // the data word: 15 clocks, the last bit sampled low
                for (int i = 0; i < 15; ++i)
                    zeros += " 10 90";
                return zeros;
            }() +
            " 10 10 11 91 11 91"  // deselected with two clocks
            " 11 11 91 11 91"),  // and again before the next item
        hex("40"
            " 40 40 40 40 40"
            " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            " 00 00 00 00 00 00 00 00 00 00 00 00 00 40 40 40 40 00 00 00 00 00 00 40 40 00 00 00 00 40 40 00 00"  // echo 0312
            " 00 40 40 00 00 40 40 00 00 00 00 40 40 00 00 40 40 40 40 40 40 00 00 00 00 00 00 00 00 40 40 40 40"  // a5c3
            " 40 40 40 40"
            " 40 40 40 40 40")};
}

StreamScript echoFailure() {
    StreamScript read = readOfOneWord();
    // Up to the echo word; the chip's line stays high through it, and the
    // read ends with the chip deselected.
    const size_t echoEnd = 1 + 5 + 17 + 33 + 33;
    Bytes bytes(read.bytes.begin(), read.bytes.begin() + echoEnd);
    Bytes status(read.status.begin(), read.status.begin() + echoEnd - 32);
    bytes = bytes + hex("91 11 91 11 91");
    status = status + Bytes(32, 0x40) + hex("40 40 40 40 40");
    return {"a read whose echo word is wrong", bytes, status};
}

TEST(GoldenStreams, PortlaceSendsTheScriptAndReadsTheAnswers) {
    for (bool fail : {false, true}) {
        const StreamScript script = fail ? echoFailure() : readOfOneWord();
        SCOPED_TRACE(script.what);
        FakeDevice port(spidrivers::lptSpiDevicePath(1), false, [&](const Bytes& bytes, size_t offset) {
            Bytes status;
            for (size_t i = 0; i < bytes.size(); ++i)
                status.push_back(offset + i < script.status.size() ? script.status[offset + i] : 0x40);
            return status;
        });
        Plugin plugin("portlace.so");
        ASSERT_EQ(plugin.init(), 0);
        ASSERT_EQ(plugin.set("SPIPORT", "1"), 0);
        int rc = -1;
        const Words word = plugin.read(0x1234, 1, &rc);
        if (fail) {
            EXPECT_EQ(rc, 1);
            unsigned short address = 0;
            EXPECT_EQ(plugin.lastError(&address), 259);
            EXPECT_EQ(address, 0x1234);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(word, Words{0xA5C3});
        }
        plugin.close();
        ASSERT_EQ(port.received().size(), 1u);
        EXPECT_EQ(port.received()[0], script.bytes);
    }
}

TEST(GoldenStreams, TheChipsSpiPortAnswersTheScript) {
    for (bool fail : {false, true}) {
        const StreamScript script = fail ? echoFailure() : readOfOneWord();
        SCOPED_TRACE(script.what);
        sim::Chip chip;
        chip.poke(0x1234, 0xA5C3);
        sim::Failure failure;
        ASSERT_TRUE(chip.setVariable("SIMLPTFAIL", fail ? "1" : "0", failure));
        Bytes status(script.bytes.size());
        chip.portBytes(1, script.bytes.data(), status.data(), status.size());
        EXPECT_EQ(status, script.status);
    }
}

}  // namespace
