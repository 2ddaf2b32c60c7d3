// keyfeign's keyboard and mouse reports and the frames they make.
#include "keyfeign/reports.h"

#include <gtest/gtest.h>

namespace {

using namespace keyfeign;

// Scan codes given to press and release; the frames below show left shift as modifier 02 and A as
// key 04.
constexpr uint32_t kLeftShift = 0x2A, kRightShift = 0x36, kLeftControl = 0x1D, kA = 0x1E;

TEST(KeyboardReportTest, ShiftThenAThenShiftReleased) {
    KeyboardReport report;
    EXPECT_TRUE(report.press(kLeftShift));
    EXPECT_EQ(KeyboardReport::frameText(report.frame()), "0c 00 a1 01 02 00 00 00 00 00 00 00");
    EXPECT_TRUE(report.press(kA));
    EXPECT_EQ(KeyboardReport::frameText(report.frame()), "0c 00 a1 01 02 00 04 00 00 00 00 00");
    // Only the modifier byte clears; the held A keeps its slot.
    EXPECT_TRUE(report.release(kLeftShift));
    EXPECT_EQ(KeyboardReport::frameText(report.frame()), "0c 00 a1 01 00 00 04 00 00 00 00 00");
    EXPECT_FALSE(report.press(kA));  // held: no change
}

TEST(KeyboardReportTest, ReleasingOneModifierClearsOnlyItsBit) {
    KeyboardReport report;
    report.press(kLeftShift);
    report.press(kRightShift);
    report.press(kLeftControl);
    // Each modifier owns a bit: 0x23 minus right shift leaves 0x03, so right shift is 0x20.
    EXPECT_EQ(report.modifiers(), 0x23);
    report.release(kRightShift);
    EXPECT_EQ(report.modifiers(), 0x03);
}

TEST(KeyboardReportTest, SevenKeysAndFreedSlots) {
    KeyboardReport report;
    const uint32_t keys[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};  // q w e r t y
    // Six keys fill every key slot, in press order.
    for (uint32_t key : keys)
        EXPECT_TRUE(report.press(key));
    EXPECT_FALSE(report.press(0x16));  // the seventh is not reported
    EXPECT_EQ(KeyboardReport::frameText(report.frame()), "0c 00 a1 01 00 00 14 1a 08 15 17 1c");
    // The freed slot is reused in place: u's 18 replaces w's 1a at the same position.
    EXPECT_TRUE(report.release(0x11));
    EXPECT_TRUE(report.press(0x16));  // u takes the freed slot
    EXPECT_EQ(KeyboardReport::frameText(report.frame()), "0c 00 a1 01 00 00 14 18 08 15 17 1c");
    EXPECT_FALSE(report.press(0x54));  // beyond the table
    // 0x53 is the last mapped code; 0x54 maps to 0, which press refuses.
    EXPECT_EQ(keyUsage(0x53), 0x4D);
    EXPECT_EQ(keyUsage(0x54), 0);
}

TEST(MouseReportTest, MovesButtonsAndLongJumps) {
    MouseReport mouse;
    mouse.moveTo(0, 0);  // (0, 0) is a real position
    EXPECT_EQ(MouseReport::frameText(mouse.takeFrame()), "08 00 a1 02 00 0 0 00");
    // The step of 200 is split: 127 goes in this frame and 73 in the next, and movementLeft
    // reports any remainder.
    mouse.moveTo(200, -3);
    EXPECT_EQ(MouseReport::frameText(mouse.takeFrame()), "08 00 a1 02 00 127 -3 00");
    EXPECT_TRUE(mouse.movementLeft());
    EXPECT_EQ(MouseReport::frameText(mouse.takeFrame()), "08 00 a1 02 00 73 0 00");
    EXPECT_FALSE(mouse.movementLeft());
    mouse.buttonDown(MouseReport::kLeft);
    mouse.buttonDown(MouseReport::kRight);
    // Moves are relative to the last position: 200 to 190 gives -10.
    mouse.moveTo(190, -3);
    const auto frame = mouse.takeFrame();
    EXPECT_EQ(MouseReport::frameText(frame), "08 00 a1 02 03 -10 0 00");
    EXPECT_EQ(MouseReport::statusText(frame), "Mouse X: -10 Y: 0\nButtons: Left Righ");
    mouse.buttonUp(MouseReport::kRight);  // only its bit
    EXPECT_EQ(MouseReport::statusText(mouse.takeFrame()), "Mouse X: 0 Y: 0\nButton: Left");
}

}  // namespace
