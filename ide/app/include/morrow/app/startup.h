// The IDE's start-up, as the program's main runs it: the application object,
// the checks of the configuration, the main window placed where it was last
// left, the command line, and the event loop.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class MainWindow;

namespace morrow {

// Where the main window opens.  `available` is the primary screen's free
// area; `saved` holds the remembered position and size, each already
// defaulted to defaultWindowGeometry's when none was saved.
QRect defaultWindowGeometry(const QRect& available);
QRect placeMainWindow(const QRect& available, const QRect& saved);

// What the command line asks for.  Only the first recognised argument
// counts; a switch without its file is wrong use.
struct CommandLineRequest {
    enum Kind { Nothing, Project, Workspace, WrongUse };
    Kind kind = Nothing;
    QString path;
};
// `arguments` starts with the program itself.
CommandLineRequest readCommandLine(const QStringList& arguments);

struct StartupOptions {
    // Stands for the folder of the program file (empty: the program's own).
    QString programFolder;
    // Runs once the window is shown and the command line handled, just
    // before the event loop starts.
    std::function<void(MainWindow&)> beforeEventLoop;
};

// Everything main does; answers the exit code.
int runMorrow(int& argc, char** argv, const StartupOptions& options = {});

}  // namespace morrow
