// Glimwrite headless for the demo: opens the dialog on the simulated chip
// (the SPI transport it is told to keep, in the settings of the caller's
// configuration folder), stops the processor (the flash is identified), burns an image
// as Download does, prints what the dialog shows, and saves pictures:
//   glimwritepicture <folder> IMAGE
// writes <folder>/glimwrite.png (the dialog after the burn) and
// <folder>/glimwrite-erase-options.png (the erase options with the DFU and
// persistent store areas chosen).
#include "glimwrite/dialog.h"
#include "glimwrite/eraseoptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: glimwritepicture <folder> IMAGE\n");
        return 2;
    }
    QApplication application(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zykron Devices"))
        .setValue(QStringLiteral("SPI transport"), QStringLiteral("Simulated Veltrix chip"));
    glimwrite::CGlimwriteDlg dialog;
    if (!dialog.OnInitDialog())
        return 1;
    dialog.show();
    std::printf("transport: %s\n", qPrintable(dialog.transports()->currentText()));
    if (dialog.status()->text() != QLatin1String("Processor Stopped"))
        dialog.toggleProcessor();
    dialog.waitWhileBusy();
    std::printf("processor: %s; %s\n", qPrintable(dialog.status()->text()), qPrintable(dialog.titleText()->text()));
    dialog.addImageFile(QString::fromLocal8Bit(argv[2]));
    dialog.OnDownload();
    dialog.waitWhileBusy();
    QApplication::processEvents();
    std::printf("after Download: %s\n", qPrintable(dialog.status()->text()));
    const bool burnt = dialog.chip().GetErrorCode() == FLASH_ERR_NONE;
    bool saved = dialog.grab().save(folder.filePath(QStringLiteral("glimwrite.png")), "PNG");
    glimwrite::CEraseOptionsDialog options(&dialog.chip(), &dialog);
    options.show();
    options.setArea(options.dfuBox(), true);
    options.setArea(options.persistentStoreBox(), true);
    QApplication::processEvents();
    std::printf("erase options: data %s, code %s, flash %s\n",
                qPrintable(options.rangeBox(glimwrite::CEraseOptionsDialog::kDataBox)->text()),
                qPrintable(options.rangeBox(glimwrite::CEraseOptionsDialog::kCodeBox)->text()),
                qPrintable(options.rangeBox(glimwrite::CEraseOptionsDialog::kFlashBox)->text()));
    saved = options.grab().save(folder.filePath(QStringLiteral("glimwrite-erase-options.png")), "PNG") && saved;
    return burnt && saved ? 0 : 1;
}
