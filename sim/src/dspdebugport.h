// The DSP core's debug port as the host sees it over SPI: 16-bit registers
// at the addresses of the core's generation (VX3, VX5, VX7), through which a
// debugger without the firmware's help resets, runs, stops and steps the
// core, sets its breakpoints and reaches its registers and memories.
//
//   VX3  register, program-memory and data-memory access through address
//        and data registers of their own, and a 4096-word window at
//        0xE000-0xEFFF onto either memory, paged by 0xFF32;
//   VX5, VX7  one access command register with an address (or register
//        index) and a read and a write data pair.
//
// Writing an address (or index) register performs a write whose data was
// written before it (VX3), or latches the word to be read; a VX5 and VX7
// write happens as its data words arrive, low word first.  The run bit of
// the debug control register reads as the core's running state, so a core
// that stopped by itself reads as stopped.
#pragma once

#include "sim/dspcore.h"
#include "sim/region.h"

#include <array>
#include <cstdint>

namespace sim {

class DspDebugPort final : public Region {
public:
    explicit DspDebugPort(DspCore& core) : core_(core) {}

    // Claims the generation's registers (and VX3's window) in the map; the
    // window's words outside an active page reach what owned them before.
    void claim(AddressMap& map);

    uint16_t read(uint16_t address) override;
    void write(uint16_t address, uint16_t value) override;

    // Addresses common to every generation.
    static constexpr uint16_t kAccessControl = 0xFF90;
    static constexpr uint16_t kControl = 0xFF2B;
    static constexpr uint16_t kEnable = 0xFF34;
    static constexpr uint16_t kConfiguration = 0xFF33;

private:
    struct Bits;  // the debug control register's bits of a generation
    // Where the registers a generation places apart stand, and which access
    // protocol the port speaks.
    struct Layout {
        uint16_t status, dataBreakpoint, breakpoint;
        unsigned breakpointStep;  // words between one slot's register and the next
        bool vx3;
    };
    static const Bits& bits(const Layout& layout);
    const Layout& generationLayout() const;
    bool isVx3() const { return core_.generation() == DspCore::Generation::Vx3; }
    // A chip whose version register names no DSP generation (the default
    // profile's 0x1100, for one) keeps a VX5 port in the 0xFExx block, as
    // a debugger finds it there.
    bool onOtherChip() const;
    // The other chips' VX5 block, and where one of its words stands in the
    // VX5 port (the status and breakpoint words stay where they are).
    static const Layout& otherLayout();
    static uint16_t vx5AddressOf(uint16_t address);
    uint16_t readAt(uint16_t address, const Layout& layout);
    void writeAt(uint16_t address, uint16_t value, const Layout& layout);

    void writeControl(uint16_t value, const Layout& layout);
    uint16_t readControl(const Layout& layout) const;
    // VX3's window: the memory word behind an SPI address, false when no
    // page is selected.
    bool windowWord(uint16_t address, bool& programMemory, uint16_t& dspAddress, bool& high) const;
    uint16_t readVx3(uint16_t address);
    void writeVx3(uint16_t address, uint16_t value);
    uint16_t readAccess(uint16_t address);
    void writeAccess(uint16_t address, uint16_t value);
    // The access command's word at the access address.
    uint32_t fetch() const;

    DspCore& core_;
    AddressMap* map_ = nullptr;
    Region* windowOwner_ = nullptr;  // what answered 0xE000 before (null: RAM)
    // What answered each word of the 0xFExx block before (null: RAM), for
    // a chip of a known generation.
    std::array<Region*, 0x40> otherOwners_{};
    uint16_t control_ = 0;
    uint16_t enable_ = 0;
    uint16_t configuration_ = 0;
    uint16_t accessControl_ = 0;
    uint16_t secondControl_ = 0;  // VX3
    uint16_t dataBreakpoint_ = 0;
    std::array<uint16_t, 4> breakpoints_{};
    // VX3: address and data latches of register, program and data access.
    struct Latch {
        uint16_t address = 0;
        uint16_t writeLow = 0, writeHigh = 0;
        bool pending = false;  // write data arrived since the last address
        uint32_t read = 0;
    };
    Latch register_, program_, data_;
    uint16_t page_ = 0;
    // VX5 and VX7: the access command, its address and its data.
    uint16_t command_ = 0;
    uint16_t accessAddress_ = 0;
    uint32_t accessRead_ = 0;
    uint16_t accessLow_ = 0, accessHigh_ = 0;
};

}  // namespace sim
