/*
 * Builds keyfeign's dialog and ties its parts together. toggle opens a COMPort from the five
 * lists, installs an application-wide event filter and starts a 10 ms timer. eventFilter turns the
 * window's key and mouse events into edits of keyboard_ or mouse_ through onKeyEvent and
 * onMouseEvent, which set the matching changed flag. On each tick, sendReport writes at most one
 * frame when the hooked report changed. Any port error goes through portFailed, which tears
 * everything down via disconnectAll before showing the text.
 */
#include "keyfeign/keyfeigndlg.h"

#include "prompter/prompter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace keyfeign {
namespace {

// Indexed by the baud list's position: index 11 is 115200, the default selected below.
const uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,
                               19200, 38400, 56000, 57600, 115200, 256000, 460800};

// X11 and Wayland key codes are evdev codes plus 8.
constexpr quint32 kNativeScanCodeOffset = 8;

}  // namespace

CKeyfeignDlg::CKeyfeignDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Keyfeign"));
    auto* layout = new QVBoxLayout(this);
    auto* uart = new QGroupBox(tr("Uart Setup"), this);
    auto* form = new QFormLayout(uart);
    const char* const labels[] = {"Comport", "Baudrate", "Data bits", "Parity", "Stop bits"};
    // lists_ keeps a fixed order (port, baud, data bits, parity, stop bits) that the accessors and
    // openPort rely on.
    for (int i = 0; i < 5; ++i) {
        lists_[i] = new QComboBox(uart);
        form->addRow(tr(labels[i]), lists_[i]);
    }
    // COM1 to COM24; openPort rebuilds the name from index+1, so index 4 opens COM5.
    for (int n = 1; n <= 24; ++n)
        lists_[0]->addItem(QStringLiteral("COM%1").arg(n));
    for (uint32_t rate : kBaudRates)
        lists_[1]->addItem(QString::number(rate));
    // Data bits 4 to 8 sit at index bits-4; 4 is listed, but applyState refuses it on connect.
    for (int bits = 4; bits <= 8; ++bits)
        lists_[2]->addItem(QString::number(bits));
    // The parity and stop-bit entries must keep the order of openPort's parities and stops arrays,
    // which map an index to a setting.
    for (const char* parity : {"None", "Odd", "Even", "Mark", "Space"})
        lists_[3]->addItem(tr(parity));
    for (const char* stop : {"1", "1.5", "2"})
        lists_[4]->addItem(QString::fromLatin1(stop));
    lists_[1]->setCurrentIndex(11);  // 115200
    lists_[2]->setCurrentIndex(4);  // 8
    layout->addWidget(uart);

    auto* modes = new QGridLayout;
    keyboardButton_ = new QPushButton(tr("Connect Keyboard"), this);
    mouseButton_ = new QPushButton(tr("Connect Mouse"), this);
    modes->addWidget(keyboardButton_, 0, 0);
    modes->addWidget(new QLabel(tr("For the HID keyboard example application"), this), 0, 1);
    modes->addWidget(mouseButton_, 1, 0);
    modes->addWidget(new QLabel(tr("For the HID mouse example application"), this), 1, 1);
    layout->addLayout(modes);
    auto* reportRow = new QFormLayout;
    lastReport_ = new QLineEdit(this);
    lastReport_->setReadOnly(true);
    lastReport_->setMinimumWidth(320);
    reportRow->addRow(tr("Last Sent Report"), lastReport_);
    layout->addLayout(reportRow);
    status_ = new QLabel(this);
    status_->setMinimumHeight(2 * status_->fontMetrics().height());
    layout->addWidget(status_);
    auto* close = new QPushButton(tr("Close"), this);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Without auto-default, Return typed into the window while keys are forwarded does not click a
    // button.
    for (QPushButton* b : {keyboardButton_, mouseButton_, close})
        b->setAutoDefault(false);

    connect(keyboardButton_, &QPushButton::clicked, this, &CKeyfeignDlg::toggleKeyboard);
    connect(mouseButton_, &QPushButton::clicked, this, &CKeyfeignDlg::toggleMouse);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    timer_ = new QTimer(this);
    timer_->setInterval(kReportPeriodMs);
    connect(timer_, &QTimer::timeout, this, &CKeyfeignDlg::sendReport);

    auto* about = new QAction(tr("&About Keyfeign..."), this);
    connect(about, &QAction::triggered, this,
            [this] { prompter::information(this, tr("About Keyfeign"), tr("Keyfeign Version 1.0")); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Detaches the application-wide filter that toggle may have installed with this dialog as the
// filter object.
CKeyfeignDlg::~CKeyfeignDlg() { qApp->removeEventFilter(this); }

void CKeyfeignDlg::openPort() {
    // When the open itself fails, port_ stays empty; a failure in a later applyState leaves the
    // open port in port_, where portFailed's disconnectAll closes it.
    port_ = std::make_unique<COMPort>(QStringLiteral("COM%1").arg(lists_[0]->currentIndex() + 1).toStdString());
    PortState& state = port_->state();
    // Each field is applied right after it is set, so the first setting the port refuses throws
    // with the earlier ones already in effect. std::max turns an empty list's -1 into index 0.
    state.baud = kBaudRates[std::max(lists_[1]->currentIndex(), 0)];
    port_->applyState();
    state.dataBits = lists_[2]->currentIndex() + 4;
    port_->applyState();
    static const platform::Parity parities[] = {platform::Parity::None, platform::Parity::Odd, platform::Parity::Even,
                                                platform::Parity::Mark, platform::Parity::Space};
    state.parity = parities[std::max(lists_[3]->currentIndex(), 0)];
    port_->applyState();
    static const StopBits stops[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
    state.stopBits = stops[std::max(lists_[4]->currentIndex(), 0)];
    port_->applyState();
    // Flow control off with RTS asserted, replacing the CTS and handshake setup that the COMPort
    // constructor applied.
    state.ctsFlow = false;
    state.dsrFlow = false;
    state.rts = RtsControl::Enable;
    port_->applyState();
    port_->setReadInterval(0xFFFFFFFFu);
    // The lists are locked only after every setting has been taken, so a failed connect leaves
    // them editable.
    for (QComboBox* list : lists_)
        list->setEnabled(false);
}

void CKeyfeignDlg::closePort() {
    port_.reset();
    for (QComboBox* list : lists_)
        list->setEnabled(true);
}

void CKeyfeignDlg::setTracking(bool on) {
    // Qt delivers mouse moves without a held button only to widgets with tracking on, and the
    // filter sees events per widget, so each child needs it too.
    setMouseTracking(on);
    for (QWidget* child : findChildren<QWidget*>())
        child->setMouseTracking(on);
}

void CKeyfeignDlg::disconnectAll() {
    closePort();
    timer_->stop();
    // The filter is removed only when it was installed, and both flags are cleared, so no
    // disconnect leaves it attached.
    if (keyboardHooked_ || mouseHooked_)
        qApp->removeEventFilter(this);
    keyboardHooked_ = mouseHooked_ = false;
    setTracking(false);
    keyboardButton_->setEnabled(true);
    mouseButton_->setEnabled(true);
    keyboardButton_->setText(tr("Connect Keyboard"));
    mouseButton_->setText(tr("Connect Mouse"));
}

void CKeyfeignDlg::portFailed(const std::runtime_error& failure) {
    disconnectAll();
    prompter::critical(this, windowTitle(), QString::fromLatin1(failure.what()));
}

void CKeyfeignDlg::toggleKeyboard() { toggle(true); }

void CKeyfeignDlg::toggleMouse() { toggle(false); }

// While the port is open, any toggle disconnects. The other button is disabled then, so in
// practice only the connected mode's own button reaches this branch.
void CKeyfeignDlg::toggle(bool keyboard) {
    QPushButton* own = keyboard ? keyboardButton_ : mouseButton_;
    QPushButton* other = keyboard ? mouseButton_ : keyboardButton_;
    const QString name = keyboard ? tr("Keyboard") : tr("Mouse");
    bool& changed = keyboard ? keyboardChanged_ : mouseChanged_;
    if (port_) {
        disconnectAll();
        status_->setText(tr("%1 disconnected").arg(name));
    } else {
        try {
            openPort();
        } catch (const std::runtime_error& failure) {
            portFailed(failure);
            // No frame from before the failure may go out on a later connect.
            changed = false;
            return;
        }
        // Installed on the application, not the dialog, so key events reach it whichever child
        // widget has focus.
        qApp->installEventFilter(this);
        (keyboard ? keyboardHooked_ : mouseHooked_) = true;
        if (!keyboard)
            setTracking(true);
        timer_->start();
        other->setEnabled(false);
        own->setText(tr("Disconnect %1").arg(name));
        status_->setText(tr("%1 connected").arg(name));
    }
    // A fresh connection sends nothing until the next event changes the report.
    changed = false;
}

bool CKeyfeignDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only what reaches this program's own windows; the event goes on.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeats are dropped so a held key yields one press. Codes below 8 are skipped
        // because subtracting the unsigned offset would wrap.
        if (keyboardHooked_ && !key->isAutoRepeat() && key->nativeScanCode() >= kNativeScanCodeOffset)
            onKeyEvent(key->nativeScanCode() - kNativeScanCodeOffset, event->type() == QEvent::KeyRelease);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        if (!mouseHooked_)
            break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        uint8_t bit = 0;
        if (event->type() != QEvent::MouseMove) {
            // Buttons other than left, right and middle are ignored entirely.
            bit = mouse->button() == Qt::LeftButton     ? MouseReport::kLeft
                  : mouse->button() == Qt::RightButton  ? MouseReport::kRight
                  : mouse->button() == Qt::MiddleButton ? MouseReport::kMiddle
                                                        : 0;
            if (!bit)
                break;
        }
        // A move passes bit 0, so the down flag goes unused; position is read later, at the tick.
        onMouseEvent(bit, event->type() == QEvent::MouseButtonPress);
        break;
    }
    default: break;
    }
    return false;
}

void CKeyfeignDlg::onKeyEvent(uint32_t scanCode, bool released) {
    // A press or release that leaves the report unchanged (duplicate, untabled code, six keys
    // full) schedules no frame.
    if (released ? keyboard_.release(scanCode) : keyboard_.press(scanCode))
        keyboardChanged_ = true;
    status_->clear();
}

void CKeyfeignDlg::onMouseEvent(uint8_t button, bool down) {
    if (button) {
        if (down)
            mouse_.buttonDown(button);
        else
            mouse_.buttonUp(button);
    }
    // Set even for a pure move: the movement is measured from the cursor when the timer fires.
    mouseChanged_ = true;
}

void CKeyfeignDlg::sendReport() {
    if (!port_)
        return;
    try {
        // One frame per tick at most. Only one mode is hooked at a time, so the keyboard-first
        // order rarely matters.
        if (keyboardChanged_ && keyboardHooked_) {
            const KeyboardReport::Frame frame = keyboard_.frame();
            port_->write(frame.data(), frame.size());
            lastReport_->setText(QString::fromStdString(KeyboardReport::frameText(frame)));
            keyboardChanged_ = false;
        } else if (mouseChanged_ && mouseHooked_) {
            // The global cursor position, not the event's local one, feeds moveTo, so moves
            // outside the widgets still count.
            const QPoint position = QCursor::pos();
            mouse_.moveTo(position.x(), position.y());
            const MouseReport::Frame frame = mouse_.takeFrame();
            port_->write(frame.data(), frame.size());
            lastReport_->setText(QString::fromStdString(MouseReport::frameText(frame)));
            status_->setText(QString::fromStdString(MouseReport::statusText(frame)));
            // A long move goes out over several frames.
            mouseChanged_ = mouse_.movementLeft();
        }
    } catch (const std::runtime_error& failure) {
        // A failed write closes the port, stops the timer and reports the error text.
        portFailed(failure);
    }
}

}  // namespace keyfeign
