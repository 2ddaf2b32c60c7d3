// The simulated chip's HID application: it takes the report frames a PC
// sends over a COM port and turns each into one decoded line, as a chip
// would turn them into Bluetooth HID reports.  It sends nothing back.
//
// Frames: two bytes of length (low byte first, 12 or 8), 0xA1, the report
// number (1 keyboard, 2 mouse), then the report: a keyboard's modifier bits,
// a reserved 0 and six key usages; a mouse's button bits, X and Y movement
// (signed) and a reserved 0.  Bytes that do not start a good frame are
// reported and skipped one at a time until a frame starts again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class HidFrameReader {
public:
    // Takes bytes from the PC; the lines decoded from them, in order:
    //   "keyboard modifiers 0x02 keys 04 00 00 00 00 00"
    //   "mouse buttons 0x01 x 127 y -3"
    //   "bad frame: skipped 0x.."
    std::vector<std::string> receive(const uint8_t* bytes, size_t count);

private:
    std::vector<uint8_t> pending_;
};

}  // namespace sim
