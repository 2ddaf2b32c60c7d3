// The chip's end of H4DS: the same machines as the host's end (both ends
// establish the link, offer sleep after 50 ms without activity and wake each
// other), taking commands, ACL and SCO and sending events, ACL and SCO.  It
// is a sleepy peer: once both ends agreed, it sleeps until a wake-up message
// comes, and sends nothing meanwhile.
#include "serialchip.h"

#include "hostlink/h4ds.h"

namespace sim {
namespace {

using namespace hostlink;

class H4dsChipEngine : public SerialChipEngine, private H4DSEngine::CallBackInterface {
public:
    explicit H4dsChipEngine(uint32_t baud)
        : SerialChipEngine(side_), side_(static_cast<H4DSEngine::CallBackInterface*>(this), baud, 10, true) {}

    bool linkUp() const override { return side_.establishment() == 2; }
    bool peerRestarted() const override { return side_.establishment() == 3; }
    std::string takeNote() override {
        const bool asleep = side_.sleepState() == hostlink::h4ds::SleepState::Asleep;
        if (asleep == asleepNoted_)
            return {};
        asleepNoted_ = asleep;
        return asleep ? "asleep" : "awake";
    }
    const H4DSEngine& side() const { return side_; }

protected:
    void sendHci(int channel, std::vector<uint8_t> bytes) override {
        const uint8_t indicator = channel == 5 ? kH4Event : channel == 6 ? kH4Acl : kH4Sco;
        side_.queue(PDU(channel, bytes.data(), static_cast<uint32_t>(bytes.size())), indicator);
    }

private:
    void sent(bool) override {}
    void received(const PDU& unit) override { hciReceived(unit.channel(), unit.data(), unit.size()); }
    void report(uint32_t) override {}

    H4DSEngine side_;
    bool asleepNoted_ = false;
};

}  // namespace

std::unique_ptr<ChipLinkEngine> makeH4dsChipEngine(uint32_t baud) { return std::make_unique<H4dsChipEngine>(baud); }

}  // namespace sim
