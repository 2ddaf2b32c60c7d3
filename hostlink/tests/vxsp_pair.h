// Two VXSP engines joined by a simulated wire, run in simulated time.  The
// wire can flip bits, drop and duplicate bytes, and be cut.
#pragma once

#include "hostlink/vxsp.h"
#include "simwire.h"

#include <cstdint>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace vxsptest {

using namespace hostlink;

using simwire::WireFaults;

// One receive completion: the channel, the status, and a copy of the first `length` bytes of the
// buffer; cancellations are never stored.
struct Received {
    uint8_t channel;
    uint32_t status;
    std::vector<uint8_t> bytes;
};

// Owns a VXSPContext plus the callbacks, settings and descriptors whose addresses it gives that
// context, and every request slot it has used, so all of them keep their addresses while the
// engine lives.
class Engine {
public:
    // user is this engine, so the capture-free lambdas can count peer restarts and retry-limit
    // reports on it.
    explicit Engine(const VXSPLinkSettings& settings = vxspDefaultSettings()) : settings_(settings) {
        vxsp_init(&context);
        callbacks_ = vxspDefaultCallbacks();
        callbacks_.user = this;
        callbacks_.peerRestarted = [](void* user) { ++static_cast<Engine*>(user)->peerRestarts; };
        callbacks_.retryLimit = [](void* user) { ++static_cast<Engine*>(user)->retryLimits; };
        vxsp_set_callbacks(&context, &callbacks_);
        for (auto& d : descriptors_)
            vxsp_add_descriptor(&context, &d);
        vxsp_set_settings(&context, &settings_);
    }
    ~Engine() { destroy(); }
    // Idempotent through destroyed_: a test can destroy early to see the cancellations, and the
    // destructor then skips a second vxsp_destroy.
    void destroy() {
        if (!destroyed_)
            vxsp_destroy(&context);
        destroyed_ = true;
    }

    // Opens channels 2..15 (7 unreliable) and posts `buffers` receive buffers on each.
    void openChannels(int buffers = 2, uint16_t capacity = 4096) {
        // Channel 7 opens unreliable and the rest reliable; the final false leaves copy-on-send
        // off.
        for (uint8_t ch = 2; ch < kVxspChannels; ++ch) {
            vxsp_open_channel(&context, &channels[ch], ch, ch != 7, false);
            for (int i = 0; i < buffers; ++i)
                postReceive(ch, capacity);
        }
    }

    // Slots are never freed before the engine, so request and buffer keep their addresses while
    // posted; the slot is the completion's user pointer.
    void postReceive(uint8_t channel, uint16_t capacity) {
        auto slot = std::make_unique<Slot>();
        slot->owner = this;
        slot->buffer.resize(capacity);
        vxsp_request_init(&slot->request, slot->buffer.data(), capacity, onReceived, slot.get());
        vxsp_post_receive(&channels[channel], &slot->request);
        slots_.push_back(std::move(slot));
    }

    // Queues a send; the bytes are kept until it completes.
    bool send(uint8_t channel, std::vector<uint8_t> bytes) {
        auto slot = std::make_unique<Slot>();
        slot->owner = this;
        slot->buffer = std::move(bytes);
        vxsp_request_init(&slot->request, slot->buffer.data(), static_cast<uint16_t>(slot->buffer.size()), onSent,
                          slot.get());
        // The cast above wraps past 0xFFFF, so an oversize buffer gets a capped length instead:
        // 70000 bytes cast to 4464 but end as 65535 rather than a small wrapped value.
        if (slot->buffer.size() > kVxspMaxPayload)
            slot->request.length = static_cast<uint16_t>(std::min<size_t>(slot->buffer.size(), 0xFFFF));
        const bool ok = vxsp_send(&channels[channel], &slot->request);
        slots_.push_back(std::move(slot));
        return ok;
    }

    VXSPContext context;
    VXSPChannel channels[kVxspChannels] = {};
    std::vector<Received> received;
    std::vector<uint32_t> sendStatuses;
    // While true, each non-cancelled receive completion reposts the same buffer on its channel, so
    // the channel keeps its buffer count.
    bool repost = true;
    int peerRestarts = 0;
    int retryLimits = 0;

private:
    struct Slot {
        Engine* owner;
        VXSPRequest request;
        std::vector<uint8_t> buffer;
    };
    static void onReceived(VXSPRequest* request, uint32_t status, void* user) {
        Slot* slot = static_cast<Slot*>(user);
        Engine* e = slot->owner;
        if (status != kVxspCancelled)
            e->received.push_back({request->channel, status,
                                   std::vector<uint8_t>(slot->buffer.begin(), slot->buffer.begin() + request->length)});
        // A cancelled request is not reposted; any other is first reset to full capacity, since
        // its length now holds the received size.
        if (e->repost && status != kVxspCancelled) {
            vxsp_request_reset(request, slot->buffer.data(), static_cast<uint16_t>(slot->buffer.size()));
            vxsp_post_receive(&e->channels[request->channel], request);
        }
    }
    static void onSent(VXSPRequest*, uint32_t status, void* user) {
        static_cast<Slot*>(user)->owner->sendStatuses.push_back(status);
    }

    bool destroyed_ = false;
    VXSPLinkSettings settings_;
    VXSPCallbacks callbacks_;
    VXSPDescriptor descriptors_[10];
    std::vector<std::unique_ptr<Slot>> slots_;
};

// One direction of the wire: bytes in flight to an engine's input.
struct Line {
    std::deque<uint8_t> bytes;
    std::vector<uint8_t> log;  // everything that entered the line
    // A cut line logs what enters it but carries nothing.
    bool cut = false;
};

// Both directions draw their faults from one generator seeded by seed.
class Pair {
public:
    explicit Pair(const VXSPLinkSettings& settings = vxspDefaultSettings(), uint32_t seed = 1)
        : a(settings), b(settings), random_(seed) {}

    // Runs both engines at the current time and moves bytes until nothing
    // moves; then advances time to the earlier deadline.  Returns the ms moved.
    uint32_t step() {
        // Both engines run at one now; | instead of || makes every pump and feed happen on each
        // pass, and time advances only after a pass moves nothing, so replies to fed bytes go out
        // first.
        uint32_t nextA = 0, nextB = 0;
        bool moved = true;
        while (moved) {
            nextA = vxsp_run(&a.context, now);
            nextB = vxsp_run(&b.context, now);
            moved = pump(a, toB) | pump(b, toA);
            moved |= feed(toB, b) | feed(toA, a);
        }
        // The signed difference picks the earlier deadline across a wrap: nextA 0x10 and nextB
        // 0xFFFFFFF0 give 0x20, which is positive, so nextB wins.
        const uint32_t next = static_cast<int32_t>(nextA - nextB) < 0 ? nextA : nextB;
        const uint32_t delta = next - now;
        now = next;
        return delta;
    }

    // Steps until the condition holds or the simulated time limit passes.
    bool runUntil(const std::function<bool()>& done, uint32_t limitMs = 60000) {
        return simwire::runUntil(now, done, limitMs, [this] { step(); });
    }

    Engine a;
    Engine b;
    Line toA;
    Line toB;
    WireFaults faults;
    uint32_t now = 1000;

private:
    // Logs every output byte and, unless the line is cut, lets simwire::carryByte place it,
    // possibly damaged, on the line; returns true whenever there was output, so step loops again
    // even on a cut line.
    bool pump(Engine& from, Line& line) {
        uint8_t buffer[kVxspRingSize];
        const uint32_t n = vxsp_output_count(&from.context);
        if (!n)
            return false;
        vxsp_take_output(&from.context, buffer, n);
        for (uint32_t i = 0; i < n; ++i) {
            line.log.push_back(buffer[i]);
            if (!line.cut)
                simwire::carryByte(buffer[i], faults, random_, line.bytes);
        }
        return true;
    }
    // Gives at most the input space; the rest waits at the front of the line. Returns false when
    // there is no space or nothing is queued.
    static bool feed(Line& line, Engine& to) {
        uint32_t space = vxsp_input_space(&to.context);
        if (!space || line.bytes.empty())
            return false;
        uint8_t buffer[kVxspRingSize];
        uint32_t n = 0;
        while (n < space && !line.bytes.empty()) {
            buffer[n++] = line.bytes.front();
            line.bytes.pop_front();
        }
        vxsp_give_input(&to.context, buffer, n);
        return true;
    }

    std::mt19937 random_;
};

}  // namespace vxsptest
