// What a firmware's slot table says about it, the fields of VM version words,
// and the names of the trap-set bits by VM major version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/slottable.h"
#include "imagetools/trapsets.h"

namespace imagetools {

// Fields of a version word (application header or firmware).
inline unsigned versionModel(Word version) { return (version >> 13) & 0x7; }
inline unsigned versionMajor(Word version) { return (version >> 8) & 0x1F; }
inline unsigned versionMinor(Word version) { return version & 0xFF; }

class FirmwareInfo {
public:
    // Slot-table ids of the record's fields.
    static constexpr Word kVersionEntry = 16;
    static constexpr Word kTrapSetsEntry = 17;
    static constexpr Word kValue18Entry = 18;
    static constexpr Word kValue19Entry = 19;

    // Searches the table at 0x4100 first, then (when allowed) the low tables.
    FirmwareInfo(SlotTableImage& image, bool tryLowTables);
    FirmwareInfo(const WordImageFile& image, bool tryLowTables);

    bool valid() const { return valid_; }
    Word version() const { return version_; }
    TrapSetMask trapSets() const { return trapSets_; }
    std::uint32_t value18() const { return value18_; }
    std::uint32_t value19() const { return value19_; }
    unsigned model() const { return versionModel(version_); }
    unsigned majorVersion() const { return versionMajor(version_); }
    unsigned minorVersion() const { return versionMinor(version_); }
    // Empty when the slot table and every field the record follows lie
    // inside the image; otherwise what points outside it.  Such a field keeps
    // its default (the trap sets read as the empty mask), so a tool that
    // trusts the record should treat the image as damaged.
    const std::string& fault() const { return fault_; }

private:
    void read(SlotTableImage& image, bool tryLowTables);

    bool valid_ = false;
    Word version_ = 0;
    TrapSetMask trapSets_ = kFirmwareDefaultTrapSets;
    std::uint32_t value18_ = 0x8000;
    std::uint32_t value19_ = 0x8000;
    std::string fault_;
};

// The number of rows of the trap-set name tables (VM major versions 0 to 6).
inline constexpr unsigned kTrapSetNameRows = 7;
// The names of one row, name k for bit k; empty for a row above 6.
const std::vector<std::string>& trapSetNames(unsigned row);
// The names, in bit order, of the set bits that the row names.
std::vector<std::string> PrintTrapSets(unsigned row, TrapSetMask mask);
// The name ends with the suffix, compared without regard to case.
bool EndsWithNoCase(const std::string& name, const std::string& suffix);

}  // namespace imagetools
