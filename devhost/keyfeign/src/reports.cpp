/*
 * Keeps keyfeign's HID reports and serialises them into frames. KeyboardReport tracks modifier
 * bits from a fixed set of scan codes and up to six held key usages looked up in kUsages.
 * MouseReport accumulates cursor movement between takeFrame calls and hands it out in chunks of at
 * most 127 per axis. The text helpers format a frame for the dialog's report line and status
 * label.
 */
#include "keyfeign/reports.h"

#include <algorithm>
#include <cstdio>

namespace keyfeign {
namespace {

// Indexed directly by scan code: 0x54 entries, covering codes 0x00 to 0x53.
const uint8_t kUsages[0x54] = {
    0x00, 0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B, 0x14,
    0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0xE1, 0x04, 0x16, 0x07, 0x09,
    0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35, 0xE2, 0x31, 0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10,
    0x36, 0x37, 0x38, 0xE6, 0x46, 0xE3, 0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,
    0x43, 0x49, 0x47, 0x4B, 0x53, 0x4C, 0x57, 0x51, 0x5E, 0x50, 0x58, 0x4E, 0x52, 0x4F, 0x4A, 0x4D,
};

// The modifier bit of a scan code, 0 for other keys.
uint8_t modifierBit(uint32_t scanCode) {
    switch (scanCode) {
    case 0x1D: return 0x01;  // left Control
    case 0x2A: return 0x02;  // left Shift
    case 0x36: return 0x20;  // right Shift
    case 0x38: return 0x04;  // left Alt
    default: return 0;
    }
}

}  // namespace

// sizeof gives the 0x54 entries, so any larger code maps to 0, which press and release treat as
// not reported.
uint8_t keyUsage(uint32_t scanCode) { return scanCode < sizeof kUsages ? kUsages[scanCode] : 0; }

bool KeyboardReport::press(uint32_t scanCode) {
    // Modifier keys only set a bit and always count as a change, even when the bit was already
    // set.
    if (const uint8_t bit = modifierBit(scanCode)) {
        modifiers_ |= bit;
        return true;
    }
    const uint8_t usage = keyUsage(scanCode);
    if (!usage)
        return false;
    // The usage goes into the first empty slot. An already present usage, or six full slots,
    // changes nothing.
    for (uint8_t& slot : keys_) {
        if (slot == usage)
            return false;
        if (slot == 0) {
            slot = usage;
            return true;
        }
    }
    return false;  // six keys held already
}

bool KeyboardReport::release(uint32_t scanCode) {
    if (const uint8_t bit = modifierBit(scanCode)) {
        modifiers_ &= static_cast<uint8_t>(~bit);  // only this key's bit
        return true;
    }
    const uint8_t usage = keyUsage(scanCode);
    if (!usage)
        return false;
    // Releasing zeroes the slot in place, leaving a gap that the next press fills first.
    for (uint8_t& slot : keys_) {
        if (slot == usage) {
            slot = 0;
            return true;
        }
    }
    return false;
}

KeyboardReport::Frame KeyboardReport::frame() const {
    // Length 12 as two bytes, 0xA1, report 1, modifiers and a zero byte, followed by the six key
    // slots in slot order.
    Frame f{0x0C, 0x00, 0xA1, 0x01, modifiers_, 0x00};
    std::copy(std::begin(keys_), std::end(keys_), f.begin() + 6);
    return f;
}

std::string KeyboardReport::frameText(const Frame& f) {
    char text[64];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x", f[0], f[1], f[2],
                  f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]);
    return text;
}

// Example: last (100,100), then moveTo(300,90) adds 200 and -10 to the rest. The first call only
// records a position.
void MouseReport::moveTo(int x, int y) {
    if (last_) {
        restX_ += x - last_->first;
        restY_ += y - last_->second;
    }
    last_ = std::make_pair(x, y);
}

MouseReport::Frame MouseReport::takeFrame() {
    const int dx = std::clamp(restX_, -127, 127);
    const int dy = std::clamp(restY_, -127, 127);
    restX_ -= dx;
    restY_ -= dy;
    // Casting to uint8_t stores negative moves as two's complement bytes, so -10 goes out as 0xf6.
    return Frame{0x08, 0x00, 0xA1, 0x02, buttons_, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy), 0x00};
}

std::string MouseReport::frameText(const Frame& f) {
    char text[64];
    // The movement bytes are cast back to int8_t so they print signed, as -10 rather than f6.
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x %02x %i %i %02x", f[0], f[1], f[2], f[3], f[4],
                  static_cast<int8_t>(f[5]), static_cast<int8_t>(f[6]), f[7]);
    return text;
}

std::string MouseReport::statusText(const Frame& f) {
    char text[48];
    std::snprintf(text, sizeof text, "Mouse X: %i Y: %i", static_cast<int8_t>(f[5]), static_cast<int8_t>(f[6]));
    std::string status = text;
    const uint8_t buttons = f[4] & (kLeft | kRight | kMiddle);
    if (buttons) {
        // buttons & (buttons-1) is nonzero only when more than one bit is set: 0x01 gives
        // "Button:", 0x03 gives "Buttons:".
        status += (buttons & (buttons - 1)) ? "\nButtons:" : "\nButton:";
        if (buttons & kLeft)
            status += " Left";
        if (buttons & kMiddle)
            status += " Mid";
        if (buttons & kRight)
            status += " Righ";
    }
    return status;
}

}  // namespace keyfeign
