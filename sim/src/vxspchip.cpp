// The chip's end of a VXSP link: the VXSP engine with all sixteen channels
// open (7 unreliable) and two receive buffers posted on each.  A host that
// tunnels channels through HCI vendor commands on channel 5 gets the
// answers of those channels through vendor events.
#include "hcitunnel.h"
#include "sim/chiplink.h"

#include "hostlink/vxsp.h"

namespace sim {
namespace {

using namespace hostlink;

// Size of each posted receive buffer; each channel has two, and each is posted again once its
// message is copied out.
constexpr uint16_t kReceiveBuffer = 4096;

// Adapts the vxsp C engine to ChipLinkEngine. Link bytes pass through giveInput and takeOutput,
// and channel messages through takeUnits and send, with tunnelled channels folded into vendor
// events on channel 5.
class VxspChipEngine : public ChipLinkEngine {
public:
    explicit VxspChipEngine(bool useCrc) {
        vxsp_init(&context_);
        callbacks_ = vxspDefaultCallbacks();
        callbacks_.user = this;
        // The user pointer lets static callbacks reach this object; the flag set here is never
        // cleared.
        callbacks_.peerRestarted = [](void* user) { static_cast<VxspChipEngine*>(user)->peerRestarted_ = true; };
        vxsp_set_callbacks(&context_, &callbacks_);
        for (auto& d : descriptors_)
            vxsp_add_descriptor(&context_, &d);
        settings_ = vxspDefaultSettings();
        settings_.useCrc = useCrc ? 1 : 0;
        vxsp_set_settings(&context_, &settings_);
        for (uint8_t ch = 0; ch < kVxspChannels; ++ch) {
            vxsp_open_channel(&context_, &channels_[ch], ch, ch != 7, false);
            for (int i = 0; i < 2; ++i) {
                // Each Receive lives on the heap and is freed only by received, when the engine
                // reports it cancelled.
                auto* r = new Receive;
                vxsp_request_init(r, r->buffer, kReceiveBuffer, received, nullptr);
                r->engine = this;
                vxsp_post_receive(&channels_[ch], r);
            }
        }
    }
    ~VxspChipEngine() override { vxsp_destroy(&context_); }

    uint32_t run(uint32_t now) override { return vxsp_run(&context_, now); }
    bool linkUp() const override { return vxsp_link_up(&context_); }
    bool peerRestarted() const override { return peerRestarted_; }
    // Alternates between taking ready output and running the engine, which may make more, until
    // max bytes are taken or nothing is ready.
    uint32_t takeOutput(uint8_t* out, uint32_t max, uint32_t now) override {
        uint32_t taken = 0;
        while (taken < max) {
            const uint32_t n = std::min(vxsp_output_count(&context_), max - taken);
            if (!n)
                break;
            vxsp_take_output(&context_, out + taken, n);
            taken += n;
            vxsp_run(&context_, now);
        }
        return taken;
    }
    uint32_t inputSpace() const override { return vxsp_input_space(&context_); }
    // Runs the engine at the caller's time right after handing it the input.
    void giveInput(const uint8_t* bytes, uint32_t count, uint32_t now) override {
        vxsp_give_input(&context_, bytes, count);
        vxsp_run(&context_, now);
    }
    // Hands over what received collected. Vendor commands on channel 5 are unwrapped through the
    // tunnel, and their inner channel (masked to 0 to 63) is marked so replies go back the same
    // way. A command that the tunnel turns into nothing is dropped, and all other units pass as
    // they came.
    std::vector<ChipUnit> takeUnits() override {
        std::vector<ChipUnit> units;
        for (ChipUnit& unit : inbox_) {
            const auto* bytes = unit.bytes.data();
            const auto length = static_cast<uint32_t>(unit.bytes.size());
            if (unit.channel != 5 || !HciTunnel::isVendorCommand(bytes, length)) {
                units.push_back(std::move(unit));
                continue;
            }
            if (auto inner = tunnel_.take(bytes, length)) {
                tunnelled_[inner->channel & 0x3F] = true;
                units.push_back(std::move(*inner));
            }
        }
        inbox_.clear();
        return units;
    }
    // Replies on a channel the host has tunnelled become vendor events on channel 5; the mark is
    // never cleared.
    void send(int channel, std::vector<uint8_t> bytes) override {
        if (channel >= 0 && channel < 64 && tunnelled_[channel]) {
            for (auto& event : HciTunnel::events(channel, bytes))
                sendNative(5, std::move(event));
            return;
        }
        sendNative(channel, std::move(bytes));
    }

private:
    // Out-of-range channels are dropped. The request stays on the heap until sent frees it.
    // backlog_ counts sends in flight, and a send the engine refuses is freed here without being
    // counted.
    void sendNative(int channel, std::vector<uint8_t> bytes) {
        if (channel < 0 || channel >= kVxspChannels)
            return;
        auto* s = new Send;
        s->bytes = std::move(bytes);
        s->engine = this;
        vxsp_request_init(s, s->bytes.data(), static_cast<uint16_t>(s->bytes.size()), sent, nullptr);
        if (!vxsp_send(&channels_[channel], s))
            delete s;
        else
            ++backlog_;
    }
    size_t backlog() const override { return backlog_; }

    struct Receive : VXSPRequest {
        VxspChipEngine* engine;
        uint8_t buffer[kReceiveBuffer];
    };
    struct Send : VXSPRequest {
        std::vector<uint8_t> bytes;
        VxspChipEngine* engine;
    };
    // Copies the message out, then resets the same request and posts it again on its channel, so
    // each channel keeps its receives posted.
    static void received(VXSPRequest* request, uint32_t status, void*) {
        auto* r = static_cast<Receive*>(request);
        if (status == kVxspCancelled) {
            delete r;
            return;
        }
        VxspChipEngine* e = r->engine;
        e->inbox_.push_back({r->channel, std::vector<uint8_t>(r->buffer, r->buffer + r->length)});
        vxsp_request_reset(r, r->buffer, kReceiveBuffer);
        vxsp_post_receive(&e->channels_[r->channel], r);
    }
    // Whatever its status, a finished send leaves the backlog and is freed.
    static void sent(VXSPRequest* request, uint32_t, void*) {
        auto* s = static_cast<Send*>(request);
        --s->engine->backlog_;
        delete s;
    }

    VXSPContext context_;
    VXSPDescriptor descriptors_[10];
    VXSPCallbacks callbacks_;
    VXSPLinkSettings settings_;
    VXSPChannel channels_[kVxspChannels];
    std::vector<ChipUnit> inbox_;
    HciTunnel tunnel_;
    bool tunnelled_[64] = {};  // channels the host sends through the tunnel
    bool peerRestarted_ = false;
    size_t backlog_ = 0;
};

}  // namespace

// useCrc sets the link's CRC setting.
std::unique_ptr<ChipLinkEngine> makeVxspChipEngine(bool useCrc) { return std::make_unique<VxspChipEngine>(useCrc); }

}  // namespace sim
