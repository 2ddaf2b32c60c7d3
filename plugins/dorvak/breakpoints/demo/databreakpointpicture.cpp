// A picture of the data breakpoint dialog for the demo:
//   databreakpointpicture <file.png>
// shows the dialog with a symbol and an element index typed in and
// "Read/write" chosen, an earlier address in its history, and saves it.
#include "dorvak/plugin/breakpoints/databreakpointdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QRadioButton>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: databreakpointpicture <file.png>\n");
        return 2;
    }
    DataBreakpointDialog dialog(nullptr, nullptr, nullptr);
    dialog.AddressCombo->addItem(QStringLiteral("0x8010"));
    dialog.AddressCombo->setEditText(QStringLiteral("$main.delayline[100]"));
    dialog.ReadWriteRB->setChecked(true);
    dialog.show();
    QApplication::processEvents();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "databreakpointpicture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
