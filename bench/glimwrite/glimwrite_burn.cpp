// One burn from Glimwrite's dialog, headless: the dialog opens the simulated
// chip (the SPI transport it is told to keep, in the settings of the caller's
// configuration folder), stops the processor, loads the image and downloads
// it, as the Download button does, then ends.  Exit status 0 when the burn
// reported no error.  With --floor it only shows an empty dialog and closes
// it: what every Qt Widgets program pays offscreen before doing anything.
//
//   glimwrite_burn IMAGE
//   glimwrite_burn --floor
#include "glimwrite/dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: glimwrite_burn IMAGE | --floor\n");
        return 2;
    }
    QApplication application(argc, argv);
    if (QByteArray(argv[1]) == "--floor") {
        QDialog empty;
        empty.show();
        QApplication::processEvents();
        empty.close();
        return 0;
    }
    // Kept from the first round on: a user's start writes no settings.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zykron Devices"));
    const QString chip = QStringLiteral("Simulated Veltrix chip");
    if (settings.value(QStringLiteral("SPI transport")).toString() != chip) {
        settings.setValue(QStringLiteral("SPI transport"), chip);
        settings.sync();
    }
    glimwrite::CGlimwriteDlg dialog;
    if (!dialog.OnInitDialog())
        return 1;
    if (dialog.status()->text() != QLatin1String("Processor Stopped"))
        dialog.toggleProcessor();
    dialog.waitWhileBusy();
    dialog.addImageFile(QString::fromLocal8Bit(argv[1]));
    dialog.OnDownload();
    dialog.waitWhileBusy();
    QApplication::processEvents();
    const bool ok = dialog.chip().GetErrorCode() == FLASH_ERR_NONE;
    if (!ok)
        std::fprintf(stderr, "glimwrite_burn: %s\n", dialog.chip().GetErrorString());
    return ok ? 0 : 1;
}
