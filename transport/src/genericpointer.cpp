// Memory spaces behind GenericPointer: plain SPI addresses, paged windows and
// the data memory of a selected processor on Aerion chips.
#include "internal.h"

#include <cstdio>
#include <string>

namespace tovelink {

namespace {

enum class Access { Read, Write, ReadVerify, WriteVerify };

// The registers a space changes, saved before and restored after.
struct SavedRegisters {
    bool select = false, window1 = false, window2 = false;
    unsigned short selectValue = 0, window1Value = 0, window2Value = 0;
};

void setUnmapped(int space) { raiseError(OwnError::SpaceUnmapped, 0, space); }

// Reads the registers the space uses; false (error set) for a space that
// cannot be used on this chip.
bool saveRegisters(int space, const TovelChipDescription& chip, SavedRegisters& saved) {
    switch (space) {
    case 4: return true;
    case 1: saved.window2 = true; return tovel_read_verify(chip.window2PageRegister, &saved.window2Value) == 0;
    case 2:
        if (!(chip.features & 0x1)) {
            setUnmapped(space);
            return false;
        }
        saved.window1 = true;
        return tovel_read_verify(chip.window1PageRegister, &saved.window1Value) == 0;
    case 16:
    case 32: saved.select = true; return tovel_read_verify(chip.selectRegister, &saved.selectValue) == 0;
    case 17:
    case 33:
        saved.select = true;
        if (tovel_read_verify(chip.selectRegister, &saved.selectValue) != 0)
            return false;
        saved.window1 = true;
        return tovel_read_verify(chip.window1PageRegister, &saved.window1Value) == 0;
    default: setUnmapped(space); return false;
    }
}

// Writes the saved registers back; keeps the error state of a failure that
// came before when `keepError`.
bool restoreRegisters(const TovelChipDescription& chip, const SavedRegisters& saved) {
    bool ok = true;
    if (saved.select)
        ok = tovel_write_verify(chip.selectRegister, saved.selectValue) == 0 && ok;
    if (saved.window1)
        ok = tovel_write_verify(chip.window1PageRegister, saved.window1Value) == 0 && ok;
    if (saved.window2)
        ok = tovel_write_verify(chip.window2PageRegister, saved.window2Value) == 0 && ok;
    return ok;
}

struct Mapped {
    unsigned short spiAddress;
    uint32_t available;  // words before the window (or space) ends
};

bool mapPaged(const TovelChipDescription& chip, int window, int kind, uint32_t word, unsigned short pageRegister,
              Mapped& out, int space) {
    const TovelMemoryWindow& w = chip.windows[window];
    const TovelPageKind& k = w.kinds[kind];
    if (!k.valid) {
        setUnmapped(space);
        return false;
    }
    const uint32_t pageSize = 1u << k.shift;
    uint32_t offset = word & (pageSize - 1);
    int64_t page = static_cast<int64_t>(word >> k.shift) + k.pageBase;
    while (offset < w.firstOffset) {
        offset += pageSize;
        page -= 1;
    }
    if (offset >= w.size) {
        setUnmapped(space);
        return false;
    }
    if (tovel_write_verify(pageRegister, static_cast<unsigned short>(page)) != 0)
        return false;
    out.spiAddress = static_cast<unsigned short>(w.spiBase + offset);
    out.available = w.size - offset;
    return true;
}

// Maps the current address, writing page and select registers.
bool mapAddress(int space, uint32_t word, const TovelChipDescription& chip, Mapped& out) {
    switch (space) {
    case 4:
        if (word > 0xFFFF) {
            setUnmapped(space);
            return false;
        }
        out.spiAddress = static_cast<unsigned short>(word);
        out.available = 0x10000 - word;
        return true;
    case 1: return mapPaged(chip, 2, 4, word, chip.window2PageRegister, out, space);
    case 2: return mapPaged(chip, 1, 1, word, chip.window1PageRegister, out, space);
    case 16:
    case 32: {
        if (tovel_write_verify(chip.selectRegister, space == 16 ? 1 : 0) != 0)
            return false;
        // Blocks stay below 0xF000, where the chip's registers begin; a
        // single word may be anywhere the 16-bit SPI address reaches.
        const uint32_t spi = chip.dataWindowBase + word;
        if (spi > 0xFFFF) {
            setUnmapped(space);
            return false;
        }
        out.spiAddress = static_cast<unsigned short>(spi);
        out.available = spi < 0xF000 ? 0xF000 - spi : 0;
        return true;
    }
    case 17:
    case 33:
        if (tovel_write_verify(chip.selectRegister, space == 17 ? 1 : 0) != 0)
            return false;
        return mapPaged(chip, 1, 0, word, chip.window1PageRegister, out, space);
    default: setUnmapped(space); return false;
    }
}

int accessWords(Access access, unsigned short spi, unsigned short count, unsigned short* buffer) {
    switch (access) {
    case Access::Read: return tovel_read_block(spi, count, buffer);
    case Access::Write: return tovel_write_block(spi, count, buffer);
    case Access::ReadVerify: return tovel_read_block_verify(spi, count, buffer);
    case Access::WriteVerify: return tovel_write_block_verify(spi, count, buffer);
    }
    return 1;
}

// `oneWord`: a single-word access (tovel_readgp and the like), which needs
// no room in the window beyond its own word.
int accessSpace(Access access, const GenericPointer& where, unsigned short count, unsigned short* buffer,
                bool oneWord = false) {
    if (!plugin()) {
        setNoDevice();
        return 1;
    }
    SpiLockGuard lock;
    const TovelChipDescription& chip = chipHelper().description();
    const int space = where.space();
    // Spaces 18 and 34 pass the saving step on chips with feature bit 2 and
    // are refused at mapping.
    SavedRegisters saved;
    if (!saveRegisters(space, chip, saved))
        return 1;
    uint32_t word = where.wordAddress();
    if (space == 4 && word + count > 0x10000) {
        // A block past 0xFFFF would wrap onto word 0.
        raiseError(OwnError::BlockPastEnd, static_cast<unsigned short>(word), static_cast<unsigned>(count),
                   static_cast<unsigned>(word & 0xFFFF));
        return 1;
    }
    unsigned remaining = count;
    bool ok = true;
    while (remaining > 0) {
        Mapped mapped{};
        if (!mapAddress(space, word, chip, mapped)) {
            ok = false;
            break;
        }
        const uint32_t available = oneWord ? 1 : mapped.available;
        if (available == 0) {
            // A block that reaches the end of the space's window.
            setUnmapped(space);
            ok = false;
            break;
        }
        const unsigned n = remaining < available ? remaining : available;
        if (accessWords(access, mapped.spiAddress, static_cast<unsigned short>(n), buffer) != 0) {
            ok = false;
            break;
        }
        buffer += n;
        word += n;
        remaining -= n;
    }
    if (ok)
        return restoreRegisters(chip, saved) ? 0 : 1;
    // A failure after page or select registers changed puts them back; the
    // first failure's error stays.
    const auto error = saveError();
    restoreRegisters(chip, saved);
    restoreError(error);
    return 1;
}

}  // namespace
}  // namespace tovelink

using namespace tovelink;

int tovel_readgp(GenericPointer where, unsigned short* value) {
    unsigned short word = 0;
    const int result = accessSpace(Access::Read, where, 1, &word, true);
    if (value)
        *value = word;
    return result;
}

int tovel_writegp(GenericPointer where, unsigned short value) {
    return accessSpace(Access::Write, where, 1, &value, true);
}

int tovel_readgp_verify(GenericPointer where, unsigned short* value) {
    unsigned short word = 0;
    const int result = accessSpace(Access::ReadVerify, where, 1, &word, true);
    if (value)
        *value = word;
    return result;
}

int tovel_writegp_verify(GenericPointer where, unsigned short value) {
    return accessSpace(Access::WriteVerify, where, 1, &value, true);
}

int tovel_readgp_block(GenericPointer where, unsigned short count, unsigned short* buffer) {
    return accessSpace(Access::Read, where, count, buffer);
}

int tovel_writegp_block(GenericPointer where, unsigned short count, const unsigned short* buffer) {
    return accessSpace(Access::Write, where, count, const_cast<unsigned short*>(buffer));
}

int tovel_readgp_block_verify(GenericPointer where, unsigned short count, unsigned short* buffer) {
    return accessSpace(Access::ReadVerify, where, count, buffer);
}

int tovel_writegp_block_verify(GenericPointer where, unsigned short count, const unsigned short* buffer) {
    return accessSpace(Access::WriteVerify, where, count, const_cast<unsigned short*>(buffer));
}
