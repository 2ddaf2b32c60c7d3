// The keyboard and mouse input reports keyfeign keeps and the frames it
// writes: the frame's length (low byte first), 0xA1 (a Bluetooth HID input
// report), the report number (1 keyboard, 2 mouse) and the report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace keyfeign {

// The HID usage of a keyboard scan code (set 1, 0x00 to 0x53); 0 for codes
// beyond the table, which are not reported.
uint8_t keyUsage(uint32_t scanCode);

class KeyboardReport {
public:
    static constexpr size_t kFrameSize = 12;
    using Frame = std::array<uint8_t, kFrameSize>;

    // A key went down or up (scan code); true when the report changed.
    bool press(uint32_t scanCode);
    bool release(uint32_t scanCode);

    Frame frame() const;
    uint8_t modifiers() const { return modifiers_; }
    // "%02x" for each byte, separated by blanks.
    static std::string frameText(const Frame& frame);

private:
    uint8_t modifiers_ = 0;
    uint8_t keys_[6] = {};
};

class MouseReport {
public:
    static constexpr size_t kFrameSize = 8;
    using Frame = std::array<uint8_t, kFrameSize>;
    static constexpr uint8_t kLeft = 0x01, kRight = 0x02, kMiddle = 0x04;

    void buttonDown(uint8_t bit) { buttons_ |= bit; }
    void buttonUp(uint8_t bit) { buttons_ &= static_cast<uint8_t>(~bit); }

    // Takes the cursor's position for the next frame: the first position
    // gives no movement; a movement beyond -127..127 goes out as 127 (or
    // -127) with the rest left for the following frames.
    void moveTo(int x, int y);
    // The next frame, taking its share of the movement.
    Frame takeFrame();
    // Whether movement is still owed to the chip.
    bool movementLeft() const { return restX_ != 0 || restY_ != 0; }
    uint8_t buttons() const { return buttons_; }

    // "%02x %02x %02x %02x %02x %i %i %02x".
    static std::string frameText(const Frame& frame);
    // "Mouse X: %i Y: %i" and the buttons held.
    static std::string statusText(const Frame& frame);

private:
    uint8_t buttons_ = 0;
    std::optional<std::pair<int, int>> last_;
    int restX_ = 0;
    int restY_ = 0;
};

}  // namespace keyfeign
