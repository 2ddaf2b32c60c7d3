/*
 * Turns one received VM unit into something the viewer can show. A word message becomes a line
 * listing every word. A character message gives its key and character. A byte stream becomes a
 * line listing its bytes. Any other message id, an empty unit or a zero length gives the default
 * result. The length comes from the unit's length in words, and the kind is chosen by its message
 * id.
 */
#include "lurkview/vmdecode.h"

#include <cstdio>

namespace lurkview {

namespace {

// Message ids up to 127 are word messages, 128 is a character, and 256 to 767 are byte streams;
// ids between these ranges or above them show nothing.
constexpr uint16_t kLastWordMessage = 127;
constexpr uint16_t kCharacter = 128;
constexpr uint16_t kFirstByteStream = 256;
constexpr uint16_t kLastByteStream = 767;

}  // namespace

VmShown decodeVmUnit(const hostlink::PDU& unit) {
    VmShown shown;
    if (unit.size() == 0)
        return shown;
    const hostlink::VM_PDU message(unit);
    const uint32_t count = message.lengthInWords();
    if (count == 0)
        return shown;
    const uint16_t id = message.messageId();
    char item[16];
    if (id <= kLastWordMessage) {
        shown.kind = VmShown::Line;
        shown.line = "Words: ";
        for (uint32_t w = 0; w < count; ++w) {
            std::snprintf(item, sizeof item, "0x%04X ", message.word(w));
            shown.line += item;
        }
    } else if (id == kCharacter) {
        shown.kind = VmShown::Character;
        shown.key = message.word(2);
        shown.character = static_cast<uint8_t>(message.word(3) & 0xFF);
    } else if (id >= kFirstByteStream && id <= kLastByteStream) {
        shown.kind = VmShown::Line;
        // The id's high byte counts the bytes in the last word (1 or 2), and the stream starts at
        // word 2: for count 4 and id 0x107 that gives 1 + 8 - 6 = 3 bytes, so the high byte of
        // word 3 is left out.
        const int64_t bytes = static_cast<int64_t>(id >> 8) + 2 * static_cast<int64_t>(count) - 6;
        std::snprintf(item, sizeof item, "Bytes 0x%02X:", id & 0xFF);
        shown.line = item;
        for (uint32_t w = 2; w < count; ++w) {
            const uint16_t word = message.word(w);
            std::snprintf(item, sizeof item, "0x%02X ", word & 0xFF);
            shown.line += item;
            if (static_cast<int64_t>(2 * (w - 2) + 1) < bytes) {
                std::snprintf(item, sizeof item, "0x%02X ", word >> 8);
                shown.line += item;
            }
        }
    }
    return shown;
}

}  // namespace lurkview
