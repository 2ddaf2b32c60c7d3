/*
 * Reads and writes DORDEBUG data words, and sizes the MEMORY and HQ scraping units from their word
 * counts.
 */
#include "dorvak/plugin/vxcmd/dordebugpdu.h"

#include <algorithm>

std::vector<uint16_t> VXCMD_DORDEBUG_PDU::dataWords(uint32_t count) const {
    // Counts only whole words past byte 16: a size of 21 gives 2, and a size of 16 or less gives
    // 0.
    const uint32_t held = size() > kDataOffset ? (size() - kDataOffset) / 2 : 0;
    std::vector<uint16_t> words(std::min(count, held));
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = wordAt(kDataOffset + 2 * i);
    return words;
}

void VXCMD_DORDEBUG_PDU::setDataWords(const uint16_t* words, uint32_t count) {
    setWords(kDataOffset, words, count);
    // Sets the length word to the unit's size after setWords may have grown it.
    setLengthFromSize();
}

VXCMD_MEMORY_PDU::VXCMD_MEMORY_PDU(uint16_t wordAddress, uint16_t count) : VXCMD_PDU(kVariableId, 16 + 2u * count) {
    setWord(10, wordAddress);
    setWord(12, count);
}

VXCMD_HQ_SCRAPING_PDU::VXCMD_HQ_SCRAPING_PDU(uint16_t count) : VXCMD_PDU(kVariableId, 12 + 2u * count) {
    setWord(10, count);
}

// The byte count is the smaller of the bytes held and the stored count: size 20 with count 6 gives
// min(8, 12) = 8.
hostlink::HQ_PDU VXCMD_HQ_SCRAPING_PDU::message() const {
    // The message's own words: a short unit is padded to the least size.
    const uint32_t length = size() > 12 ? std::min<uint32_t>(size() - 12, 2u * wordAt(10)) : 0;
    return hostlink::HQ_PDU(data() + 12, length);
}
