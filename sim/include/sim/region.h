// A hardware block of the simulated chip as seen from SPI: a set of word
// addresses with read and write handlers.
//
// Each block of the chip (identity registers, Vek control, paged windows,
// ...) is one Region; the chip's AddressMap routes every word access to the
// block that claims the address, or to plain RAM.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class Region {
public:
    virtual ~Region() = default;
    virtual uint16_t read(uint16_t address) = 0;
    virtual void write(uint16_t address, uint16_t value) = 0;
};

// The 64K-word SPI address space: plain RAM everywhere, except the words
// that regions claim.
class AddressMap {
public:
    AddressMap();

    // The region answers for `count` words from `first`.  A later claim of an
    // address replaces an earlier one.
    void claim(uint16_t first, uint32_t count, Region* region);
    void clearClaims();

    uint16_t read(uint16_t address) {
        const uint8_t owner = owners_[address];
        return owner == 0 ? ram_[address] : regions_[owner]->read(address);
    }
    void write(uint16_t address, uint16_t value) {
        const uint8_t owner = owners_[address];
        if (owner == 0)
            ram_[address] = value;
        else
            regions_[owner]->write(address, value);
    }

    // The region that answers for the address, null for RAM.
    Region* owner(uint16_t address) const { return regions_[owners_[address]]; }

    // The RAM behind every unclaimed word (also what registers fall back to).
    uint16_t& ram(uint16_t address) { return ram_[address]; }
    void clearRam();

private:
    std::vector<uint16_t> ram_;
    std::vector<uint8_t> owners_;  // 0: RAM, else an index into regions_
    std::vector<Region*> regions_;  // [0] unused
};

}  // namespace sim
