// The demo's camera on lurkview: connects through the settings dialog with
// an answers line, as a user pasting it would, lets the chip chat, sends a
// VM message, and saves pictures of the three windows:
//   lurkviewpicture <folder> <answers> <VM message>
// writes <folder>/lurkview-settings.png, lurkview.png and
// lurkview-vmdata.png, and prints what the main window shows.
#include "lurkview/lurkviewdlg.h"
#include "lurkview/optiondlg.h"

#include "prompter/guitestenvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lurkviewpicture <folder> <answers> <VM message>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString answers = QString::fromLocal8Bit(argv[2]);
    lurkview::CLurkviewDlg dialog;
    dialog.resize(760, 420);
    dialog.show();
    QTimer::singleShot(0, [&] {
        auto* settings = qobject_cast<lurkview::COptionDlg*>(QApplication::activeModalWidget());
        if (!settings)
            return;
        QGuiApplication::clipboard()->setText(answers);
        settings->paste();
        settings->grab().save(folder.filePath(QStringLiteral("lurkview-settings.png")), "PNG");
        settings->okButton()->click();
    });
    dialog.onConnect();
    if (!dialog.connected()) {
        std::fprintf(stderr, "lurkviewpicture: not connected\n%s\n", qPrintable(dialog.output()->toPlainText()));
        return 1;
    }
    prompter::waitWithEvents([&] { return dialog.output()->toPlainText().endsWith(QStringLiteral("going to sleep")); });
    dialog.onVmData();
    dialog.vmData()->move(dialog.pos() + QPoint(80, 200));
    dialog.vmData()->input()->setText(QString::fromLocal8Bit(argv[3]));
    dialog.vmData()->sendInput();
    prompter::waitWithEvents([&] { return dialog.vmData()->output()->toPlainText().count(QLatin1Char('\n')) >= 3; });
    dialog.grab().save(folder.filePath(QStringLiteral("lurkview.png")), "PNG");
    dialog.vmData()->grab().save(folder.filePath(QStringLiteral("lurkview-vmdata.png")), "PNG");
    std::printf("%s\n-- VM Data --\n%s\n", qPrintable(dialog.output()->toPlainText()),
                qPrintable(dialog.vmData()->output()->toPlainText()));
    return 0;
}
