/*
 * Models the DSP debug port as 16-bit registers claimed in an AddressMap and routes each host
 * access by the core's generation. claim must run first, because it stores the map and records the
 * earlier owners of the 0xFExx block and of VX3's window; accesses that the port does not serve go
 * back to those owners. read and write send 0xFExx addresses either to those owners or, when
 * onOtherChip finds an unlisted chip code, through vx5AddressOf to the VX5 registers under
 * otherLayout. All other addresses go through readAt or writeAt with the generation's layout. From
 * there, the shared control, enable, status and breakpoint words are handled directly, and the
 * rest goes to the VX3 latch-and-window path or the VX5/VX7 access-command path, both of which
 * drive DspCore.
 */
#include "dspdebugport.h"

namespace sim {

namespace {

// VX3's own registers.
namespace vx3 {
constexpr uint16_t kStatus = 0xFF18;
constexpr uint16_t kDataBreakpoint = 0xFF1A;
constexpr uint16_t kBreakpoint = 0xFF1B;
constexpr uint16_t kDataReadHigh = 0xFF1C, kDataReadLow = 0xFF1D;
constexpr uint16_t kDataWriteHigh = 0xFF1E, kDataWriteLow = 0xFF1F, kDataAddress = 0xFF20;
constexpr uint16_t kProgramReadHigh = 0xFF21, kProgramReadLow = 0xFF22;
constexpr uint16_t kProgramWriteHigh = 0xFF23, kProgramWriteLow = 0xFF24, kProgramAddress = 0xFF25;
constexpr uint16_t kRegisterReadHigh = 0xFF26, kRegisterReadLow = 0xFF27;
constexpr uint16_t kRegisterWriteHigh = 0xFF28, kRegisterWriteLow = 0xFF29, kRegisterSelect = 0xFF2A;
constexpr uint16_t kPage = 0xFF32;
constexpr uint16_t kSecondControl = 0xFF7E;
// windowWord maps each word of 0xE000-0xEFFF to a DSP memory word through page_.
constexpr uint16_t kWindow = 0xE000, kWindowSize = 0x1000;
}  // namespace vx3

// The access registers of VX5 and VX7.
namespace access {
constexpr uint16_t kReadHigh = 0xFF20, kReadLow = 0xFF21, kCommand = 0xFF22;
constexpr uint16_t kWriteHigh = 0xFF23, kWriteLow = 0xFF24, kAddress = 0xFF25;
// These are the values written to kCommand. fetch serves the read commands and writeAccess the
// three write commands; any other value reads as 0 and writes nothing.
enum Command : uint16_t {
    ReadRegister = 0,
    ReadProgram = 1,
    ReadData = 2,
    ReadProgramIncrement = 5,
    ReadDataIncrement = 6,
    WriteRegister = 8,
    WriteProgram = 9,
    WriteData = 10,
};
}  // namespace access

// The VX5 port of a chip of another kind, in the 0xFExx block: each access
// and control word with its VX5 address; the status and breakpoint words
// stand apart (otherLayout).
namespace other {
// kFirst and kLast bound the range that read and write test; the 57 words between them are indexed
// into otherOwners_.
constexpr uint16_t kFirst = 0xFE30;
constexpr uint16_t kStatus = 0xFE30, kDataBreakpoint = 0xFE34, kBreakpoint = 0xFE36;  // four, two words apart
// Turns a 0xFExx word into the VX5 address that readAt and writeAt recognise.
constexpr struct {
    uint16_t address, vx5;
} kAliases[] = {
    {0xFE40, access::kReadHigh},      {0xFE42, access::kReadLow},
    {0xFE44, access::kCommand},       {0xFE46, access::kWriteHigh},
    {0xFE48, access::kWriteLow},      {0xFE4A, access::kAddress},
    {0xFE56, DspDebugPort::kControl}, {0xFE66, DspDebugPort::kConfiguration},
    {0xFE68, DspDebugPort::kEnable},
};
constexpr uint16_t kLast = 0xFE68;
}  // namespace other

// The chip classes whose version register names a DSP generation.
bool namesAGeneration(uint16_t chipCode) { return chipCode == 5 || chipCode == 16 || chipCode == 18 || chipCode == 24; }

}  // namespace

// Holds one generation's masks for the debug control word. A zero mask, such as VX3's breakpoint
// slots 1-3, always passes false to the core.
struct DspDebugPort::Bits {
    uint16_t run, step;
    uint16_t breakpoint[4];  // enables, one per slot
    uint16_t dataWrite, dataRead, debug, wake, interrupt;
};

const DspDebugPort::Bits& DspDebugPort::bits(const Layout& layout) {
    // VX3 has only one breakpoint enable bit, so each later bit sits lower than on VX5: wake is
    // 0x040 here but 0x200 on VX5.
    static constexpr Bits kVx3{0x001, 0x002, {0x004, 0, 0, 0}, 0x008, 0x010, 0x020, 0x040, 0x080};
    static constexpr Bits kVx5{0x001, 0x002, {0x004, 0x008, 0x010, 0x020}, 0x040, 0x080, 0x100, 0x200, 0x400};
    // The choice rests on the layout's vx3 flag alone, so otherLayout always gets the VX5 bits.
    return layout.vx3 ? kVx3 : kVx5;
}

namespace {
constexpr uint16_t kVx7Status = 0xFAE0, kVx7DataBreakpoint = 0xFB8E, kVx7Breakpoint = 0xFAED;
}  // namespace

const DspDebugPort::Layout& DspDebugPort::generationLayout() const {
    // VX3 and VX5 share addresses and differ only in the vx3 flag, which picks the control bits
    // and the access protocol. Every generation layout has consecutive breakpoint registers (step
    // 1).
    static constexpr Layout kVx3{vx3::kStatus, vx3::kDataBreakpoint, vx3::kBreakpoint, 1, true};
    static constexpr Layout kVx5{vx3::kStatus, vx3::kDataBreakpoint, vx3::kBreakpoint, 1, false};
    static constexpr Layout kVx7{kVx7Status, kVx7DataBreakpoint, kVx7Breakpoint, 1, false};
    if (isVx3())
        return kVx3;
    // This is evaluated again on every access, so the layout follows the generation the core
    // reports at that moment.
    return core_.generation() == DspCore::Generation::Vx7 ? kVx7 : kVx5;
}

const DspDebugPort::Layout& DspDebugPort::otherLayout() {
    // The breakpoint slots stand two words apart, so slot 2 is at 0xFE36 + 2*2 = 0xFE3A.
    static constexpr Layout kOther{other::kStatus, other::kDataBreakpoint, other::kBreakpoint, 2, false};
    return kOther;
}

// Searches the alias table linearly. An unlisted address comes back unchanged, so readAt and
// writeAt then match it against otherLayout's status and breakpoint words or treat it as no
// register.
uint16_t DspDebugPort::vx5AddressOf(uint16_t address) {
    for (const auto& alias : other::kAliases)
        if (alias.address == address)
            return alias.vx5;
    return address;  // the status and breakpoint words, placed by the layout
}

bool DspDebugPort::onOtherChip() const {
    // As a debugger tells the chip: the version register's chip code, or the
    // word at 0xFF81 where the version's high byte is zero.
    uint16_t version = map_->read(0xFF9A);
    if ((version >> 8) == 0)
        version = map_->read(0xFF81);
    // The chip code is bits 8-12 of the version. For example, 0x1100 gives 0x11, which is not one
    // of the listed codes, so the chip counts as another kind.
    return !namesAGeneration(uint16_t((version >> 8) & 0x1F));
}

// This must run before any read or write, because onOtherChip and the pass-through paths
// dereference map_.
void DspDebugPort::claim(AddressMap& map) {
    map_ = &map;
    const Layout& layout = generationLayout();
    for (uint16_t address : {kAccessControl, kControl, kEnable, kConfiguration, layout.status, layout.dataBreakpoint})
        map.claim(address, 1, this);
    // The breakpoint registers are claimed as one run of breakpointSlots() words, which matches
    // the step of 1 in every generation layout.
    map.claim(layout.breakpoint, core_.breakpointSlots(), this);
    // The 0xFExx block answers as the port only on a chip of another kind
    // (the chip's version can change while it runs): else as before.
    for (uint16_t address = other::kFirst; address <= other::kLast; ++address)
        otherOwners_[address - other::kFirst] = map.owner(address);
    map.claim(other::kFirst, other::kLast - other::kFirst + 1u, this);
    if (isVx3()) {
        // Claims 0xFF1C through 0xFF2A, the 15 data, program and register latch words.
        map.claim(vx3::kDataReadHigh, vx3::kRegisterSelect - vx3::kDataReadHigh + 1, this);
        map.claim(vx3::kPage, 1, this);
        map.claim(vx3::kSecondControl, 1, this);
        // Only 0xE000's owner is recorded, and readVx3 and writeVx3 use it for every window word
        // outside an active page.
        windowOwner_ = map.owner(vx3::kWindow);
        map.claim(vx3::kWindow, vx3::kWindowSize, this);
    } else {
        // Claims 0xFF20-0xFF25, the six access words.
        map.claim(access::kReadHigh, access::kAddress - access::kReadHigh + 1, this);
    }
}

// ---- the registers every generation has -----------------------------------------

uint16_t DspDebugPort::read(uint16_t address) {
    // On a chip of a listed generation the block acts as if unclaimed: it answers from the
    // recorded owner, or from RAM when none was recorded.
    if (address >= other::kFirst && address <= other::kLast) {
        if (!onOtherChip()) {
            Region* before = otherOwners_[address - other::kFirst];
            return before ? before->read(address) : map_->ram(address);
        }
        // For example, 0xFE44 becomes access::kCommand (0xFF22) and is then read under
        // otherLayout.
        return readAt(vx5AddressOf(address), otherLayout());
    }
    return readAt(address, generationLayout());
}

uint16_t DspDebugPort::readAt(uint16_t address, const Layout& layout) {
    if (address == kControl)
        return readControl(layout);
    if (address == layout.status)
        return core_.status();
    if (address == kEnable)
        return enable_;
    if (address == kConfiguration)
        return configuration_;
    if (address == kAccessControl)
        return accessControl_;
    if (address == layout.dataBreakpoint)
        return dataBreakpoint_;
    // Slot n's register is at breakpoint + n*breakpointStep, so under otherLayout slot 1 is
    // 0xFE38.
    for (unsigned slot = 0; slot < core_.breakpointSlots(); ++slot)
        if (address == layout.breakpoint + slot * layout.breakpointStep)
            return breakpoints_[slot];
    // A 0xFExx word that matched none of the checks above reads 0 and never reaches the access or
    // VX3 decoders.
    if (address >= other::kFirst && address <= other::kLast)
        return 0;  // a word of the other chips' block that is no register
    return layout.vx3 ? readVx3(address) : readAccess(address);
}

void DspDebugPort::write(uint16_t address, uint16_t value) {
    if (address >= other::kFirst && address <= other::kLast) {
        if (!onOtherChip()) {
            Region* before = otherOwners_[address - other::kFirst];
            if (before)
                before->write(address, value);
            else
                map_->ram(address) = value;
            return;
        }
        writeAt(vx5AddressOf(address), value, otherLayout());
        return;
    }
    writeAt(address, value, generationLayout());
}

void DspDebugPort::writeAt(uint16_t address, uint16_t value, const Layout& layout) {
    if (address == kControl) {
        writeControl(value, layout);
    } else if (address == kEnable) {
        // writeControl also reads the stored value and refuses interrupt, step and run unless both
        // low bits are set.
        enable_ = value;
        // Anything but both enable bits holds the core in reset.
        if ((value & 3) != 3)
            core_.reset();
    } else if (address == kConfiguration) {
        configuration_ = value;
    } else if (address == kAccessControl) {
        accessControl_ = value;
    } else if (address == layout.dataBreakpoint) {
        dataBreakpoint_ = value;
        // The value is kept so it can be read back, and it is also passed on to the core.
        core_.setDataBreakpoint(value);
    } else if (address == layout.status) {
        // read-only
    } else {
        for (unsigned slot = 0; slot < core_.breakpointSlots(); ++slot) {
            if (address == layout.breakpoint + slot * layout.breakpointStep) {
                // The value is kept for read-back, and the core gets it for the same slot.
                breakpoints_[slot] = value;
                core_.setBreakpoint(slot, value);
                return;
            }
        }
        if (address >= other::kFirst && address <= other::kLast)
            return;  // a word of the other chips' block that is no register
        if (layout.vx3)
            writeVx3(address, value);
        else
            writeAccess(address, value);
    }
}

uint16_t DspDebugPort::readControl(const Layout& layout) const {
    const Bits& b = bits(layout);
    // control_ never holds the run bit, so that bit always reflects core_.running(). For example,
    // on VX5 with control_ at 0x0040 and the core running, the register reads 0x0041.
    return uint16_t((control_ & ~b.run) | (core_.running() ? b.run : 0));
}

// Pulsed bits act on their rising edge; the run bit starts or stops the
// core.  While the wake bit is held a step pulse only finishes the wake-up.
void DspDebugPort::writeControl(uint16_t value, const Layout& layout) {
    const Bits& b = bits(layout);
    // before is the previous write minus the run bit and is used only for edge detection, so run
    // has no edge and acts on its level.
    const uint16_t before = control_;
    control_ = uint16_t(value & ~b.run);
    // The breakpoint and data-breakpoint enables follow the written value on every write, not only
    // when it changes.
    for (unsigned slot = 0; slot < core_.breakpointSlots(); ++slot)
        core_.enableBreakpoint(slot, (value & b.breakpoint[slot]) != 0);
    core_.enableDataBreakpoint((value & b.dataRead) != 0, (value & b.dataWrite) != 0);
    const bool enabled = (enable_ & 3) == 3;
    // Wake acts on its rising edge whether or not the core is enabled.
    if ((value & b.wake) && !(before & b.wake))
        core_.wake();
    if ((value & b.interrupt) && !(before & b.interrupt) && enabled)
        core_.interrupt();
    // On VX5, writing 0x0002 after 0x0000 steps once, and writing 0x0002 again does nothing until
    // a write clears that bit. 0x0003, which is step together with run, never steps.
    if ((value & b.step) && !(before & b.step) && !(value & (b.run | b.wake)) && enabled)
        core_.step();
    // A set run bit starts a stopped core only if it is enabled, while a clear run bit stops a
    // running core even when it is not enabled.
    if (value & b.run) {
        if (!core_.running() && enabled)
            core_.run();
    } else if (core_.running()) {
        core_.stop();
    }
}

// ---- VX3: latches and the window --------------------------------------------------

bool DspDebugPort::windowWord(uint16_t address, bool& programMemory, uint16_t& dspAddress, bool& high) const {
    if (address < vx3::kWindow || address >= vx3::kWindow + vx3::kWindowSize)
        return false;
    // Bit 0 of page_ picks the half, bits 1-2 the region (0 none, 1 program, 2 data, 3 data from
    // 0x8000), and the bits from 3 up the 4096-word page.
    const int region = (page_ >> 1) & 3;
    if (region == 0)
        return false;
    const uint16_t offset = uint16_t(address - vx3::kWindow);
    const uint16_t page = uint16_t(page_ >> 3);
    high = (page_ & 1) != 0;
    programMemory = region == 1;
    // page_ 0x000B gives the high half, program memory and page 1, so 0xE010 maps to program word
    // 0x1010. page_ 0x0016 gives the low half, region 3 and page 2, so 0xE010 maps to data word
    // 0xA010.
    dspAddress = region == 3 ? uint16_t(0x8000 + (page & 7) * 0x1000 + offset) : uint16_t(page * 0x1000 + offset);
    return true;
}

uint16_t DspDebugPort::readVx3(uint16_t address) {
    bool programMemory = false, high = false;
    uint16_t dspAddress = 0;
    if (windowWord(address, programMemory, dspAddress, high)) {
        // Each window word is one 16-bit half of a 32-bit memory word, and high chooses which
        // half.
        const uint32_t word = programMemory ? core_.readProgram(dspAddress) : core_.readData(dspAddress);
        return uint16_t(high ? word >> 16 : word);
    }
    // The latch registers read back what was last written to them or latched into them.
    switch (address) {
    case vx3::kRegisterReadLow: return uint16_t(register_.read);
    case vx3::kRegisterReadHigh: return uint16_t(register_.read >> 16);
    case vx3::kProgramReadLow: return uint16_t(program_.read);
    case vx3::kProgramReadHigh: return uint16_t(program_.read >> 16);
    case vx3::kDataReadLow: return uint16_t(data_.read);
    case vx3::kDataReadHigh: return uint16_t(data_.read >> 16);
    case vx3::kRegisterSelect: return register_.address;
    case vx3::kProgramAddress: return program_.address;
    case vx3::kDataAddress: return data_.address;
    case vx3::kRegisterWriteLow: return register_.writeLow;
    case vx3::kRegisterWriteHigh: return register_.writeHigh;
    case vx3::kProgramWriteLow: return program_.writeLow;
    case vx3::kProgramWriteHigh: return program_.writeHigh;
    case vx3::kDataWriteLow: return data_.writeLow;
    case vx3::kDataWriteHigh: return data_.writeHigh;
    case vx3::kPage: return page_;
    case vx3::kSecondControl: return secondControl_;
    }
    // The window without a page: what owned it before.
    return windowOwner_ ? windowOwner_->read(address) : map_->ram(address);
}

void DspDebugPort::writeVx3(uint16_t address, uint16_t value) {
    bool programMemory = false, high = false;
    uint16_t dspAddress = 0;
    if (windowWord(address, programMemory, dspAddress, high)) {
        const uint32_t word = programMemory ? core_.readProgram(dspAddress) : core_.readData(dspAddress);
        // Writes one half by read-modify-write: writing 0xABCD to the high half of 0x12345678
        // stores 0xABCD5678.
        const uint32_t merged = high ? (word & 0xFFFF) | uint32_t(value) << 16 : (word & ~0xFFFFu) | value;
        if (programMemory)
            core_.writeProgram(dspAddress, merged);
        else
            core_.writeData(dspAddress, merged);
        return;
    }
    // Data words are only held here; the write happens when an address register is written
    // afterwards.
    auto data = [](Latch& latch, bool highWord, uint16_t v) {
        (highWord ? latch.writeHigh : latch.writeLow) = v;
        latch.pending = true;
    };
    // writeLow and writeHigh are not cleared after use, so a later pending write reuses whichever
    // half was not rewritten.
    auto combined = [](const Latch& latch) { return uint32_t(latch.writeHigh) << 16 | latch.writeLow; };
    switch (address) {
    case vx3::kRegisterWriteLow: data(register_, false, value); return;
    case vx3::kRegisterWriteHigh: data(register_, true, value); return;
    case vx3::kProgramWriteLow: data(program_, false, value); return;
    case vx3::kProgramWriteHigh: data(program_, true, value); return;
    case vx3::kDataWriteLow: data(data_, false, value); return;
    case vx3::kDataWriteHigh: data(data_, true, value); return;
    // Performs any pending write to the selected register, then latches its value, or 0 when
    // readRegister fails. For example, writing 0x0001 to the high data word, 0x2345 to the low one
    // and then 5 here writes 0x00012345 to register 5.
    case vx3::kRegisterSelect: {
        register_.address = value;
        if (register_.pending)
            core_.writeRegister(value, combined(register_));
        register_.pending = false;
        uint32_t v = 0;
        register_.read = core_.readRegister(value, v) ? v : 0;
        return;
    }
    case vx3::kProgramAddress:
        program_.address = value;
        if (program_.pending)
            core_.writeProgram(value, combined(program_));
        program_.pending = false;
        // The read-back comes after the write, so it returns the word just written.
        program_.read = core_.readProgram(value);
        return;
    case vx3::kDataAddress:
        data_.address = value;
        if (data_.pending)
            core_.writeData(value, combined(data_));
        data_.pending = false;
        data_.read = core_.readData(value);
        return;
    case vx3::kPage: page_ = value; return;
    case vx3::kSecondControl: secondControl_ = value; return;
    }
    if (windowOwner_)
        windowOwner_->write(address, value);
    else
        map_->ram(address) = value;
}

// ---- VX5 and VX7: the access command ---------------------------------------------

uint32_t DspDebugPort::fetch() const {
    // Every other command, the write commands included, fetches 0.
    switch (command_) {
    case access::ReadRegister: {
        uint32_t v = 0;
        return core_.readRegister(accessAddress_, v) ? v : 0;
    }
    case access::ReadProgram:
    case access::ReadProgramIncrement: return core_.readProgram(accessAddress_);
    case access::ReadData:
    case access::ReadDataIncrement: return core_.readData(accessAddress_);
    }
    return 0;
}

uint16_t DspDebugPort::readAccess(uint16_t address) {
    switch (address) {
    case access::kReadLow: return uint16_t(accessRead_);
    case access::kReadHigh: {
        // The high word ends a word: an incrementing read moves on.
        const uint16_t high = uint16_t(accessRead_ >> 16);
        if (command_ == access::ReadProgramIncrement || command_ == access::ReadDataIncrement) {
            // With ReadDataIncrement at 0x10, reading low then high returns data word 0x10, and
            // the high read leaves data word 0x11 latched.
            ++accessAddress_;
            accessRead_ = fetch();
        }
        return high;
    }
    case access::kCommand: return command_;
    case access::kAddress: return accessAddress_;
    case access::kWriteLow: return accessLow_;
    case access::kWriteHigh: return accessHigh_;
    }
    return 0;
}

void DspDebugPort::writeAccess(uint16_t address, uint16_t value) {
    switch (address) {
    // Writing the command does not fetch again, so for a read to latch the right word the command
    // must be written before the address.
    case access::kCommand: command_ = value; return;
    case access::kAddress:
        accessAddress_ = value;
        // Clearing the pair means that a high-word write right after a new address combines with a
        // low word of 0.
        accessLow_ = accessHigh_ = 0;
        accessRead_ = fetch();
        return;
    case access::kWriteLow:
    case access::kWriteHigh: {
        // A narrow write sends the low word alone; a wide one the high word
        // after it, which completes the value.
        if (address == access::kWriteLow) {
            accessLow_ = value;
            accessHigh_ = 0;
        } else {
            accessHigh_ = value;
        }
        // Each data word writes at once, so a wide write reaches the core twice at the same
        // address, first as 0x0000:low and then as high:low. Under a read command, data words are
        // ignored.
        const uint32_t word = uint32_t(accessHigh_) << 16 | accessLow_;
        if (command_ == access::WriteRegister)
            core_.writeRegister(accessAddress_, word);
        else if (command_ == access::WriteProgram)
            core_.writeProgram(accessAddress_, word);
        else if (command_ == access::WriteData)
            core_.writeData(accessAddress_, word);
        return;
    }
    }
}

}  // namespace sim
