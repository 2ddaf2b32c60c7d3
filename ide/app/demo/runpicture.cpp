// Starts the IDE over an installation as its program would, with a project
// on its command line ("-p", which opens or makes the workspace beside it),
// runs the project in the debugger, and once the program has finished saves
// a picture of the main window with the program's output on the "Debug"
// page.  Prints the window title.  For the demo:
//   runpicture <installation>/bin <picture.png> <project.mrw>
#include "morrow/app/mainwindow.h"
#include "morrow/app/startup.h"
#include "morrow/output/outputwindow.h"

#include <QDeadlineTimer>
#include <QDockWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: runpicture <installation>/bin <picture.png> <project.mrw>\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[2]);
    char pSwitch[] = "-p";
    char* arguments[] = {argv[0], pSwitch, argv[3], nullptr};
    int count = 3;

    bool saved = false;
    QString title;
    morrow::StartupOptions options;
    options.programFolder = QString::fromLocal8Bit(argv[1]);
    options.beforeEventLoop = [&](MainWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            if (!window.currentProject()) {
                window.fileExit();
                return;
            }
            window.debugRun();
            // The simulator runs in slices between events; the picture is
            // taken once the program has ended (or after ten seconds).
            auto* poll = new QTimer(&window);
            const QDeadlineTimer deadline(10000);
            QObject::connect(poll, &QTimer::timeout, &window, [&, poll, deadline] {
                const IdeState state = window.state();
                const bool ended = state == IdeState::Finished || state == IdeState::Panicked ||
                                   state == IdeState::Idle;
                if (!ended && !deadline.hasExpired())
                    return;
                poll->stop();
                if (OutputWindow* output = window.outputWindow())
                    output->displayPage(output->pageForChannel(QStringLiteral("Debug")));
                title = window.windowTitle();
                saved = state == IdeState::Finished && window.grab().save(picture, "PNG");
                window.fileExit();
            });
            poll->start(20);
        });
    };
    const int code = morrow::runMorrow(count, arguments, options);
    if (code != 0)
        return code;
    std::printf("%s\n", qPrintable(title));
    if (!saved) {
        std::fprintf(stderr, "runpicture: %s did not run to its end, or %s could not be written\n", argv[3], argv[2]);
        return 1;
    }
    return 0;
}
