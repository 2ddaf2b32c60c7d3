// Starts the IDE over an installation as its program would, searches the
// help and opens the options, saving a picture of each.  For the demo:
//   helppicture <installation>/bin <folder> <search words>
// writes <folder>/morrow-help-search.png (the results page of the search in
// the help browser, the Help tab beside it) and <folder>/morrow-options.png
// (the options dialog on its Format tab).
#include "morrow/app/commands/commands.h"
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/tools/optionsdialog.h"

#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: helppicture <installation>/bin <folder> <search words>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QString words = QString::fromLocal8Bit(argv[3]);
    char* arguments[] = {argv[0], nullptr};
    int count = 1;

    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            auto* navigator = window.dock(MainWindow::Dock::Navigator);
            auto* search = window.findChild<QLineEdit*>(QStringLiteral("SearchEdit"));
            auto* button = window.findChild<QPushButton*>(QStringLiteral("SearchButton"));
            if (!navigator || !search || !button) {
                window.fileExit();
                return;
            }
            navigator->show();
            window.resizeDocks({navigator}, {260}, Qt::Horizontal);
            search->setText(words);
            button->click();
            QTimer::singleShot(0, &window, [&] {
                saved = window.grab().save(folder.filePath(QStringLiteral("morrow-help-search.png")), "PNG");
                OptionsDialog dialog(window.textFormats(), window.commands().tools->externalTools(),
                                     window.debugOptions(), QString(), &window, QStringLiteral("optionsDialog"));
                dialog.findChild<QTabWidget*>(QStringLiteral("TabWidget"))->setCurrentIndex(1);
                dialog.show();
                saved = saved && dialog.grab().save(folder.filePath(QStringLiteral("morrow-options.png")), "PNG");
                dialog.reject();
                window.fileExit();
            });
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "helppicture: cannot write the pictures into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
