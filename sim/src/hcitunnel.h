// The chip's end of the HCI vendor tunnel: units of the channels an HCI link
// cannot carry travel inside vendor commands (opcode 0xFC00) to the chip and
// inside vendor events (code 0xFF) back, in fragments of at most 254 bytes,
// each led by a descriptor byte (the channel in bits 0 to 5, 0x40 on the
// first fragment, 0x80 on the last).  The H4, H4DS and H5 ends use it for
// every other channel; the VXSP end for a host that tunnels.
#pragma once

#include "sim/chiplink.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class HciTunnel {
public:
    static constexpr uint16_t kVendorOpcode = 0xFC00;
    static constexpr uint8_t kVendorEvent = 0xFF;
    static constexpr uint32_t kMaxFragment = 254;

    // Whether an HCI command is a vendor command fragment.
    static bool isVendorCommand(const uint8_t* bytes, uint32_t length);
    // Takes a vendor command fragment; the unit it completes, if any.
    std::optional<ChipUnit> take(const uint8_t* bytes, uint32_t length);
    // The vendor events that carry a unit of a channel.
    static std::vector<std::vector<uint8_t>> events(int channel, const std::vector<uint8_t>& bytes);

private:
    std::vector<uint8_t> reassembly_[64];
    bool open_[64] = {};
};

}  // namespace sim
