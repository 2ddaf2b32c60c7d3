/*
 * Holds a flash image as per-sector word arrays, each allocated and filled with 0xFFFF on its
 * first write, plus a used flag per sector and a sticky error flag. Write and Read check addresses
 * against GetEndWord and raise the flag on misses, and Read also flags words of unused sectors.
 * ClearAll only drops the used flags and keeps the words, while Reset also frees them. The range
 * helpers build on Write, and the firmware-id search reads through read_mem with the error flag
 * restored afterwards.
 */
#include "flash/flashimage.h"

#include "flash/firmwareid.h"

#include <algorithm>

FlashImage::FlashImage(int sectors)
    : sectors_(std::max(sectors, 0)), used_(static_cast<size_t>(sectors_), 0), words_(static_cast<size_t>(sectors_)) {}

FlashImage::~FlashImage() = default;

// No range check here: callers must pass an address below GetEndWord(). An unallocated sector
// reads as 0xFFFF.
unsigned short FlashImage::word(int wordAddress) const {
    const std::vector<unsigned short>& sector = words_[static_cast<size_t>(wordAddress / kSectorSize)];
    return sector.empty() ? 0xFFFF : sector[static_cast<size_t>(wordAddress % kSectorSize)];
}

void FlashImage::Write(int wordAddress, unsigned short value) {
    if (wordAddress < 0 || wordAddress >= GetEndWord()) {
        error_ = true;
        return;
    }
    const auto sector = static_cast<size_t>(wordAddress / kSectorSize);
    if (words_[sector].empty())
        words_[sector].assign(kSectorSize, 0xFFFF);
    words_[sector][static_cast<size_t>(wordAddress % kSectorSize)] = value;
    used_[sector] = 1;
}

unsigned short FlashImage::Read(int wordAddress) {
    if (wordAddress < 0 || wordAddress >= GetEndWord()) {
        error_ = true;
        return 0xFFFF;
    }
    // The word of a sector not marked used is still returned, including old data kept after
    // ClearAll, but the error flag is raised.
    if (!used_[static_cast<size_t>(wordAddress / kSectorSize)])
        error_ = true;
    return word(wordAddress);
}

bool FlashImage::IsUsed(int wordAddress) const {
    if (wordAddress < 0 || wordAddress >= GetEndWord())
        return false;
    return used_[static_cast<size_t>(wordAddress / kSectorSize)] != 0;
}

void FlashImage::ClearAll() { std::fill(used_.begin(), used_.end(), 0); }

void FlashImage::Reset() {
    ClearAll();
    for (std::vector<unsigned short>& sector : words_)
        sector = std::vector<unsigned short>();
}

int FlashImage::GetTotalSize() const {
    // The size ends at the close of the highest used sector: if only sector 2 is used it is 3 *
    // kSectorSize, and with none used it is 0.
    for (int s = sectors_ - 1; s >= 0; --s)
        if (used_[static_cast<size_t>(s)])
            return (s + 1) * kSectorSize;
    return 0;
}

bool FlashImage::IsEraseImg() const {
    // Stored words are checked whatever the used flags say, and unallocated sectors count as
    // erased.
    return std::all_of(words_.begin(), words_.end(), [](const std::vector<unsigned short>& sector) {
        return std::all_of(sector.begin(), sector.end(), [](unsigned short w) { return w == 0xFFFF; });
    });
}

bool FlashImage::IsWrapped() {
    // Every word from 0x40000 up to the used end must be erased or equal the word 0x40000 below
    // it, so 0x40005 is compared with 0x5. With nothing past 0x40000, the result is true.
    if (!IsUsed(0) || !IsUsed(0x30000))
        return false;
    const int total = GetTotalSize();
    for (int a = 0x40000; a < total && a < GetEndWord(); ++a) {
        const unsigned short w = word(a);
        if (w != 0xFFFF && w != word(a - 0x40000))
            return false;
    }
    return true;
}

void FlashImage::SetAsErased(int first, int last, bool wholeSectors) {
    if (wholeSectors) {
        // Only sectors wholly inside first..last lose their used flag, and their words are kept.
        // first = 1 starts at sector 1, last = 2 * kSectorSize - 1 ends there too, and last = 2 *
        // kSectorSize - 2 clears none.
        for (int s = (first + kSectorSize - 1) / kSectorSize; s <= (last - (kSectorSize - 1)) / kSectorSize; ++s)
            if (s >= 0 && s < sectors_)
                used_[static_cast<size_t>(s)] = 0;
        return;
    }
    for (int a = first; a <= last; ++a)
        Write(a, 0xFFFF);
}

void FlashImage::SetDataErased(int first, int last) {
    for (int a = first; a <= last; ++a)
        Write(a, 0xFFFF);
}

void FlashImage::SetCodeErased(int first, int last) {
    for (int a = first; a <= last; ++a)
        Write(static_cast<int>(GetFlashProgStart()) + a, 0xFFFF);
}

bool FlashImage::read_mem(GenericPointer where, unsigned short count, unsigned short* out) {
    if (where.space() != 2)
        return false;
    // Only space 2 is served. Byte address 0x200 becomes word 0x100, and misses raise the error
    // flag through Read.
    const int first = static_cast<int>(where.byteAddress() / 2);
    for (unsigned i = 0; i < count; ++i)
        out[i] = Read(first + static_cast<int>(i));
    return true;
}

bool FlashImage::GetFirmwareId(unsigned long* loaderId, char* loaderText, unsigned long* stackId, char* stackText,
                               unsigned length) {
    const bool error = error_;
    const int found = FirmwareIdReader::getFirmwareIds(*this, loaderId, loaderText, stackId, stackText, length,
                                                       slut_.space() != 0 ? &slut_ : nullptr);
    // Looking for tables in unused sectors is no error of the image's.
    error_ = error;
    return found == 1;
}
