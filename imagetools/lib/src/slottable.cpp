/*
 * Finds a slot table inside a word image and reads or changes its entries. probe locates the table
 * from a magic word at a few fixed positions and records the table's base, its address and where
 * the magic sat. findEntry walks id/value pairs from that address, and entry values are stored
 * relative to the base, with entryValue adding it and setEntryValue subtracting it.
 */
#include "imagetools/slottable.h"

namespace imagetools {

SlotTableImage::SlotTableImage(const WordImageFile& image) : WordImageFile(image) { findSlotTable(kSearchAll); }

void SlotTableImage::probe(std::uint32_t p) {
    // A failed check clears all three fields, so the next probe position gets a fresh try.
    if (p == 0 || size() <= p || word(p) != kMagic) {
        tableBase_ = tableAddress_ = magicOffset_ = 0;
        return;
    }
    const Word pointer = word(p + 1);  // past the end it reads as 0
    // Magic found but no pointer: only the address is cleared, and the earlier base and offset
    // stay.
    if (pointer == 0) {
        tableAddress_ = 0;
        return;
    }
    // The base is the 512-word page holding the magic: p = 0x4100 gives offset 0x100 and base
    // 0x4000, and a pointer of 0x20 puts the table at 0x4020; the sum wraps at 16 bits.
    magicOffset_ = static_cast<Word>(p & 0x1FF);
    tableBase_ = static_cast<Word>(p & 0xFE00);
    tableAddress_ = static_cast<Word>(tableBase_ + pointer);
}

bool SlotTableImage::findSlotTable(int kind) {
    auto probeIfUnknown = [this](std::uint32_t p) {
        if (tableAddress_ == 0 && size() > p)
            probe(p);
    };
    switch (kind) {
    case kSearchAll:
        // Returns early when a table is known; otherwise tries 0x100, then 0x4100, then 0x80, each
        // only if the earlier ones found nothing.
        if (tableAddress_ != 0)
            return true;
        probeIfUnknown(0x100);
        probeIfUnknown(0x4100);
        probeIfUnknown(0x80);
        break;
    case kSearchLow:
        if (tableAddress_ != 0)
            return true;
        probeIfUnknown(0x100);
        probeIfUnknown(0x80);
        break;
    case kSearchHigh:
        // Always probes 0x4100 again, replacing a table found elsewhere, or clearing it when
        // 0x4100 holds no magic.
        if (size() > 0x4100)
            probe(0x4100);
        break;
    default: break;
    }
    return tableAddress_ != 0;
}

std::uint32_t SlotTableImage::findEntry(Word id) {
    if (!findSlotTable(kSearchAll))
        return 0;
    // A 16-bit walk: it ends at id 0, at the image's end, or when the index
    // wraps, so a table without its end marker cannot run away.
    Word i = tableAddress_;
    for (;;) {
        // The value word after the id must also lie inside the image.
        if (std::uint32_t(i) + 1 >= size())
            return 0;
        const Word entryId = word(i);
        if (entryId == 0)
            return 0;
        if (entryId == id)
            return std::uint32_t(i) + 1;
        i = static_cast<Word>(i + 2);
        if (i == 0 || i == 1)
            return 0;
    }
}

Word SlotTableImage::entryValue(Word id) {
    const std::uint32_t at = findEntry(id);
    if (at == 0)
        return 0;
    const Word value = word(at);
    // A stored 0 means no value and is returned as 0 without adding the base.
    if (value == 0)
        return 0;
    // For example, base 0x4000 and a stored 0x0123 give 0x4123.
    return static_cast<Word>(value + tableBase_);
}

bool SlotTableImage::setEntryValue(Word id, Word v) {
    const std::uint32_t at = findEntry(id);
    if (at == 0)
        return false;
    if (v == 0) {
        words_.setWord(at, 0);
        return true;
    }
    // A value below the base cannot be stored relative to it.
    if (v < tableBase_)
        return false;
    words_.setWord(at, static_cast<Word>(v - tableBase_));
    return true;
}

// The word at i is the high half and the word at i+1 the low half.
std::uint32_t SlotTableImage::readLong(std::uint32_t i) const { return (std::uint32_t(word(i)) << 16) | word(i + 1); }

}  // namespace imagetools
