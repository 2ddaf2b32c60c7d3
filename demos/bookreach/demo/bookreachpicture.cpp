// The demo's camera on bookreach: connects to the chip's phone-book client
// on a COM port, connects to the phone, browses its phone book and saves
// pictures:  bookreachpicture <folder> <port number>
// writes <folder>/bookreach.png (the main dialog and its log) and
// bookreach-browse.png, and prints the log.
#include "bookreach/dialogs.h"

#include "prompter/guitestenvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTimer>

#include <cstdio>

namespace {

bool logHas(bookreach::CBookreachDlg& dialog, const QString& line) {
    return prompter::waitWithEvents(
        [&] { return !dialog.logWindow()->list()->findItems(line, Qt::MatchExactly).isEmpty(); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bookreachpicture <folder> <port number>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bookreach::CBookreachDlg dialog;
    dialog.logToFile()->click();  // the demo keeps no log file
    dialog.show();
    dialog.port()->setValue(QString::fromLocal8Bit(argv[2]).toInt());
    dialog.OnConnectChip();
    dialog.connectOrDisconnect();
    if (!prompter::waitWithEvents([&] { return dialog.state() == bookreach::CBookreachDlg::PbapConnected; })) {
        std::fprintf(stderr, "bookreachpicture: the phone did not connect\n");
        return 1;
    }
    QTimer::singleShot(0, [&] {
        auto* browse = qobject_cast<bookreach::CBrowsePBDlg*>(QApplication::activeModalWidget());
        if (!browse)
            return;
        browse->OnSetPhonebook();
        logHas(dialog, QStringLiteral("    Set Phonebook Completed Successfully"));
        browse->OnGetVCardList();
        logHas(dialog, QStringLiteral("    Get vCard List Completed Successfully"));
        browse->grab().save(folder.filePath(QStringLiteral("bookreach-browse.png")), "PNG");
        auto printList = [browse](const char* title) {
            std::printf("-- %s --\n", title);
            for (int i = 0; i < browse->list()->count(); ++i)
                std::printf("%s\n", qPrintable(browse->list()->item(i)->text()));
        };
        printList("Browse Phonebook: the vCard listing");
        browse->entry()->setText(QStringLiteral("26"));
        browse->OnGetVCardEntry();
        logHas(dialog, QStringLiteral("    Get vCard Entry Completed Successfully"));
        printList("Browse Phonebook: entry 26");
        browse->accept();
    });
    dialog.onBrowsePhonebook();
    // The main dialog with its log window beside it, as on the screen: the
    // log window as tall as the dialog, the two edge to edge.
    const QPixmap main = dialog.grab();
    dialog.logWindow()->resize(dialog.logWindow()->width(), main.height());
    QCoreApplication::processEvents();
    const QPixmap log = dialog.logWindow()->grab();
    QPixmap both(main.width() + log.width(), std::max(main.height(), log.height()));
    both.fill(dialog.palette().color(QPalette::Window));
    QPainter painter(&both);
    painter.drawPixmap(0, 0, main);
    painter.drawPixmap(main.width(), 0, log);
    painter.end();
    both.save(folder.filePath(QStringLiteral("bookreach.png")), "PNG");
    std::printf("-- Phonebook Log --\n");
    for (int i = 0; i < dialog.logWindow()->list()->count(); ++i)
        std::printf("%s\n", qPrintable(dialog.logWindow()->list()->item(i)->text().replace(QLatin1Char('\r'), "")));
    return 0;
}
