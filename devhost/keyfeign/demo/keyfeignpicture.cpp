// The demo's camera on keyfeign: connects the keyboard on a COM port, types
// "Hi!" into its window as the window system would deliver the keys, and
// saves a picture:  keyfeignpicture <folder> <port number>
// writes <folder>/keyfeign.png and prints each frame sent.
#include "keyfeign/keyfeigndlg.h"

#include "prompter/guitestenvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdio>

namespace {

// Lets the window and its report timer run for a while.
void settle(int ms) {
    prompter::waitWithEvents([] { return false; }, ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keyfeignpicture <folder> <port number>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    keyfeign::CKeyfeignDlg dialog;
    dialog.show();
    dialog.portList()->setCurrentIndex(QString::fromLocal8Bit(argv[2]).toInt() - 1);
    dialog.toggleKeyboard();
    if (!dialog.portOpen())
        return 1;
    settle(100);  // the window shown and the report timer running
    // Shift down, h, i, 1 (giving "Hi!" with Shift held for H and !), up.
    const std::pair<uint32_t, bool> keys[] = {{0x2A, true},  {0x23, true}, {0x23, false}, {0x2A, false}, {0x17, true},
                                              {0x17, false}, {0x2A, true}, {0x02, true},  {0x02, false}, {0x2A, false}};
    for (const auto& [scanCode, press] : keys) {
        // X11 key codes are the scan codes plus 8.
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, scanCode + 8, 0, 0);
        QApplication::sendEvent(&dialog, &event);
        settle(40);
        std::printf("%s\n", qPrintable(dialog.lastReport()->text()));
    }
    dialog.grab().save(folder.filePath(QStringLiteral("keyfeign.png")), "PNG");
    dialog.toggleKeyboard();
    return 0;
}
