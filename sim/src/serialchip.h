// The chip's end of the HCI links (H4, H4DS, H5): a host link engine driven
// without a port, with the HCI vendor tunnel that carries the other channels.
#pragma once

#include "hcitunnel.h"
#include "sim/chiplink.h"

#include "hostlink/serialstack.h"

#include <deque>

namespace sim {

class SerialChipEngine : public ChipLinkEngine {
public:
    uint32_t run(uint32_t now) override;
    uint32_t takeOutput(uint8_t* out, uint32_t max, uint32_t now) override;
    uint32_t inputSpace() const override { return 1024; }
    void giveInput(const uint8_t* bytes, uint32_t count, uint32_t now) override;
    std::vector<ChipUnit> takeUnits() override;
    // Units of channels 5, 6 and 7 go as they are; others in vendor events.
    void send(int channel, std::vector<uint8_t> bytes) override;

protected:
    explicit SerialChipEngine(hostlink::SerialLinkEngine& engine) : engine_(engine) {}
    // Sends an HCI event, ACL or SCO packet.
    virtual void sendHci(int channel, std::vector<uint8_t> bytes) = 0;
    // A packet arrived (channel 5 for commands): vendor commands are
    // reassembled into the units of their channels.
    void hciReceived(int channel, const uint8_t* bytes, uint32_t length);

private:
    hostlink::SerialLinkEngine& engine_;
    bool begun_ = false;
    std::deque<uint8_t> pending_;
    std::vector<ChipUnit> inbox_;
    HciTunnel tunnel_;
};

}  // namespace sim
