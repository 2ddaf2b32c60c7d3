#include "sim/vxspchip.h"

#include "hostlink/vxsp.h"

#include "platform/clock.h"
#include "platform/serial.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

namespace sim {
namespace {

constexpr int kChannelVxcmd = 2;
constexpr int kChannelDebug = 11;
constexpr int kChannelVm = 13;
constexpr uint16_t kReceiveBuffer = 4096;
constexpr size_t kMaxQueued = 8192;

uint32_t nowMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::systemClock().now()).count());
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

using namespace hostlink;

// One run of the chip's end of the link (a restart makes a new one).
struct Link {
    struct Receive : VXSPRequest {
        Link* link;
        uint8_t buffer[kReceiveBuffer];
    };
    struct Send : VXSPRequest {
        std::vector<uint8_t> bytes;
    };
    struct Unit {
        int channel;
        std::vector<uint8_t> bytes;
    };

    VXSPContext context;
    VXSPDescriptor descriptors[10];
    VXSPCallbacks callbacks;
    VXSPLinkSettings settings;
    VXSPChannel channels[kVxspChannels];
    std::vector<Unit> inbox;
    bool peerRestarted = false;

    explicit Link(bool useCrc) {
        vxsp_init(&context);
        callbacks = vxspDefaultCallbacks();
        callbacks.user = this;
        callbacks.peerRestarted = [](void* user) { static_cast<Link*>(user)->peerRestarted = true; };
        vxsp_set_callbacks(&context, &callbacks);
        for (auto& d : descriptors)
            vxsp_add_descriptor(&context, &d);
        settings = vxspDefaultSettings();
        settings.useCrc = useCrc ? 1 : 0;
        vxsp_set_settings(&context, &settings);
        for (uint8_t ch = 0; ch < kVxspChannels; ++ch) {
            vxsp_open_channel(&context, &channels[ch], ch, ch != 7, false);
            for (int i = 0; i < 2; ++i) {
                auto* r = new Receive;
                vxsp_request_init(r, r->buffer, kReceiveBuffer, received, nullptr);
                r->link = this;
                vxsp_post_receive(&channels[ch], r);
            }
        }
    }
    ~Link() { vxsp_destroy(&context); }

    static void received(VXSPRequest* request, uint32_t status, void*) {
        auto* r = static_cast<Receive*>(request);
        if (status == kVxspCancelled) {
            delete r;
            return;
        }
        Link* link = r->link;
        link->inbox.push_back({r->channel, std::vector<uint8_t>(r->buffer, r->buffer + r->length)});
        vxsp_request_reset(r, r->buffer, kReceiveBuffer);
        vxsp_post_receive(&link->channels[r->channel], r);
    }

    static void sent(VXSPRequest* request, uint32_t, void*) { delete static_cast<Send*>(request); }

    void send(int channel, std::vector<uint8_t> bytes) {
        auto* s = new Send;
        s->bytes = std::move(bytes);
        vxsp_request_init(s, s->bytes.data(), static_cast<uint16_t>(s->bytes.size()), sent, nullptr);
        if (!vxsp_send(&channels[channel], s))
            delete s;
    }
};

struct VxspChip::Private {
    Chip& chip;
    VxspChipOptions options;
    std::unique_ptr<Link> link;
    std::mt19937 random;
    FILE* log = nullptr;
    uint32_t unitsReceived = 0;
    bool stallDone = false;
    uint32_t stallUntil = 0;
    bool stalled = false;
    bool wasUp = false;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;

    Private(Chip& c, const VxspChipOptions& o) : chip(c), options(o), random(o.seed) {
        if (!o.logPath.empty())
            log = std::fopen(o.logPath.c_str(), "a");
    }
    ~Private() {
        if (log)
            std::fclose(log);
    }

    void note(const std::string& line) {
        if (!log)
            return;
        std::fprintf(log, "%s\n", line.c_str());
        std::fflush(log);
    }

    void restart(const char* why) {
        link = std::make_unique<Link>(options.useCrc);
        wasUp = false;
        note(std::string("link restarted (") + why + ")");
    }

    // Passes bytes through the faults of the wire.
    // Faults start once the link is up: a lost establishment message can
    // leave one end shy while the other is up, which the protocol leaves to
    // the host program to mend (it starts a new link).
    void throughWire(const uint8_t* bytes, size_t count, std::deque<uint8_t>& to, const char* direction,
                     uint64_t& position) {
        if (!wasUp) {
            to.insert(to.end(), bytes, bytes + count);
            position += count;
            return;
        }
        std::uniform_real_distribution<double> chance(0, 1);
        for (size_t i = 0; i < count; ++i, ++position) {
            uint8_t byte = bytes[i];
            if (options.dropRate > 0 && chance(random) < options.dropRate) {
                note(std::string("fault ") + direction + " drop byte " + std::to_string(position));
                continue;
            }
            if (options.flipRate > 0 && chance(random) < options.flipRate) {
                byte ^= static_cast<uint8_t>(1u << (random() % 8));
                note(std::string("fault ") + direction + " flip byte " + std::to_string(position));
            }
            to.push_back(byte);
            if (options.duplicateRate > 0 && chance(random) < options.duplicateRate) {
                to.push_back(byte);
                note(std::string("fault ") + direction + " duplicate byte " + std::to_string(position));
            }
        }
    }

    void answer(const Link::Unit& unit) {
        ++unitsReceived;
        note("rx ch" + std::to_string(unit.channel) + " " + std::to_string(unit.bytes.size()) + " bytes");
        switch (unit.channel) {
        case kChannelVxcmd: {
            std::vector<uint16_t> words((unit.bytes.size() + 1) / 2);
            for (size_t i = 0; i < unit.bytes.size(); ++i)
                words[i / 2] |= static_cast<uint16_t>(unit.bytes[i] << (8 * (i % 2)));
            Failure failure;
            if (!chip.vxcmdCommand(words.data(), words.size(), true, failure)) {
                note("vxcmd not answered: " + failure.text);
                break;
            }
            std::vector<uint8_t> reply(unit.bytes.size());
            for (size_t i = 0; i < reply.size(); ++i)
                reply[i] = static_cast<uint8_t>(words[i / 2] >> (8 * (i % 2)));
            note("vxcmd " + hex4(words.size() > 3 ? words[3] : 0) + " status " +
                 std::to_string(words.size() > 4 ? words[4] : 0));
            reply_(kChannelVxcmd, std::move(reply));
            break;
        }
        case kChannelVm:
            reply_(kChannelVm, unit.bytes);
            break;
        case kChannelDebug: {
            const std::string text =
                "VM debug: " + std::string(unit.bytes.begin(), unit.bytes.end()) + "\n";
            reply_(kChannelDebug, std::vector<uint8_t>(text.begin(), text.end()));
            break;
        }
        default:
            break;
        }
        if (options.stallAfterUnits && !stallDone && unitsReceived >= options.stallAfterUnits) {
            stallDone = true;
            stalled = true;
            stallUntil = nowMs() + options.stallMs;
            note("stall begins for " + std::to_string(options.stallMs) + " ms");
        }
    }

    void reply_(int channel, std::vector<uint8_t> bytes) {
        note("tx ch" + std::to_string(channel) + " " + std::to_string(bytes.size()) + " bytes");
        link->send(channel, std::move(bytes));
    }

    // Serves one stream; returns when it fails or `stop` is set.
    void serve(platform::ByteStream& stream, const std::atomic<bool>& stop) {
        std::deque<uint8_t> toHost;
        std::deque<uint8_t> fromHost;
        uint8_t buffer[512];
        while (!stop) {
            const uint32_t now = nowMs();
            if (stalled && static_cast<int32_t>(now - stallUntil) >= 0) {
                stalled = false;
                note("stall ends");
            }
            if (link->peerRestarted) {
                restart("the host started again");
                toHost.clear();  // the old link's bytes
            }
            const uint32_t next = vxsp_run(&link->context, now);
            if (!wasUp && vxsp_link_up(&link->context)) {
                wasUp = true;
                note("link up");
            }
            bool busy = false;
            if (!link->inbox.empty()) {
                std::vector<Link::Unit> units;
                units.swap(link->inbox);
                for (const auto& unit : units)
                    answer(unit);
                busy = true;
            }
            if (!stalled) {
                while (toHost.size() < kMaxQueued && vxsp_output_count(&link->context)) {
                    uint8_t out[kVxspRingSize];
                    const uint32_t n = vxsp_output_count(&link->context);
                    vxsp_take_output(&link->context, out, n);
                    throughWire(out, n, toHost, "to host", bytesOut);
                    vxsp_run(&link->context, now);
                    busy = true;
                }
                while (!toHost.empty()) {
                    const size_t n = std::min(sizeof buffer, toHost.size());
                    std::copy(toHost.begin(), toHost.begin() + static_cast<long>(n), buffer);
                    const long written = stream.writeSome(buffer, n);
                    if (written < 0)
                        return;
                    if (written == 0)
                        break;
                    toHost.erase(toHost.begin(), toHost.begin() + written);
                    busy = true;
                }
                if (fromHost.size() < kMaxQueued) {
                    const long got = stream.readSome(buffer, sizeof buffer);
                    if (got < 0) {
                        note("the host went away");
                        return;
                    }
                    if (got > 0) {
                        throughWire(buffer, static_cast<size_t>(got), fromHost, "from host", bytesIn);
                        busy = true;
                    }
                }
            }
            while (!fromHost.empty() && vxsp_input_space(&link->context)) {
                uint8_t in[kVxspRingSize];
                uint32_t n = 0;
                const uint32_t space = vxsp_input_space(&link->context);
                while (n < space && !fromHost.empty()) {
                    in[n++] = fromHost.front();
                    fromHost.pop_front();
                }
                vxsp_give_input(&link->context, in, n);
                vxsp_run(&link->context, now);
                busy = true;
            }
            if (busy)
                continue;
            uint32_t timeout = next - now;
            if (static_cast<int32_t>(timeout) < 0)
                timeout = 0;
            if (timeout > 100)
                timeout = 100;
            std::vector<platform::PollEntry> entries;
            if (!stalled)
                entries.push_back({stream.descriptor(), fromHost.size() < kMaxQueued, !toHost.empty()});
            if (entries.empty())
                platform::systemClock().sleepFor(std::chrono::milliseconds(std::min<uint32_t>(timeout, 20)));
            else
                platform::pollDescriptors(entries, std::chrono::milliseconds(timeout));
        }
    }
};

VxspChip::VxspChip(Chip& chip, const VxspChipOptions& options) : d_(new Private(chip, options)) {}

VxspChip::~VxspChip() = default;

void VxspChip::serve(platform::ByteStream& stream, const std::atomic<bool>& stop) {
    d_->restart("serving");
    d_->serve(stream, stop);
}

void VxspChip::serve(platform::PipeServer& server, const std::atomic<bool>& stop) {
    while (!stop) {
        std::vector<platform::PollEntry> entries{{server.descriptor(), true, false}};
        platform::pollDescriptors(entries, std::chrono::milliseconds(100));
        auto client = server.accept();
        if (!client)
            continue;
        d_->note("a host connected");
        d_->restart("new host");
        d_->serve(*client, stop);
    }
}

uint32_t VxspChip::unitsReceived() const { return d_->unitsReceived; }

}  // namespace sim
