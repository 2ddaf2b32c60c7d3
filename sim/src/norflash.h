// The NOR flash behind a simulated chip: 4,096-word sectors that erase to
// 0xFFFF and that programming can only clear bits in (a programmed word is
// the AND of what was there and what was written).
//
// A flash may keep its words in a file, so that it survives the process (the
// daemon's chip persists across restarts).  Each change is written through
// to the file at once; a change the file cannot take is not made, as a flash
// that does not take a write.  The file is the flash's own: a symbolic link
// or anything else put in its place is replaced (through a temporary file in
// its folder), never followed.
//
// Faults for tests: a word that does not erase, and a stuck word that
// always reads one value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class NorFlash {
public:
    static constexpr uint32_t kSectorWords = 4096;
    static constexpr uint32_t kMaxSectors = 1024;

    explicit NorFlash(uint32_t sectors = 64);

    // Keeps the words in `file` from now on: an existing file of the right
    // size is loaded, otherwise the current words are written to it.  False
    // when the file cannot be written (problem() says why); every change then
    // fails until the file can be written.
    bool attach(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }
    // Why the file could not be written last.
    const std::string& problem() const { return problem_; }

    uint32_t sectors() const { return sectors_; }
    uint32_t words() const { return sectors_ * kSectorWords; }
    // A new size: words beyond the old end read erased.  False (and the size
    // as it was) when the file cannot take it.
    bool resize(uint32_t sectors);

    // 0xFFFF outside the flash.
    uint16_t read(uint32_t word) const;
    void readSector(uint32_t sector, uint16_t* out) const;
    // Programs `count` words from `word` on (AND); words outside are dropped.
    // False, with nothing changed, when the file cannot keep them.
    bool program(uint32_t word, const uint16_t* values, uint32_t count);
    // Erases one sector; the address of the first word that is still not
    // 0xFFFF afterwards (the first of the sector when the file cannot keep
    // the erase), or nullopt when the erase worked.
    std::optional<uint32_t> eraseSector(uint32_t sector);
    std::optional<uint32_t> eraseAll();

    // Faults.
    void setNoErase(std::optional<uint32_t> word) { noErase_ = word; }
    void setStuck(std::optional<uint32_t> word, uint16_t value) {
        stuck_ = word;
        stuckValue_ = value;
    }
    std::optional<uint32_t> noErase() const { return noErase_; }
    std::optional<uint32_t> stuck() const { return stuck_; }
    uint16_t stuckValue() const { return stuckValue_; }

private:
    std::string bytesOf(uint32_t first, uint32_t count) const;
    // Writes words to the file; false when it cannot keep them.
    bool store(uint32_t first, uint32_t count);
    bool storeWhole();

    uint32_t sectors_;
    std::vector<uint16_t> words_;
    std::filesystem::path file_;
    bool kept_ = false;  // the file holds the words
    std::string problem_;
    std::optional<uint32_t> noErase_;
    std::optional<uint32_t> stuck_;
    uint16_t stuckValue_ = 0;
};

// The sector CRC the boot program computes: CRC-32 table of the reflected
// polynomial 0xEDB88320, start 0xFFFFFFFF, no final inversion, each word fed
// high byte first, and the register shifted arithmetically.
uint32_t bootSectorCrc(const uint16_t* words, uint32_t count);

}  // namespace sim
