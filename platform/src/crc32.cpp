/*
 * Folds 16-bit words into a CRC register started at kStart, each word's high byte before its low.
 */
#include "platform/crc32.h"

namespace platform::crc32 {

uint32_t bootProgramCrc(const uint16_t* words, size_t count) {
    uint32_t reg = kStart;
    for (size_t i = 0; i < count; ++i) {
        reg = stepArithmetic(reg, static_cast<uint8_t>(words[i] >> 8));
        reg = stepArithmetic(reg, static_cast<uint8_t>(words[i]));
    }
    return reg;
}

}  // namespace platform::crc32
