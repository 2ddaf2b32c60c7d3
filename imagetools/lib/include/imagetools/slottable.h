// The firmware slot table: at a fixed index of a firmware constant table
// stands the magic word 0xD397, then a pointer (relative to the table base,
// the magic's index with its low nine bits cleared) to (id, value) pairs
// ended by id 0.  Values are pointers relative to the table base.
#pragma once

#include <cstdint>

#include "imagetools/wordimagefile.h"

namespace imagetools {

class SlotTableImage : public WordImageFile {
public:
    static constexpr Word kMagic = 0xD397;

    // Search kinds: 0 probes 0x100, 0x4100, 0x80 unless a table is known;
    // 1 probes 0x100, 0x80 unless a table is known; 2 probes 0x4100 always
    // (when the image is longer than that).
    enum SearchKind { kSearchAll = 0, kSearchLow = 1, kSearchHigh = 2 };

    SlotTableImage() = default;
    explicit SlotTableImage(const WordImageFile& image);

    bool findSlotTable(int kind);
    // Index of the value word of the first pair with this id; 0 when none.
    std::uint32_t findEntry(Word id);
    bool hasEntry(Word id) { return findEntry(id) != 0; }
    // The entry's value relocated by the table base (16 bits); 0 when the
    // entry is missing or its value is 0.
    Word entryValue(Word id);
    // Stores v relative to the table base; false when the entry is missing or
    // v is non-zero and below the table base.
    bool setEntryValue(Word id, Word v);
    // Word i shifted left by 16, OR word i + 1 (words past the end read 0).
    std::uint32_t readLong(std::uint32_t i) const;

    Word tableBase() const { return tableBase_; }
    Word tableAddress() const { return tableAddress_; }
    Word magicOffset() const { return magicOffset_; }

private:
    void probe(std::uint32_t p);

    Word tableBase_ = 0;
    Word tableAddress_ = 0;
    Word magicOffset_ = 0;
};

}  // namespace imagetools
