#include "norflash.h"

#include "platform/crc32.h"
#include "platform/files.h"

#include <algorithm>
#include <system_error>

namespace sim {

NorFlash::NorFlash(uint32_t sectors)
    : sectors_(std::clamp<uint32_t>(sectors, 1, kMaxSectors)), words_(sectors_ * kSectorWords, 0xFFFF) {}

bool NorFlash::attach(const std::filesystem::path& file) {
    file_ = file;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // Only a regular file of the flash's size is taken as its contents; a
    // symbolic link in its place is not followed but replaced.
    const auto status = std::filesystem::symlink_status(file, error);
    std::string bytes;
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(file, error) == words_.size() * 2 &&
        !error && platform::readWholeFile(file, bytes) && bytes.size() == words_.size() * 2) {
        for (size_t i = 0; i < words_.size(); ++i)
            words_[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                              (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        kept_ = true;
        return true;
    }
    // A file of another size belongs to a flash of another size: start over
    // from what this flash holds.
    return storeWhole();
}

bool NorFlash::resize(uint32_t sectors) {
    const std::vector<uint16_t> before = words_;
    const uint32_t sectorsBefore = sectors_;
    sectors_ = std::clamp<uint32_t>(sectors, 1, kMaxSectors);
    words_.resize(sectors_ * kSectorWords, 0xFFFF);
    if (file_.empty() || storeWhole())
        return true;
    words_ = before;
    sectors_ = sectorsBefore;
    return false;
}

uint16_t NorFlash::read(uint32_t word) const {
    if (word >= words_.size())
        return 0xFFFF;
    if (stuck_ && *stuck_ == word)
        return stuckValue_;
    return words_[word];
}

void NorFlash::readSector(uint32_t sector, uint16_t* out) const {
    for (uint32_t i = 0; i < kSectorWords; ++i)
        out[i] = read(sector * kSectorWords + i);
}

bool NorFlash::program(uint32_t word, const uint16_t* values, uint32_t count) {
    if (word >= words_.size())
        return true;
    count = std::min<uint32_t>(count, static_cast<uint32_t>(words_.size()) - word);
    const std::vector<uint16_t> before(words_.begin() + word, words_.begin() + word + count);
    for (uint32_t i = 0; i < count; ++i)
        words_[word + i] &= values[i];
    if (store(word, count))
        return true;
    std::copy(before.begin(), before.end(), words_.begin() + word);  // the flash did not take it
    return false;
}

std::optional<uint32_t> NorFlash::eraseSector(uint32_t sector) {
    if (sector >= sectors_)
        return sector * kSectorWords;
    const uint32_t first = sector * kSectorWords;
    const std::vector<uint16_t> before(words_.begin() + first, words_.begin() + first + kSectorWords);
    for (uint32_t i = first; i < first + kSectorWords; ++i)
        if (!(noErase_ && *noErase_ == i))
            words_[i] = 0xFFFF;
    if (!store(first, kSectorWords)) {
        std::copy(before.begin(), before.end(), words_.begin() + first);  // the flash did not take it
        return first;
    }
    for (uint32_t i = first; i < first + kSectorWords; ++i)
        if (read(i) != 0xFFFF)
            return i;
    return std::nullopt;
}

std::optional<uint32_t> NorFlash::eraseAll() {
    std::optional<uint32_t> firstBad;
    for (uint32_t s = 0; s < sectors_; ++s) {
        const auto bad = eraseSector(s);
        if (bad && !firstBad)
            firstBad = bad;
    }
    return firstBad;
}

std::string NorFlash::bytesOf(uint32_t first, uint32_t count) const {
    std::string bytes(count * 2, '\0');
    for (uint32_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<char>(words_[first + i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(words_[first + i] >> 8);
    }
    return bytes;
}

bool NorFlash::storeWhole() {
    kept_ = platform::writeFileAtomically(file_, bytesOf(0, static_cast<uint32_t>(words_.size())), &problem_);
    return kept_;
}

bool NorFlash::store(uint32_t first, uint32_t count) {
    if (file_.empty() || count == 0)
        return true;
    // In place while the file is the flash's own; otherwise (a link or
    // anything else put in its place, or a file that could not be written
    // before) the whole flash is written anew through a temporary file.
    if (kept_ && platform::writeInPlace(file_, uint64_t(first) * 2, bytesOf(first, count), &problem_))
        return true;
    return storeWhole();
}

uint32_t bootSectorCrc(const uint16_t* words, uint32_t count) { return platform::crc32::bootProgramCrc(words, count); }

}  // namespace sim
