// The hardware blocks of the simulated chip, one class each.  The chip
// (chip.cpp) creates the blocks its profile has and wires them into its
// address map.
#pragma once

#include "sim/profile.h"
#include "sim/region.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace sim {

// The chip version register 0xFF9A and the identity register 0xFE81.
// Read-only: writes are dropped, as on the chip.
class IdentityRegisters final : public Region {
public:
    IdentityRegisters(uint16_t version, uint16_t identity) : version_(version), identity_(identity) {}
    uint16_t read(uint16_t address) override { return address == kVersionRegister ? version_ : identity_; }
    void write(uint16_t, uint16_t) override {}
    void setVersion(uint16_t version) { version_ = version; }

private:
    uint16_t version_;
    uint16_t identity_;
};

// Run control of a first-generation Veltrix chip: the processor-control
// register 0x6A (2 stops the Vek processor, 3 steps it and leaves it
// stopped, 0 and 1 let it run) and the reset-status register 0xFF91, which
// after a write reads 1 for two reads and 0 from then on.  Both read back
// what was last written, so verified writes succeed.
class FirstGenerationVekControl final : public Region {
public:
    static constexpr uint16_t kControl = 0x006A;
    static constexpr uint16_t kResetStatus = 0xFF91;

    uint16_t read(uint16_t address) override;
    void write(uint16_t address, uint16_t value) override;
    bool stopped() const { return stopped_; }
    void reset();  // power-on and warm reset: running
    unsigned resets() const { return resets_; }

private:
    uint16_t control_ = 0;
    bool stopped_ = false;
    unsigned resetReads_ = 0;
    unsigned resets_ = 0;
};

// Processor control of next-generation Veltrix and Aerion chips: up to four
// processors behind the select register, each with its control value;
// a run-state register for the selected processor; a reset register whose
// reset value restarts every processor (running, processor 0 selected) and
// a reset-done register that then reads non-zero for two reads.
class ProcessorControl final : public Region {
public:
    explicit ProcessorControl(const ControlRegisters& registers) : registers_(registers) {}

    uint16_t read(uint16_t address) override;
    void write(uint16_t address, uint16_t value) override;

    const ControlRegisters& registers() const { return registers_; }
    uint16_t selected() const { return select_; }
    bool stopped(unsigned processor) const { return stopped_[processor & 3]; }
    uint16_t window1Page() const { return window1Page_; }
    uint16_t window2Page() const { return window2Page_; }
    void reset();
    unsigned resets() const { return resets_; }

private:
    ControlRegisters registers_;
    std::array<uint16_t, 4> control_{};
    std::array<bool, 4> stopped_{};
    uint16_t select_ = 0;
    uint16_t window1Page_ = 0;
    uint16_t window2Page_ = 0;
    uint16_t resetRegister_ = 0;
    uint16_t preReset_ = 0;
    unsigned doneReads_ = 0;
    unsigned resets_ = 0;
};

// The memories an Aerion chip shows through its windows: window 1
// (0x2000-0x3FFF) and window 2 (0x4000-0x5FFF) show 2048-word pages picked
// by their page registers, so SPI address base + offset reaches word
// page * 2048 + offset of the memory behind; window 1 reaches the memory of
// the selected processor.  The data window (0x8000-0xEFFF) shows the data
// memory of the selected processor.
class PagedWindows final : public Region {
public:
    static constexpr uint16_t kWindow1 = 0x2000;
    static constexpr uint16_t kWindow2 = 0x4000;
    static constexpr uint16_t kWindowSize = 0x2000;
    static constexpr uint16_t kDataWindow = 0x8000;
    static constexpr uint16_t kDataWindowEnd = 0xF000;

    explicit PagedWindows(const ProcessorControl& control) : control_(control) {}
    uint16_t read(uint16_t address) override { return cell(address); }
    void write(uint16_t address, uint16_t value) override { cell(address) = value; }

private:
    uint16_t& cell(uint16_t address);
    const ProcessorControl& control_;
    // Sparse backing store in 2048-word pages, keyed by memory and page.
    std::unordered_map<uint64_t, std::array<uint16_t, 2048>> pages_;
};

}  // namespace sim
