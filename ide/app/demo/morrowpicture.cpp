// Starts the IDE over an installation as its program would, saves pictures
// of it once the main window shows, and closes it.  For the demo:
//   morrowpicture <installation>/bin <folder> [morrow arguments...]
// writes <folder>/morrow.png (the main window, with its navigator and output
// docks brought out as a user would) and <folder>/morrow-debug-menu.png (the
// Debug menu opened below its title).
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"

#include <QDir>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

bool saveMenu(MainWindow& window, const QString& name, const QString& file) {
    QMenu* menu = window.findChild<QMenu*>(name);
    if (!menu)
        return false;
    const QRect title = window.menuBar()->actionGeometry(menu->menuAction());
    menu->popup(window.menuBar()->mapToGlobal(title.bottomLeft()));
    const bool saved = menu->grab().save(file, "PNG");
    menu->hide();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: morrowpicture <installation>/bin <folder> [morrow arguments...]\n");
        return 2;
    }
    const QString programFolder = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    // morrow sees its own name and the arguments after the folder.
    std::vector<char*> arguments{argv[0]};
    for (int i = 3; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;

    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = programFolder;
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            // Their widgets are still empty and would be drawn as thin
            // strips: they get the room a user would drag them to.
            auto* navigator = window.dock(MainWindow::Dock::Navigator);
            auto* output = window.dock(MainWindow::Dock::Output);
            if (navigator && output) {
                navigator->show();
                output->show();
                window.resizeDocks({navigator}, {220}, Qt::Horizontal);
                window.resizeDocks({output}, {160}, Qt::Vertical);
            }
            // The picture once the window has laid the docks out.
            QTimer::singleShot(0, &window, [&] {
                saved = window.grab().save(folder.filePath("morrow.png"), "PNG") &&
                        saveMenu(window, "debugMenu", folder.filePath("morrow-debug-menu.png"));
                window.fileExit();
            });
        });
    };
    const int code = morrow::runMorrow(count, arguments.data(), options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "morrowpicture: cannot write the pictures into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
