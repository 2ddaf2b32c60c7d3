// The chip's end of the HCI vendor tunnel: the host sends the units of
// channels other than 5, 6 and 7 in vendor commands (opcode 0xFC00, length,
// a descriptor byte: channel in bits 0 to 5, 0x40 first fragment, 0x80 last,
// then the fragment), and the chip answers in vendor events (code 0xFF).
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

    // A packet from the host on channel 5, 6 or 7: the unit it completes, if
    // any (a vendor command's fragment joins its channel's unit; any other
    // packet is a unit of its own).
    std::optional<ChipUnit> received(int channel, const uint8_t* bytes, uint32_t length);
    // The HCI packets (channel 5, 6 or 7 and bytes) that carry a unit.
    static std::vector<ChipUnit> packets(int channel, const std::vector<uint8_t>& bytes);

private:
    std::vector<uint8_t> reassembly_[64];
    bool open_[64] = {};
};

}  // namespace sim
