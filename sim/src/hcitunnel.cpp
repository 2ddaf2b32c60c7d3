/*
 * Packs and unpacks the tunnel's units. take rebuilds a unit from vendor command fragments and
 * keeps a buffer and an open flag per channel between calls. events cuts a unit into vendor
 * events.
 */
#include "hcitunnel.h"

#include <algorithm>

namespace sim {

bool HciTunnel::isVendorCommand(const uint8_t* bytes, uint32_t length) {
    // Byte 2 is the command's parameter length, so it must count every byte after the three-byte
    // header, e.g. 7 for a 10-byte command.
    return length >= 4 && bytes[0] == (kVendorOpcode & 0xFF) && bytes[1] == (kVendorOpcode >> 8) &&
           bytes[2] == length - 3;
}

std::optional<ChipUnit> HciTunnel::take(const uint8_t* bytes, uint32_t length) {
    // Byte 3 is read without a length check, so callers pass only fragments that isVendorCommand
    // accepted. A first fragment drops any partly gathered unit of its channel.
    const uint8_t descriptor = bytes[3];
    const int channel = descriptor & 0x3F;
    std::vector<uint8_t>& buffer = reassembly_[channel];
    if (descriptor & 0x40) {
        buffer.clear();
        open_[channel] = true;
    } else if (!open_[channel]) {
        return std::nullopt;  // its first fragment was lost
    }
    buffer.insert(buffer.end(), bytes + 4, bytes + length);
    if (!(descriptor & 0x80))
        return std::nullopt;
    ChipUnit unit{channel, std::move(buffer)};
    buffer.clear();
    open_[channel] = false;
    return unit;
}

std::vector<std::vector<uint8_t>> HciTunnel::events(int channel, const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> events;
    size_t position = 0;
    // A do-while, so an empty unit still yields one event flagged first and last. 300 bytes give
    // fragments of 254 and 46, with length bytes 255 and 47.
    do {
        const size_t fragment = std::min<size_t>(bytes.size() - position, kMaxFragment);
        uint8_t descriptor = static_cast<uint8_t>(channel & 0x3F);
        if (position == 0)
            descriptor |= 0x40;
        if (position + fragment == bytes.size())
            descriptor |= 0x80;
        std::vector<uint8_t> event{kVendorEvent, static_cast<uint8_t>(fragment + 1), descriptor};
        event.insert(event.end(), bytes.begin() + static_cast<long>(position),
                     bytes.begin() + static_cast<long>(position + fragment));
        events.push_back(std::move(event));
        position += fragment;
    } while (position < bytes.size());
    return events;
}

}  // namespace sim
