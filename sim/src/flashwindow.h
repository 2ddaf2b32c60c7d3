// How the host reads a chip's flash without the boot program.
//
// Veltrix: the flash window 0x8000-0x8FFF shows one 4,096-word bank of the
// flash, picked by the bank register 0x73 (bit 7 of the bank is the bank set
// that chips with bit 14 in their version use; the flash here answers both
// the same).
//
// Aerion: window 1 (0x2000-0x3FFF) pages below the boot program's code page
// 0x200 show the flash (program space word page * 2048 + offset); other
// pages reach the processor memories as before.
#pragma once

#include "blocks.h"
#include "norflash.h"
#include "sim/region.h"

namespace sim {

class VeltrixFlashWindow final : public Region {
public:
    static constexpr uint16_t kBankRegister = 0x0073;
    static constexpr uint16_t kWindow = 0x8000;
    static constexpr uint16_t kWindowSize = 0x1000;

    explicit VeltrixFlashWindow(const NorFlash& flash) : flash_(flash) {}
    uint16_t read(uint16_t address) override {
        if (address == kBankRegister)
            return bank_;
        return flash_.read(uint32_t(bank_ & 0x7F) * kWindowSize + (address - kWindow));
    }
    void write(uint16_t address, uint16_t value) override {
        if (address == kBankRegister)
            bank_ = value;
    }

private:
    const NorFlash& flash_;
    uint16_t bank_ = 0;
};

class AerionFlashWindow final : public Region {
public:
    static constexpr uint16_t kFirstStubPage = 0x200;

    AerionFlashWindow(const NorFlash& flash, const ProcessorControl& control, PagedWindows& memory)
        : flash_(flash), control_(control), memory_(memory) {}
    uint16_t read(uint16_t address) override {
        const uint16_t page = control_.window1Page();
        if (page < kFirstStubPage)
            return flash_.read(uint32_t(page) * 2048 + (address - PagedWindows::kWindow1));
        return memory_.read(address);
    }
    // The flash is not written through the window.
    void write(uint16_t address, uint16_t value) override {
        if (control_.window1Page() >= kFirstStubPage)
            memory_.write(address, value);
    }

private:
    const NorFlash& flash_;
    const ProcessorControl& control_;
    PagedWindows& memory_;
};

}  // namespace sim
