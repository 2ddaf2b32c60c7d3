// Golden byte scripts of the host link protocols, run against both ends.
//
// Each protocol has one table: a conversation between a host and a chip,
// frame by frame, with the bytes on the wire written out as the protocol
// defines them (worked out by hand from the frame layout, the escapes and
// the CRC, not taken from either end).  The host library's engine plays the
// host's part and the simulated chip's end plays the chip's: each must put
// its own frames on the wire byte for byte and take the other's, delivering
// the units they carry.  The simulated chip reuses the host library's
// engines, so a framing fault made at both ends would pass every end-to-end
// test; against these tables it cannot.
#include "sim/chiplink.h"

#include "hostlink/h4.h"
#include "hostlink/h4ds.h"
#include "hostlink/h5.h"
#include "hostlink/pdu.h"
#include "vxsp_pair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace hostlink;

namespace {

using Bytes = std::vector<uint8_t>;

enum class End { Host, Chip, Wait };

// One step of a conversation: a frame that one end sends (and, when it
// carries a unit, the channel and bytes the sender is asked to send and the
// receiver must deliver), or a pause in milliseconds.
struct Step {
    End from;
    const char* what;
    Bytes wire;
    int channel = -1;  // -1: a frame of the protocol's own
    Bytes unit = {};
    uint32_t waitMs = 0;
};

Step pause(uint32_t ms) { return {End::Wait, "pause", {}, -1, {}, ms}; }

// --- VXSP: sync, sync response, conf and conf response (with CRC); a
// reliable frame each way (the host's with 0xC0 and 0xDB escaped), the
// acknowledgement of each, and an unreliable frame.
const std::vector<Step> kVxsp = {
    {End::Host, "sync", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA, 0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0}},
    {End::Chip, "sync", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDA, 0xDC, 0xED, 0xED, 0xA9, 0x7A, 0xC0}},
    {End::Host, "sync response", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xAC, 0xAF, 0xEF, 0xEE, 0xBB, 0x84, 0xC0}},
    {End::Chip, "sync response", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xAC, 0xAF, 0xEF, 0xEE, 0xBB, 0x84, 0xC0}},
    pause(250),  // the first conf goes 250 ms after the sync response
    {End::Host, "conf", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xAD, 0xEF, 0xAC, 0xED, 0xA1, 0xA6, 0xC0}},
    {End::Chip, "conf", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xAD, 0xEF, 0xAC, 0xED, 0xA1, 0xA6, 0xC0}},
    {End::Host, "conf response", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDE, 0xAD, 0xD0, 0xD0, 0x83, 0x58, 0xC0}},
    {End::Chip, "conf response", {0xC0, 0x40, 0x41, 0x00, 0x7E, 0xDE, 0xAD, 0xD0, 0xD0, 0x83, 0x58, 0xC0}},
    {End::Host,
     "reliable, seq 0, ack 0, channel 13, C0 DB 01 escaped",
     {0xC0, 0xDB, 0xDC, 0x3D, 0x00, 0x02, 0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xB6, 0x9A, 0xC0},
     13,
     {0xC0, 0xDB, 0x01}},
    {End::Chip, "acknowledgement only, ack 1", {0xC0, 0x48, 0x00, 0x00, 0xB7, 0x5E, 0x8C, 0xC0}},
    {End::Chip,
     "reliable, seq 0, ack 1, channel 13",
     {0xC0, 0xC8, 0x1D, 0x00, 0x1A, 0x42, 0x60, 0x06, 0xC0},
     13,
     {0x42}},
    {End::Host, "acknowledgement only, ack 1", {0xC0, 0x48, 0x00, 0x00, 0xB7, 0x5E, 0x8C, 0xC0}},
    {End::Host, "unreliable, ack 1, channel 7", {0xC0, 0x48, 0x17, 0x00, 0xA0, 0x07, 0x52, 0x27, 0xC0}, 7, {0x07}},
};

// --- H5: SYNC and SYNC RESPONSE each way, CONFIG (window 4, CRC) and its
// response; a reliable HCI command and event with their acknowledgements,
// reliable ACL data with 0xC0 and 0xDB escaped, and unreliable SCO data.
const std::vector<Step> kH5 = {
    {End::Host, "SYNC", {0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x01, 0x7E, 0xC0}},
    {End::Chip, "SYNC", {0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x01, 0x7E, 0xC0}},
    {End::Host, "SYNC RESPONSE", {0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x02, 0x7D, 0xC0}},
    {End::Chip, "SYNC RESPONSE", {0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x02, 0x7D, 0xC0}},
    {End::Host, "CONFIG 0x14", {0xC0, 0x00, 0x3F, 0x00, 0xDB, 0xDC, 0x03, 0xFC, 0x14, 0xC0}},
    {End::Chip, "CONFIG RESPONSE 0x14", {0xC0, 0x00, 0x3F, 0x00, 0xDB, 0xDC, 0x04, 0x7B, 0x14, 0xC0}},
    {End::Host,
     "reliable HCI command, seq 0, ack 0",
     {0xC0, 0xDB, 0xDC, 0x31, 0x00, 0x0E, 0x03, 0x0C, 0x00, 0x97, 0x98, 0xC0},
     kChannelHci,
     {0x03, 0x0C, 0x00}},
    {End::Chip, "acknowledgement only, ack 1", {0xC0, 0x48, 0x00, 0x00, 0xB7, 0x5E, 0x8C, 0xC0}},
    {End::Chip,
     "reliable HCI event, seq 0, ack 1",
     {0xC0, 0xC8, 0x64, 0x00, 0xD3, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00, 0xB7, 0x5C, 0xC0},
     kChannelHci,
     {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}},
    {End::Host, "acknowledgement only, ack 1", {0xC0, 0x48, 0x00, 0x00, 0xB7, 0x5E, 0x8C, 0xC0}},
    {End::Host,
     "reliable ACL, seq 1, ack 1, C0 DB escaped",
     {0xC0, 0xC9, 0x62, 0x00, 0xD4, 0x01, 0x00, 0x02, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0x95, 0x25, 0xC0},
     kChannelAcl,
     {0x01, 0x00, 0x02, 0x00, 0xC0, 0xDB}},
    {End::Chip, "acknowledgement only, ack 2", {0xC0, 0x50, 0x00, 0x00, 0xAF, 0x53, 0xD1, 0xC0}},
    {End::Host,
     "unreliable SCO, ack 1",
     {0xC0, 0x48, 0x43, 0x00, 0x74, 0x01, 0x00, 0x01, 0x55, 0x80, 0xC6, 0xC0},
     kChannelSco,
     {0x01, 0x00, 0x01, 0x55}},
};

// --- H4: indicator and packet, nothing else: an HCI command, its event,
// and ACL data each way (0xC0 and 0xDB go as they are).
const std::vector<Step> kH4 = {
    {End::Host, "HCI reset command", {0x01, 0x03, 0x0C, 0x00}, kChannelHci, {0x03, 0x0C, 0x00}},
    {End::Chip,
     "Command Complete event",
     {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00},
     kChannelHci,
     {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}},
    {End::Host,
     "ACL data",
     {0x02, 0x01, 0x00, 0x02, 0x00, 0xC0, 0xDB},
     kChannelAcl,
     {0x01, 0x00, 0x02, 0x00, 0xC0, 0xDB}},
    {End::Chip, "ACL data", {0x02, 0x01, 0x00, 0x01, 0x00, 0x7E}, kChannelAcl, {0x01, 0x00, 0x01, 0x00, 0x7E}},
};

// --- H4DS: twelve-byte messages (the preamble 40 0A F0 F0 F0 F0 F0 50 and a
// four-byte body) around plain H4 packets.  Both ends start asleep, so each
// first wakes the other (nine "tick" messages at 115200 baud and a wake-up
// time of 10, the zero message, "wu"), is answered "ia", and then the link
// is established with sync, Sack, conf and Cack before an HCI command and
// its event go across.
Bytes h4dsMessage(const char (&body)[5]) {
    Bytes bytes{0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50};
    bytes.insert(bytes.end(), body, body + 4);
    return bytes;
}

Bytes h4dsWakeUp() {
    Bytes bytes;
    for (int i = 0; i < 9; ++i) {
        const Bytes tick = h4dsMessage("tick");
        bytes.insert(bytes.end(), tick.begin(), tick.end());
    }
    for (const Bytes& m : {h4dsMessage("\0\0\0\0"), h4dsMessage("wu\0\0")})
        bytes.insert(bytes.end(), m.begin(), m.end());
    return bytes;
}

const std::vector<Step> kH4ds = {
    {End::Host, "wake-up message", h4dsWakeUp()},
    {End::Chip, "wake-up message", h4dsWakeUp()},
    {End::Host, "ia", h4dsMessage("ia\0\0")},
    {End::Chip, "ia", h4dsMessage("ia\0\0")},
    {End::Host, "sync", h4dsMessage("sync")},
    {End::Chip, "sync", h4dsMessage("sync")},
    {End::Host, "Sack", h4dsMessage("Sack")},
    {End::Chip, "Sack", h4dsMessage("Sack")},
    {End::Host, "conf", h4dsMessage("conf")},
    {End::Chip, "conf", h4dsMessage("conf")},
    {End::Host, "Cack", h4dsMessage("Cack")},
    {End::Chip, "Cack", h4dsMessage("Cack")},
    {End::Host, "HCI reset command", {0x01, 0x03, 0x0C, 0x00}, kChannelHci, {0x03, 0x0C, 0x00}},
    {End::Chip,
     "Command Complete event",
     {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00},
     kChannelHci,
     {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}},
};

// One end of a link as the scripts drive it: it is started, runs in
// simulated time, puts bytes on the wire, takes the other end's bytes, is
// asked to send units and delivers the units it received.
class Side {
public:
    virtual ~Side() = default;
    virtual void run(uint32_t now) = 0;
    // Everything it wants to put on the wire now.
    virtual Bytes output(uint32_t now) = 0;
    virtual void input(const Bytes& bytes, uint32_t now) = 0;
    virtual void send(int channel, const Bytes& unit) = 0;
    virtual std::vector<sim::ChipUnit> delivered() = 0;
};

// The simulated chip's end.
class ChipSide : public Side {
public:
    explicit ChipSide(std::unique_ptr<sim::ChipLinkEngine> engine) : engine_(std::move(engine)) {}
    void run(uint32_t now) override { engine_->run(now); }
    Bytes output(uint32_t now) override {
        Bytes all;
        uint8_t out[256];
        engine_->run(now);
        while (const uint32_t n = engine_->takeOutput(out, sizeof out, now))
            all.insert(all.end(), out, out + n);
        return all;
    }
    void input(const Bytes& bytes, uint32_t now) override {
        engine_->giveInput(bytes.data(), static_cast<uint32_t>(bytes.size()), now);
        engine_->run(now);
    }
    void send(int channel, const Bytes& unit) override { engine_->send(channel, unit); }
    std::vector<sim::ChipUnit> delivered() override { return engine_->takeUnits(); }

private:
    std::unique_ptr<sim::ChipLinkEngine> engine_;
};

// The host library's VXSP engine, with the transport's channels.
class VxspHostSide : public Side {
public:
    VxspHostSide() { engine_.openChannels(); }
    void run(uint32_t now) override { vxsp_run(&engine_.context, now); }
    Bytes output(uint32_t now) override {
        Bytes all;
        uint8_t buffer[kVxspRingSize];
        vxsp_run(&engine_.context, now);
        while (const uint32_t n = vxsp_output_count(&engine_.context)) {
            vxsp_take_output(&engine_.context, buffer, n);
            all.insert(all.end(), buffer, buffer + n);
            vxsp_run(&engine_.context, now);
        }
        return all;
    }
    void input(const Bytes& bytes, uint32_t now) override {
        for (size_t at = 0; at < bytes.size();) {
            const uint32_t n = std::min<uint32_t>(vxsp_input_space(&engine_.context), bytes.size() - at);
            vxsp_give_input(&engine_.context, bytes.data() + at, n);
            at += n;
            vxsp_run(&engine_.context, now);
        }
    }
    void send(int channel, const Bytes& unit) override { engine_.send(static_cast<uint8_t>(channel), unit); }
    std::vector<sim::ChipUnit> delivered() override {
        std::vector<sim::ChipUnit> units;
        for (const auto& r : engine_.received)
            units.push_back({r.channel, r.bytes});
        engine_.received.clear();
        return units;
    }

private:
    vxsptest::Engine engine_;
};

// A host engine of the serial stacks (H4, H5), driven as its thread does.
class SerialHostSide : public Side {
public:
    void run(uint32_t now) override {
        if (!begun_) {
            engine().begin(now);
            begun_ = true;
        }
        engine().runTimers(now);
    }
    Bytes output(uint32_t now) override {
        run(now);
        Bytes all, block;
        while (engine().nextBlock(block, now)) {
            all.insert(all.end(), block.begin(), block.end());
            engine().blockDone(true, now);
            block.clear();
        }
        return all;
    }
    void input(const Bytes& bytes, uint32_t now) override {
        engine().received(bytes.data(), static_cast<uint32_t>(bytes.size()), now);
    }
    std::vector<sim::ChipUnit> delivered() override {
        std::vector<sim::ChipUnit> units;
        units.swap(delivered_);
        return units;
    }

protected:
    virtual SerialLinkEngine& engine() = 0;
    void deliver(int channel, const uint8_t* bytes, uint32_t length) {
        delivered_.push_back({channel, Bytes(bytes, bytes + length)});
    }

private:
    bool begun_ = false;
    std::vector<sim::ChipUnit> delivered_;
};

class H5HostSide : public SerialHostSide, private H5Engine::CallBackInterface {
public:
    H5HostSide() : engine_(this, H5LinkEngine::Settings{}) {}
    void send(int channel, const Bytes& unit) override {
        engine_.queue(PDU(channel, unit.data(), static_cast<uint32_t>(unit.size())));
    }

private:
    SerialLinkEngine& engine() override { return engine_; }
    void receivedACL(const PDU& u) override { deliver(u.channel(), u.data(), u.size()); }
    void receivedSCO(const PDU& u) override { deliver(u.channel(), u.data(), u.size()); }
    void receivedHCI(const PDU& u) override { deliver(u.channel(), u.data(), u.size()); }
    void receivedOther(const PDU& u) override { deliver(u.channel(), u.data(), u.size()); }
    void report(uint32_t) override {}
    H5LinkEngine engine_;
};

class H4HostSide : public SerialHostSide {
public:
    H4HostSide() {
        engine_.setHandler(kH4Event, received, &routes_[0]);
        engine_.setHandler(kH4Acl, received, &routes_[1]);
        engine_.setHandler(kH4Sco, received, &routes_[2]);
    }
    void send(int channel, const Bytes& unit) override {
        held_.push_back(unit);
        const uint8_t indicator = channel == kChannelHci ? kH4Command : channel == kChannelAcl ? kH4Acl : kH4Sco;
        engine_.queue(indicator, held_.back().data(), static_cast<uint32_t>(held_.back().size()),
                      new H4Completion(nullptr, nullptr));
    }

private:
    struct Route {
        H4HostSide* self;
        int channel;
    };
    static void received(const uint8_t* bytes, uint32_t length, void* user) {
        auto* route = static_cast<Route*>(user);
        route->self->deliver(route->channel, bytes, length);
    }
    SerialLinkEngine& engine() override { return engine_; }
    H4Engine engine_;
    Route routes_[3] = {{this, kChannelHci}, {this, kChannelAcl}, {this, kChannelSco}};
    std::deque<Bytes> held_;  // a queued packet's bytes live until the engine is gone
};

class H4dsHostSide : public SerialHostSide, private H4DSEngine::CallBackInterface {
public:
    H4dsHostSide() : engine_(this, 115200, 10) {}
    void send(int channel, const Bytes& unit) override {
        const uint8_t indicator = channel == kChannelHci ? kH4Command : channel == kChannelAcl ? kH4Acl : kH4Sco;
        engine_.queue(PDU(channel, unit.data(), static_cast<uint32_t>(unit.size())), indicator);
    }

private:
    SerialLinkEngine& engine() override { return engine_; }
    void sent(bool) override {}
    void received(const PDU& u) override { deliver(u.channel(), u.data(), u.size()); }
    void report(uint32_t) override {}
    H4DSEngine engine_;
};

std::string hex(const Bytes& bytes) {
    std::string text;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        text += b;
    }
    return text;
}

// Plays `me`'s part of the script on `side`: its own frames must come out
// byte for byte, in order, and the other end's frames go in, delivering the
// units they carry.
void play(const std::vector<Step>& script, End me, Side& side) {
    uint32_t now = 1000;
    side.run(now);
    Bytes wire;  // what the side has put out and the script has not matched yet
    for (size_t i = 0; i < script.size(); ++i) {
        const Step& step = script[i];
        SCOPED_TRACE("step " + std::to_string(i) + " (" + step.what + ")");
        if (step.from == End::Wait) {
            const Bytes early = side.output(now);
            wire.insert(wire.end(), early.begin(), early.end());
            now += step.waitMs;
            side.run(now);
            continue;
        }
        if (step.from == me) {
            if (step.channel >= 0)
                side.send(step.channel, step.unit);
            const Bytes more = side.output(now);
            wire.insert(wire.end(), more.begin(), more.end());
            ASSERT_GE(wire.size(), step.wire.size()) << "put out only " << hex(wire);
            ASSERT_EQ(hex(Bytes(wire.begin(), wire.begin() + static_cast<long>(step.wire.size()))), hex(step.wire));
            wire.erase(wire.begin(), wire.begin() + static_cast<long>(step.wire.size()));
            continue;
        }
        side.input(step.wire, now);
        const std::vector<sim::ChipUnit> units = side.delivered();
        if (step.channel < 0) {
            EXPECT_TRUE(units.empty()) << "a protocol frame delivered a unit";
            continue;
        }
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].channel, step.channel);
        EXPECT_EQ(hex(units[0].bytes), hex(step.unit));
    }
    const Bytes rest = side.output(now);
    wire.insert(wire.end(), rest.begin(), rest.end());
    EXPECT_TRUE(wire.empty()) << "put out more than the script: " << hex(wire);
}

}  // namespace

// Each protocol's table, played by the host library's engine and by the
// simulated chip's end.
TEST(GoldenFrames, BothEndsOfEveryProtocolPlayTheirParts) {
    struct Case {
        const char* name;
        const std::vector<Step>& script;
        End end;
        std::function<std::unique_ptr<Side>()> make;
    };
    const Case cases[] = {
        {"VXSP host", kVxsp, End::Host, [] { return std::make_unique<VxspHostSide>(); }},
        {"VXSP chip", kVxsp, End::Chip, [] { return std::make_unique<ChipSide>(sim::makeVxspChipEngine(true)); }},
        {"H5 host", kH5, End::Host, [] { return std::make_unique<H5HostSide>(); }},
        {"H5 chip", kH5, End::Chip, [] { return std::make_unique<ChipSide>(sim::makeH5ChipEngine(true)); }},
        {"H4 host", kH4, End::Host, [] { return std::make_unique<H4HostSide>(); }},
        {"H4 chip", kH4, End::Chip, [] { return std::make_unique<ChipSide>(sim::makeH4ChipEngine()); }},
        {"H4DS host", kH4ds, End::Host, [] { return std::make_unique<H4dsHostSide>(); }},
        {"H4DS chip", kH4ds, End::Chip, [] { return std::make_unique<ChipSide>(sim::makeH4dsChipEngine(115200)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Side> side = c.make();
        play(c.script, c.end, *side);
    }
}
