// The in-memory picture of a chip's flash that burn and verify compare with
// the chip: one word per flash word in 4,096-word sectors, with a used flag
// per sector.  A sector that is not used is not part of the image (burn and
// verify leave it alone); words never written hold 0xFFFF.  The data area
// starts at word 0, the code area at word 0x10000.
#pragma once

#include "flash/memoryreader.h"

#include <cstdint>
#include <vector>

class FlashImage : public IMemoryReaderGP {
public:
    explicit FlashImage(int sectors = 1024);
    FlashImage(const FlashImage&) = default;
    FlashImage& operator=(const FlashImage&) = default;
    ~FlashImage() override;

    static long GetFlashProgStart() { return 0x10000; }

    // Outside the image: sets the error and changes nothing.
    void Write(int wordAddress, unsigned short value);
    // Outside: sets the error and returns 0xFFFF; a word of an unused sector
    // is returned as stored and sets the error.
    unsigned short Read(int wordAddress);
    // The used flag of the sector holding the word (false outside).
    bool IsUsed(int wordAddress) const;
    // Every sector unused; the words stay.
    void ClearAll();
    // Every word 0xFFFF and every sector unused (a fresh image).
    void Reset();
    bool GetError() const { return error_; }
    void ClearError() { error_ = false; }
    // 4,096 × (last used sector + 1); 0 when none is used.
    int GetTotalSize() const;
    // Every word of the whole image (used or not) is 0xFFFF.
    bool IsEraseImg() const;
    // Sector 0 and the sector of word 0x30000 used, and every word from
    // 0x40000 to the total size either 0xFFFF or equal to the word 0x40000
    // lower.
    bool IsWrapped();
    // Whole sectors: the sectors that lie entirely within [first, last]
    // become unused; otherwise those words are written 0xFFFF.
    void SetAsErased(int first, int last, bool wholeSectors);
    void SetDataErased(int first, int last);
    void SetCodeErased(int first, int last);
    void SetSlutPtr(GenericPointer pointer) { slut_ = pointer; }
    GenericPointer GetSlutPtr() const { return slut_; }

    // Space 2 only: out[i] = Read(byte address / 2 + i).
    bool read_mem(GenericPointer where, unsigned short count, unsigned short* out) override;
    // Firmware ids stored in the image, through its look-up table pointer
    // when one is set, else by locating the tables.
    bool GetFirmwareId(unsigned long* loaderId, char* loaderText, unsigned long* stackId, char* stackText,
                       unsigned length);

    int GetSectors() const { return sectors_; }
    int GetSectorSize() const { return kSectorSize; }
    int GetEndWord() const { return sectors_ * kSectorSize; }

    // A position kept for a caller (the word editor's page); the library
    // never uses it.
    int editorPage = 0;

private:
    static constexpr int kSectorSize = 4096;
    unsigned short word(int wordAddress) const;
    int sectors_;
    std::vector<unsigned char> used_;
    // A sector's words are stored from its first write on (empty before,
    // read as 0xFFFF): an image mostly holds a few sectors of a large flash.
    std::vector<std::vector<unsigned short>> words_;
    GenericPointer slut_;
    bool error_ = false;
};
