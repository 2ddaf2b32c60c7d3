/*
 * Adapts a serial link engine to the chip side. run() starts the engine and drives its timers,
 * takeOutput() drains whole outgoing blocks into the caller's buffer, and giveInput() feeds
 * received bytes in. Received packets reach hciReceived() with their channel (5 commands, 6 ACL, 7
 * SCO) and wait in inbox_ until takeUnits() takes them; vendor commands on channel 5 pass through
 * the tunnel first. send() wraps units for channels other than 5 to 7 as events.
 */
#include "serialchip.h"

#include "hostlink/h4.h"

#include <algorithm>

namespace sim {

// The first call starts the engine at that time; the result is now plus what runTimers() returns.
uint32_t SerialChipEngine::run(uint32_t now) {
    if (!begun_) {
        begun_ = true;
        engine_.begin(now);
    }
    return now + engine_.runTimers(now);
}

uint32_t SerialChipEngine::takeOutput(uint8_t* out, uint32_t max, uint32_t now) {
    std::vector<uint8_t> block;
    // Whole blocks are pulled until at least max bytes wait; bytes beyond max stay in pending_ for
    // the next call.
    while (pending_.size() < max) {
        block.clear();
        if (!engine_.nextBlock(block, now))
            break;
        pending_.insert(pending_.end(), block.begin(), block.end());
        engine_.blockDone(true, now);  // the server's queue takes it whole
    }
    const uint32_t n = std::min<uint32_t>(max, static_cast<uint32_t>(pending_.size()));
    std::copy(pending_.begin(), pending_.begin() + n, out);
    pending_.erase(pending_.begin(), pending_.begin() + n);
    return n;
}

void SerialChipEngine::giveInput(const uint8_t* bytes, uint32_t count, uint32_t now) {
    engine_.received(bytes, count, now);
}

std::vector<ChipUnit> SerialChipEngine::takeUnits() {
    std::vector<ChipUnit> units;
    units.swap(inbox_);
    return units;
}

void SerialChipEngine::send(int channel, std::vector<uint8_t> bytes) {
    // Channels 5 to 7 go out directly; any other channel is turned by HciTunnel into one or more
    // events on channel 5.
    if (channel >= 5 && channel <= 7) {
        sendHci(channel, std::move(bytes));
        return;
    }
    for (auto& event : HciTunnel::events(channel, bytes))
        sendHci(5, std::move(event));
}

void SerialChipEngine::hciReceived(int channel, const uint8_t* bytes, uint32_t length) {
    if (channel != 5 || !HciTunnel::isVendorCommand(bytes, length)) {
        inbox_.push_back({channel, std::vector<uint8_t>(bytes, bytes + length)});
        return;
    }
    // take() may return nothing until a complete unit has arrived.
    if (auto unit = tunnel_.take(bytes, length))
        inbox_.push_back(std::move(*unit));
}

namespace {

using namespace hostlink;

// The chip's end of H4: commands, ACL and SCO in; events, ACL and SCO out.
class H4ChipEngine : public SerialChipEngine {
public:
    H4ChipEngine() : SerialChipEngine(engine_), engine_(true) {
        engine_.setHandler(kH4Command, received, &routes_[0]);
        engine_.setHandler(kH4Acl, received, &routes_[1]);
        engine_.setHandler(kH4Sco, received, &routes_[2]);
        engine_.setSyncLostHook([](void* user) { static_cast<H4ChipEngine*>(user)->syncLost_ = true; }, this);
    }
    // H4 has no link establishment: the link is up as soon as it is served.
    bool linkUp() const override { return true; }
    bool peerRestarted() const override { return false; }
    size_t backlog() const override { return engine_.hasQueued() ? 1 : 0; }
    std::string takeNote() override {
        if (!syncLost_)
            return {};
        syncLost_ = false;
        return "sync lost";
    }

protected:
    void sendHci(int channel, std::vector<uint8_t> bytes) override {
        struct Held : H4Completion {
            explicit Held(std::vector<uint8_t> b) : H4Completion(nullptr, nullptr), bytes(std::move(b)) {}
            std::vector<uint8_t> bytes;
        };
        // The bytes live in a heap object passed to queue() as its completion, so they stay valid
        // after this call returns.
        auto* held = new Held(std::move(bytes));
        const uint8_t indicator = channel == 5 ? kH4Event : channel == 6 ? kH4Acl : kH4Sco;
        engine_.queue(indicator, held->bytes.data(), static_cast<uint32_t>(held->bytes.size()), held);
    }

private:
    struct Route {
        H4ChipEngine* self;
        int channel;
    };
    static void received(const uint8_t* bytes, uint32_t length, void* user) {
        auto* route = static_cast<Route*>(user);
        route->self->hciReceived(route->channel, bytes, length);
    }
    H4Engine engine_;
    // These map each H4 handler to its channel for hciReceived(): command to 5, ACL to 6 and SCO
    // to 7.
    Route routes_[3] = {{this, 5}, {this, 6}, {this, 7}};
    bool syncLost_ = false;
};

}  // namespace

std::unique_ptr<ChipLinkEngine> makeH4ChipEngine() { return std::make_unique<H4ChipEngine>(); }

}  // namespace sim
