#include "hcitunnel.h"

#include <algorithm>

namespace sim {

std::optional<ChipUnit> HciTunnel::received(int channel, const uint8_t* bytes, uint32_t length) {
    const bool vendor = channel == 5 && length >= 4 && bytes[0] == (kVendorOpcode & 0xFF) &&
                        bytes[1] == (kVendorOpcode >> 8) && bytes[2] == length - 3;
    if (!vendor)
        return ChipUnit{channel, std::vector<uint8_t>(bytes, bytes + length)};
    const uint8_t descriptor = bytes[3];
    const int unitChannel = descriptor & 0x3F;
    std::vector<uint8_t>& buffer = reassembly_[unitChannel];
    if (descriptor & 0x40) {
        buffer.clear();
        open_[unitChannel] = true;
    } else if (!open_[unitChannel]) {
        return std::nullopt;  // its first fragment was lost
    }
    buffer.insert(buffer.end(), bytes + 4, bytes + length);
    if (!(descriptor & 0x80))
        return std::nullopt;
    ChipUnit unit{unitChannel, std::move(buffer)};
    buffer.clear();
    open_[unitChannel] = false;
    return unit;
}

std::vector<ChipUnit> HciTunnel::packets(int channel, const std::vector<uint8_t>& bytes) {
    if (channel >= 5 && channel <= 7)
        return {ChipUnit{channel, bytes}};
    std::vector<ChipUnit> out;
    size_t position = 0;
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
        out.push_back({5, std::move(event)});
        position += fragment;
    } while (position < bytes.size());
    return out;
}

}  // namespace sim
