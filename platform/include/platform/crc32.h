// CRC-32 of the reflected polynomial 0xEDB88320, a byte at a time through a
// table: the image tools' CRC blocks, the flash boot program's sector CRCs
// and the simulated flash's answers to them all step through this one table.
// No start value or final inversion is applied here: each user starts the
// register and finishes it as its format says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::crc32 {

inline constexpr uint32_t kPolynomial = 0xEDB88320u;
inline constexpr uint32_t kStart = 0xFFFFFFFFu;

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> kTable = makeTable();
static_assert(kTable[1] == 0x77073096u);

// One byte through the register (the standard CRC-32 step).
constexpr uint32_t step(uint32_t reg, uint8_t byte) { return kTable[(reg ^ byte) & 0xFF] ^ (reg >> 8); }

// One byte with the register shifted arithmetically, as the flash boot
// program computes it: a register with its top bit set keeps ones coming in.
constexpr uint32_t stepArithmetic(uint32_t reg, uint8_t byte) {
    return static_cast<uint32_t>(static_cast<int32_t>(reg) >> 8) ^ kTable[(reg ^ byte) & 0xFF];
}

// The boot program's sector CRC: the words fed high byte first through
// stepArithmetic from kStart, without a final inversion.
uint32_t bootProgramCrc(const uint16_t* words, size_t count);

}  // namespace platform::crc32
