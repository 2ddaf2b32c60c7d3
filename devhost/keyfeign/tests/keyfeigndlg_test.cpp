// keyfeign's dialog against the simulated HID application (veltrixapp --app
// hid) on a pty, and its port failures.
#include "keyfeign/keyfeigndlg.h"

#include "prompter/guitestenvironment.h"
#include "prompter/recordingprompter.h"
#include "sim/servedpty.h"
#include "testsupport/background.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using namespace keyfeign;

// Each test gets a test application, a GUI test environment, a prompter that records message boxes
// instead of showing them, and a temporary folder.
class KeyfeignTest : public ::testing::Test {
protected:
    KeyfeignTest() { app_ = prompter::makeTestApplication(); }
    // A key as the window system gives it (X11 key code = scan code + 8).
    static void key(QWidget* to, uint32_t scanCode, bool press) {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, scanCode + 8, 0, 0);
        QApplication::sendEvent(to, &event);
    }

    prompter::GuiTestEnvironment environment_;
    prompter::RecordingPrompter prompter_;
    std::unique_ptr<QApplication> app_;
    testsupport::TempDir temp_;
};

TEST_F(KeyfeignTest, KeysAndTheMouseReachTheHidApplication) {
    const auto log = temp_ / "hid.log";
    // The simulated HID application serves a pty under the name com5 and logs each report it
    // decodes; the test waits for "serving" before opening it.
    testsupport::BackgroundProcess hid(testsupport::stagedProgram("veltrixapp"),
                                       {"--pty", "--port", "com5", "--app", "hid", "--log", log.string()},
                                       temp_ / "hid.out");
    ASSERT_TRUE(hid.waitForOutput("serving")) << hid.output();
    CKeyfeignDlg dialog;
    dialog.show();
    // Index 4 opens COM5, since openPort names the port from index+1.
    dialog.portList()->setCurrentIndex(4);  // COM5
    dialog.toggleKeyboard();
    ASSERT_TRUE(dialog.portOpen()) << (prompter_.boxes().isEmpty() ? "" : prompter_.boxes()[0].text.toStdString());
    EXPECT_EQ(dialog.status()->text(), "Keyboard connected");
    EXPECT_FALSE(dialog.mouseButton()->isEnabled());
    EXPECT_FALSE(dialog.portList()->isEnabled());
    auto sent = [&](const char* text) {
        return prompter::waitWithEvents([&] { return dialog.lastReport()->text() == text; });
    };
    key(&dialog, 0x2A, true);
    ASSERT_TRUE(sent("0c 00 a1 01 02 00 00 00 00 00 00 00"));
    // Sent to the button, not the dialog: the application-wide filter still picks it up, because
    // the button's window is the dialog.
    key(dialog.keyboardButton(), 0x1E, true);  // whichever widget has the focus
    ASSERT_TRUE(sent("0c 00 a1 01 02 00 04 00 00 00 00 00"));
    key(&dialog, 0x2A, false);
    ASSERT_TRUE(sent("0c 00 a1 01 00 00 04 00 00 00 00 00"));
    key(&dialog, 0x1E, false);
    ASSERT_TRUE(sent("0c 00 a1 01 00 00 00 00 00 00 00 00"));
    dialog.toggleKeyboard();
    EXPECT_EQ(dialog.status()->text(), "Keyboard disconnected");
    EXPECT_FALSE(dialog.portOpen());

    dialog.toggleMouse();
    ASSERT_TRUE(dialog.portOpen());
    EXPECT_FALSE(dialog.keyboardButton()->isEnabled());
    QCursor::setPos(100, 100);
    // The first moveTo only records (100,100), so this frame carries zero movement.
    dialog.onMouseEvent(0, false);
    ASSERT_TRUE(sent("08 00 a1 02 00 0 0 00"));
    QCursor::setPos(300, 90);
    // The event's own coordinates are not used; the next tick reads the cursor at (300,90), a move
    // of 200 and -10.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(300, 90), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    // Two ticks: 127 and -10 go out first, then the remaining 73 and 0. Only the last frame stays
    // in the report line.
    ASSERT_TRUE(sent("08 00 a1 02 01 73 0 00"));
    EXPECT_EQ(dialog.status()->text(), "Mouse X: 73 Y: 0\nButton: Left");
    dialog.toggleMouse();

    // The log holds one line per frame received, in order, including the intermediate 127/-10
    // mouse frame the report line never showed.
    const std::vector<std::string> expected{
        "keyboard modifiers 0x02 keys 00 00 00 00 00 00",
        "keyboard modifiers 0x02 keys 04 00 00 00 00 00",
        "keyboard modifiers 0x00 keys 04 00 00 00 00 00",
        "keyboard modifiers 0x00 keys 00 00 00 00 00 00",
        "mouse buttons 0x00 x 0 y 0",
        "mouse buttons 0x01 x 127 y -10",
        "mouse buttons 0x01 x 73 y 0",
    };
    // Polls until the log has at least as many lines as expected, then compares the whole text so
    // any extra frame fails.
    std::string lines;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        lines = testsupport::readFile(log);
        return std::count(lines.begin(), lines.end(), '\n') >= static_cast<long>(expected.size());
    })) << lines;
    std::string joined;
    for (const std::string& line : expected)
        joined += line + "\n";
    EXPECT_EQ(lines, joined);
}

TEST_F(KeyfeignTest, SettingsThePortCannotTakeFailAndReturnToIdle) {
    // A served pty named com2 so that the open succeeds and only applyState can fail.
    sim::ServedPty port;
    std::string error;
    ASSERT_TRUE(port.open("com2", &error)) << error;
    CKeyfeignDlg dialog;
    dialog.portList()->setCurrentIndex(1);
    // Each pass resets to 8 data bits and one stop bit, then sets one refused value: 4 data bits,
    // or 1.5 stop bits.
    for (auto [list, index] : {std::pair{dialog.dataBitsList(), 0}, std::pair{dialog.stopBitsList(), 1}}) {
        dialog.dataBitsList()->setCurrentIndex(4);
        dialog.stopBitsList()->setCurrentIndex(0);
        list->setCurrentIndex(index);
        prompter_.clear();
        dialog.toggleKeyboard();
        ASSERT_EQ(prompter_.boxes().size(), 1);
        EXPECT_EQ(prompter_.boxes()[0].text, "COMPort: could not modify serial port state.");
        EXPECT_FALSE(dialog.portOpen());
        EXPECT_TRUE(dialog.portList()->isEnabled());
        EXPECT_TRUE(dialog.mouseButton()->isEnabled());
        EXPECT_EQ(dialog.keyboardButton()->text(), "Connect Keyboard");
    }
    // Index 1 is 5 data bits, stop index 2 is two stop bits and parity index 3 is mark, all taken
    // by the pty.
    dialog.dataBitsList()->setCurrentIndex(1);  // 5 data bits and mark parity a pty takes
    dialog.stopBitsList()->setCurrentIndex(2);
    dialog.parityList()->setCurrentIndex(3);
    prompter_.clear();
    dialog.toggleKeyboard();
    EXPECT_TRUE(dialog.portOpen());
    EXPECT_TRUE(prompter_.boxes().isEmpty());
    dialog.toggleKeyboard();
    // No port is served as COM21, so the COMPort constructor throws and the mouse button keeps its
    // idle text.
    dialog.portList()->setCurrentIndex(20);  // COM21: not there
    dialog.toggleMouse();
    ASSERT_EQ(prompter_.boxes().size(), 1);
    EXPECT_EQ(prompter_.boxes()[0].text, "COMPort: failed to open.");
    EXPECT_EQ(dialog.mouseButton()->text(), "Connect Mouse");
}

}  // namespace
