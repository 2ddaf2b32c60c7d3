#include "norflash.h"

#include "platform/crc32.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace sim {

NorFlash::NorFlash(uint32_t sectors)
    : sectors_(std::clamp<uint32_t>(sectors, 1, kMaxSectors)), words_(sectors_ * kSectorWords, 0xFFFF) {}

bool NorFlash::attach(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size == words_.size() * 2) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes(size);
        if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
            for (size_t i = 0; i < words_.size(); ++i)
                words_[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            file_ = file;
            return true;
        }
    }
    // A file of another size belongs to a flash of another size: start over
    // from what this flash holds.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    file_ = file;
    store(0, static_cast<uint32_t>(words_.size()));
    return true;
}

void NorFlash::resize(uint32_t sectors) {
    sectors_ = std::clamp<uint32_t>(sectors, 1, kMaxSectors);
    words_.resize(sectors_ * kSectorWords, 0xFFFF);
    if (!file_.empty()) {
        std::error_code error;
        std::filesystem::resize_file(file_, words_.size() * 2, error);
        store(0, static_cast<uint32_t>(words_.size()));
    }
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

void NorFlash::program(uint32_t word, const uint16_t* values, uint32_t count) {
    if (word >= words_.size())
        return;
    count = std::min<uint32_t>(count, static_cast<uint32_t>(words_.size()) - word);
    for (uint32_t i = 0; i < count; ++i)
        words_[word + i] &= values[i];
    store(word, count);
}

std::optional<uint32_t> NorFlash::eraseSector(uint32_t sector) {
    if (sector >= sectors_)
        return sector * kSectorWords;
    const uint32_t first = sector * kSectorWords;
    for (uint32_t i = first; i < first + kSectorWords; ++i)
        if (!(noErase_ && *noErase_ == i))
            words_[i] = 0xFFFF;
    store(first, kSectorWords);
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

void NorFlash::store(uint32_t first, uint32_t count) {
    if (file_.empty() || count == 0)
        return;
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    if (!out)
        return;
    std::vector<uint8_t> bytes(count * 2);
    for (uint32_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words_[first + i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(words_[first + i] >> 8);
    }
    out.seekp(static_cast<std::streamoff>(first) * 2);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t bootSectorCrc(const uint16_t* words, uint32_t count) { return platform::crc32::bootProgramCrc(words, count); }

}  // namespace sim
