/*
 * Turns bytes from the chip into display lines, keeping one unfinished line per stream key so that
 * text split across calls carries on where it stopped; each finished line, ended with "\r\n", is
 * appended to the caller's vector.
 */
#include "lurkview/debuglines.h"

namespace lurkview {

void DebugLines::add(int32_t key, const uint8_t* bytes, size_t count, std::vector<std::string>& finished) {
    static const char digits[] = "0123456789abcdef";
    std::string& buffer = buffers_[key];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x00 || b == 0x0A) {
            buffer += "\r\n";
            finished.push_back(std::move(buffer));
            // Cleared after the move because a moved-from string is left in an unspecified state,
            // and the next line of this key must start empty.
            buffer.clear();
        } else if (b == 0x5C) {
            buffer += "\\\\";
        } else if (b >= 0x20 && b <= 0x7E) {
            buffer += static_cast<char>(b);
        } else {
            buffer += "\\0x";
            buffer += digits[b >> 4];
            buffer += digits[b & 0xF];
        }
        // Checked after the byte is added, so an escape of five characters can carry a line up to
        // four characters past kLongestLine.
        if (buffer.size() >= kLongestLine) {
            buffer += "\r\n";
            finished.push_back(std::move(buffer));
            buffer.clear();
        }
    }
}

std::string DebugLines::pending(int32_t key) const {
    auto it = buffers_.find(key);
    return it == buffers_.end() ? std::string() : it->second;
}

}  // namespace lurkview
