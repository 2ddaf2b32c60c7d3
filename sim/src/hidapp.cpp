/*
 * Turns a byte stream of HID input report frames into text lines. receive keeps unused bytes
 * between calls, frameAt judges whether a frame starts at the front, and decode formats a keyboard
 * or mouse frame.
 */
#include "sim/hidapp.h"

#include <cstdio>

namespace sim {
namespace {

constexpr uint8_t kInputReport = 0xA1;
constexpr size_t kKeyboardFrame = 12;
constexpr size_t kMouseFrame = 8;

// The length of the frame at the start of the bytes when it is a good
// frame's beginning; 0 when it is not; SIZE_MAX when more bytes are needed
// to tell.
size_t frameAt(const std::vector<uint8_t>& b) {
    if (b.size() < 4)
        return SIZE_MAX;
    // The first two bytes are the frame's whole length, low byte first. 0C 00 A1 01 starts a
    // keyboard frame of 12 bytes, and 08 00 A1 02 starts a mouse frame of 8.
    const size_t length = b[0] | b[1] << 8;
    if (b[2] != kInputReport)
        return 0;
    if (!(length == kKeyboardFrame && b[3] == 1) && !(length == kMouseFrame && b[3] == 2))
        return 0;
    if (b.size() < length)
        return SIZE_MAX;
    const uint8_t reserved = length == kKeyboardFrame ? b[5] : b[7];
    return reserved == 0 ? length : 0;
}

std::string decode(const uint8_t* f) {
    char line[96];
    if (f[3] == 1) {
        std::snprintf(line, sizeof line, "keyboard modifiers 0x%02x keys %02x %02x %02x %02x %02x %02x", f[4], f[6],
                      f[7], f[8], f[9], f[10], f[11]);
    } else {
        std::snprintf(line, sizeof line, "mouse buttons 0x%02x x %d y %d", f[4], static_cast<int8_t>(f[5]),
                      static_cast<int8_t>(f[6]));
    }
    return line;
}

}  // namespace

std::vector<std::string> HidFrameReader::receive(const uint8_t* bytes, size_t count) {
    pending_.insert(pending_.end(), bytes, bytes + count);
    std::vector<std::string> lines;
    size_t used = 0;
    while (used < pending_.size()) {
        // At most 12 bytes are copied, which is the longest frame, so frameAt sees all it needs.
        const std::vector<uint8_t> rest(pending_.begin() + static_cast<long>(used),
                                        pending_.begin() + static_cast<long>(std::min(used + 12, pending_.size())));
        const size_t length = frameAt(rest);
        // Too few bytes to tell, so they wait for the next call.
        if (length == SIZE_MAX)
            break;
        // The front is not a frame start, so one byte is skipped and reported; the reader finds
        // the next frame byte by byte.
        if (length == 0) {
            char line[40];
            std::snprintf(line, sizeof line, "bad frame: skipped 0x%02x", pending_[used]);
            lines.push_back(line);
            ++used;
            continue;
        }
        lines.push_back(decode(pending_.data() + used));
        used += length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
    return lines;
}

}  // namespace sim
