// bookreach: the PC side of the phone-book access demonstration; drives the
// chip's phone-book access client application over a COM port.
#include "bookreach/dialogs.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bookreach::CBookreachDlg dialog;
    dialog.exec();
    return 0;
}
