/*
 * AddressMap holds 64K bytes of RAM and, for each address, a one-byte index into regions_, where
 * index 0 (nullptr) marks an unclaimed address.
 */
#include "sim/region.h"

#include <algorithm>

namespace sim {

AddressMap::AddressMap() : ram_(0x10000, 0), owners_(0x10000, 0), regions_(1, nullptr) {}

void AddressMap::claim(uint16_t first, uint32_t count, Region* region) {
    // A region gets its index on first claim and reuses it later; a later claim overwrites owners,
    // and addresses past 0xFFFF are dropped.
    auto found = std::find(regions_.begin() + 1, regions_.end(), region);
    size_t index = static_cast<size_t>(found - regions_.begin());
    if (found == regions_.end()) {
        regions_.push_back(region);
        index = regions_.size() - 1;
    }
    for (uint32_t i = 0; i < count && first + i <= 0xFFFF; ++i)
        owners_[first + i] = static_cast<uint8_t>(index);
}

void AddressMap::clearClaims() {
    std::fill(owners_.begin(), owners_.end(), 0);
    regions_.assign(1, nullptr);
}

void AddressMap::clearRam() { std::fill(ram_.begin(), ram_.end(), 0); }

}  // namespace sim
