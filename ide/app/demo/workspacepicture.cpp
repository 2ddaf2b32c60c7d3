// Starts the IDE over an installation as its program would, with a workspace
// on its command line ("-w"), opens files through the registry of open
// documents, and saves a picture of the main window with its Window menu
// open over it.  For the demo:
//   workspacepicture <installation>/bin <picture.png> <workspace.mrk> <file>...
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/workspace.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <QToolBar>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: workspacepicture <installation>/bin <picture.png> <workspace.mrk> <file>...\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[2]);
    QStringList files;
    for (int i = 4; i < argc; ++i)
        files << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    char wSwitch[] = "-w";
    char* arguments[] = {argv[0], wSwitch, argv[3], nullptr};
    int count = 3;

    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            bool opened = window.projectWorkspace() != nullptr;
            for (const QString& file : files)
                opened = window.workspace()->openDocument(file, true) && opened;
            if (!opened) {
                window.fileExit();
                return;
            }
            if (auto* navigator = window.dock(MainWindow::Dock::Navigator))
                window.resizeDocks({navigator}, {220}, Qt::Horizontal);
            // The debug tool bar, with the two drop-downs, dragged to the
            // bottom edge, where the open menu leaves both in sight.
            if (auto* debug = window.findChild<QToolBar*>(QStringLiteral("debugToolbar")))
                window.addToolBar(Qt::BottomToolBarArea, debug);
            // The picture once the views and docks are laid out: the window,
            // with its Window menu opened below its title.
            QTimer::singleShot(0, &window, [&] {
                QMenu* menu = window.findChild<QMenu*>(QStringLiteral("windowMenu"));
                if (menu) {
                    const QRect title = window.menuBar()->actionGeometry(menu->menuAction());
                    menu->popup(window.menuBar()->mapToGlobal(title.bottomLeft()));
                    QPixmap shot = window.grab();
                    QPainter painter(&shot);
                    painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
                    painter.end();
                    saved = shot.save(picture, "PNG");
                    menu->hide();
                }
                window.fileExit();
            });
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "workspacepicture: cannot open %s with its files or write %s\n", argv[3], argv[2]);
        return 1;
    }
    return 0;
}
