// keyfeign: sends the keys or the mouse of its own window to a chip's HID
// example application as HID report frames over a COM port.
#include "keyfeign/keyfeigndlg.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    keyfeign::CKeyfeignDlg dialog;
    dialog.exec();
    return 0;
}
