// The chip's end of H5.  The host sends CONFIG with its configuration byte
// (three bytes) and takes a three-byte message only as CONFIG RESPONSE, so
// the chip does not mirror the host's state machine: it announces itself with
// SYNC, answers SYNC with SYNC RESPONSE and CONFIG with a CONFIG RESPONSE
// carrying what it accepts of the host's offer, and, once the link is
// active, sleeps when the host sends SLEEP until a WAKEUP comes.
#include "serialchip.h"

#include "hostlink/h5.h"

namespace sim {
namespace {

using namespace hostlink;
using namespace hostlink::h5;

class H5ChipSide : public H5Engine {
public:
    H5ChipSide(CallBackInterface* callBacks, bool useCrc) : H5Engine(callBacks, 250, 4), useCrc_(useCrc) {
        syncTimer_.bind(this, &H5ChipSide::syncTick);
        syncTimer_.setPeriod(250);
        addTimer(syncTimer_);
    }

    void begin(uint32_t now) override {
        setNow(now);
        pending_[kSync] = true;
        syncTimer_.start(now);
    }
    bool active() const { return state_ == 2; }
    bool restarted() const { return restarted_; }
    bool asleep() const { return asleep_; }

protected:
    uint8_t packetType(int32_t channel) const override {
        switch (channel) {
        case 1: return kTypeLinkControl;
        case 5: return kTypeEvent;
        case 6: return kTypeAcl;
        case 7: return kTypeSco;
        default: return static_cast<uint8_t>(channel & 0x0F);
        }
    }
    int32_t codeForType(uint8_t type) const override {
        static const int32_t codes[16] = {0, 5, 6, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1};
        return codes[type & 0x0F];
    }
    bool nextLinkControl(std::vector<uint8_t>& message) override {
        for (Message m : {kSync, kSyncResponse, kConfigResponse, kWoken}) {
            if (!pending_[m])
                continue;
            pending_[m] = false;
            message.assign(kMessageBytes[m], kMessageBytes[m] + 2);
            if (m == kConfigResponse)
                message.push_back(configuration_);
            return true;
        }
        return false;
    }
    void linkControlReceived(const uint8_t* bytes, uint32_t length) override {
        if (length < 2)
            return;
        const bool config = bytes[0] == kMessageBytes[kConfig][0] && bytes[1] == kMessageBytes[kConfig][1] &&
                            length <= 3;
        if (config) {
            const uint8_t offer = length == 3 ? bytes[2] : configurationByte(true, false, 4);
            const bool crc = (offer & 0x10) && useCrc_;
            const uint32_t window = (offer & 7) ? (offer & 7) : 1;
            configuration_ = configurationByte(crc, false, window);
            setConfiguration(crc, window);
            pending_[kConfigResponse] = true;
            if (state_ != 2) {
                // A new link starts clean, whatever a host before this one
                // left: awake, the window empty, the sequences at 0.
                state_ = 2;
                syncTimer_.stop();
                asleep_ = false;
                resetSequences();
                setActive(true);
            }
            return;
        }
        switch (recognise(bytes, length)) {
        case kSync:
            if (state_ == 2)
                restarted_ = true;  // the host started again
            else
                pending_[kSyncResponse] = true;
            break;
        case kSyncResponse:
            if (state_ == 0) {
                state_ = 1;
                syncTimer_.stop();
            }
            break;
        // Sleep belongs to an active link; before, SLEEP and WAKEUP mean nothing.
        case kWakeup:
            if (state_ == 2) {
                asleep_ = false;
                pending_[kWoken] = true;
            }
            break;
        case kSleep: asleep_ = state_ == 2; break;
        default: break;
        }
    }
    bool maySend() override { return !asleep_; }
    void linkFailed() override { restarted_ = true; }

private:
    void syncTick() {
        if (state_ == 0) {
            pending_[kSync] = true;
            syncTimer_.start(now());
        }
    }

    PassiveTimer syncTimer_;
    bool useCrc_;
    int state_ = 0;
    bool pending_[8] = {};
    uint8_t configuration_ = 0;
    bool restarted_ = false;
    bool asleep_ = false;
};

class H5ChipEngine : public SerialChipEngine, private H5Engine::CallBackInterface {
public:
    explicit H5ChipEngine(bool useCrc) : SerialChipEngine(side_), side_(this, useCrc) {}
    bool linkUp() const override { return side_.active(); }
    bool peerRestarted() const override { return side_.restarted(); }
    size_t backlog() const override { return side_.backlog(); }
    std::string takeNote() override {
        if (side_.asleep() == noted_)
            return {};
        noted_ = side_.asleep();
        return noted_ ? "asleep" : "awake";
    }

protected:
    void sendHci(int channel, std::vector<uint8_t> bytes) override {
        side_.queue(PDU(channel, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

private:
    void receivedACL(const PDU& u) override { hciReceived(6, u.data(), u.size()); }
    void receivedSCO(const PDU& u) override { hciReceived(7, u.data(), u.size()); }
    void receivedHCI(const PDU& u) override { hciReceived(5, u.data(), u.size()); }
    void receivedOther(const PDU&) override {}
    void report(uint32_t) override {}

    H5ChipSide side_;
    bool noted_ = false;
};

}  // namespace

std::unique_ptr<ChipLinkEngine> makeH5ChipEngine(bool useCrc) { return std::make_unique<H5ChipEngine>(useCrc); }

}  // namespace sim
