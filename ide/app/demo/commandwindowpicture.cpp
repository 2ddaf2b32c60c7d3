// Starts the IDE over an installation, types a few lines into the command
// window as a user would, shows what they set in the Python output window,
// saves a picture of the window and closes it.  For the demo:
//   commandwindowpicture <installation>/bin <picture.png>
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/output/commandlinewindow.h"
#include "morrow/output/outputwindow.h"

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

// Key by key, then Return, so the console handles it as typed.
void typeLine(QWidget* console, const QString& line) {
    for (const QChar character : line) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(console, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(console, &enter);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: commandwindowpicture <installation>/bin <picture.png>\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[2]);
    int count = 1;
    char* arguments[] = {argv[0], nullptr};
    bool saved = false;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            auto* output = window.dock(MainWindow::Dock::Output);
            auto* pythonOutput = window.findChild<QDockWidget*>(QStringLiteral("pythonOutputDockWindow"));
            if (!output || !pythonOutput || !window.outputWindow())
                return window.fileExit();
            window.resizeDocks({output}, {260}, Qt::Vertical);
            window.viewCommand();
            CommandLineWindow* console = window.outputWindow()->commandWindow();
            for (const char* line : {"print(app.version, app.state)", "app.plugins.keys",
                                     "for name in ('speed', 'gain'):", "app.outputWindow[name] = str(len(name))", "",
                                     "app.outputWindow.show()", "app.doAction('noSuchAction')"})
                typeLine(console, QString::fromLatin1(line));
            window.resizeDocks({pythonOutput}, {240}, Qt::Horizontal);
            QTimer::singleShot(0, &window, [&] {
                saved = window.grab().save(picture, "PNG");
                window.fileExit();
            });
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    if (code != 0)
        return code;
    if (!saved) {
        std::fprintf(stderr, "commandwindowpicture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
