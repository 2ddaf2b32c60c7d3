// keyfeign's dialog: while the keyboard (or the mouse) is connected, the
// keys (or the mouse) of keyfeign's own window keep a HID input report, and
// every 10 ms, when it changed, the report goes out as a frame on the
// serial port.
//
// No global hook is installed (it would capture what the user types into
// other programs): keyfeign reads the events its own window receives.  A
// key's scan code is its native scan code less 8 (X11 and Wayland key codes
// are evdev codes plus 8; evdev codes 0x01 to 0x53 are the set-1 scan
// codes); codes beyond 0x53 are not reported.
#pragma once

#include "keyfeign/comport.h"
#include "keyfeign/reports.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace keyfeign {

class CKeyfeignDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kReportPeriodMs = 10;

    explicit CKeyfeignDlg(QWidget* parent = nullptr);
    ~CKeyfeignDlg() override;

    void toggleKeyboard();
    void toggleMouse();
    // One tick of the report timer.
    void sendReport();
    // A key went down or up (its scan code).
    void onKeyEvent(uint32_t scanCode, bool released);
    // A mouse button (MouseReport's bits) went down or up, or the mouse moved (0).
    void onMouseEvent(uint8_t button, bool down);

    QComboBox* portList() const { return lists_[0]; }
    QComboBox* baudList() const { return lists_[1]; }
    QComboBox* dataBitsList() const { return lists_[2]; }
    QComboBox* parityList() const { return lists_[3]; }
    QComboBox* stopBitsList() const { return lists_[4]; }
    QPushButton* keyboardButton() const { return keyboardButton_; }
    QPushButton* mouseButton() const { return mouseButton_; }
    QLineEdit* lastReport() const { return lastReport_; }
    QLabel* status() const { return status_; }
    bool portOpen() const { return static_cast<bool>(port_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Connects or disconnects the keyboard (or the mouse).
    void toggle(bool keyboard);
    void openPort();
    void closePort();
    // A port failure: its text in a box, the port closed, back to idle.
    void portFailed(const std::runtime_error& failure);
    void disconnectAll();
    void setTracking(bool on);

    std::unique_ptr<COMPort> port_;
    KeyboardReport keyboard_;
    MouseReport mouse_;
    bool keyboardChanged_ = false;
    bool mouseChanged_ = false;
    bool keyboardHooked_ = false;
    bool mouseHooked_ = false;
    QTimer* timer_;
    QComboBox* lists_[5];
    QPushButton* keyboardButton_;
    QPushButton* mouseButton_;
    QLineEdit* lastReport_;
    QLabel* status_;
};

}  // namespace keyfeign
