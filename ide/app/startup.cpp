/*
 * Starts the IDE. runMorrow builds the application and stops with a warning if the UI
 * configuration is missing. It then creates the main window, places it from the saved geometry,
 * opens a project or workspace named on the command line, and runs the event loop. The geometry
 * and argument helpers take rectangles or argument lists and keep no state. The window's last
 * position is kept in settings under a Geometry group; a saved position with x or y below 1 falls
 * back to the default placement.
 */
#include "morrow/app/startup.h"

#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "prompter/prompter.h"

#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QtDebug>

#include <memory>

namespace morrow {

// For a 1920 by 1080 screen at the origin, right is 1919 and bottom is 1079. That gives x and y of
// 50, width 1820 and height 980, leaving a 50-pixel margin on every side.
QRect defaultWindowGeometry(const QRect& available) {
    // The screen less 100 pixels each way.
    return QRect(available.left() + 50, available.top() + 50, available.right() - available.left() - 99,
                 available.bottom() - available.top() - 99);
}

QRect placeMainWindow(const QRect& available, const QRect& saved) {
    QRect wanted = saved;
    // A corner at or beyond the top or left edge is not used; the default rectangle takes its
    // place.
    if (saved.x() < 1 || saved.y() < 1)
        wanted = defaultWindowGeometry(available);
    const int screenWidth = available.right() - available.left() + 1;
    const int screenHeight = available.bottom() - available.top() + 1;
    int x = wanted.x();
    int y = wanted.y();
    int width = wanted.width();
    int height = wanted.height();
    if (x < available.left())
        x = available.left();
    // A position past the screen's width wraps around it: x 2500 on a 1920-wide screen becomes
    // 580. The size is then capped at the screen's own, so a width of 2400 becomes 1920.
    if (x > screenWidth)
        x %= screenWidth;
    if (width > screenWidth)
        width = screenWidth;
    if (y < available.top())
        y = available.top();
    if (y > screenHeight)
        y %= screenHeight;
    if (height > screenHeight)
        height = screenHeight;
    return QRect(x, y, width, height);
}

// Skips the program name at index 0 and stops at the first argument that decides the request; any
// later arguments are ignored. A switch given as the last argument has no path after it, so it
// yields WrongUse with an empty path. Arguments that are neither switches nor known endings are
// passed over; if nothing matches, the request is returned as it was constructed.
CommandLineRequest readCommandLine(const QStringList& arguments) {
    CommandLineRequest request;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool last = i + 1 == arguments.size();
        if (argument == QLatin1String("-p") || argument == QLatin1String("/p")) {
            request.kind = last ? CommandLineRequest::WrongUse : CommandLineRequest::Project;
            request.path = last ? QString() : arguments.at(i + 1);
            return request;
        }
        if (argument == QLatin1String("-w") || argument == QLatin1String("/w")) {
            request.kind = last ? CommandLineRequest::WrongUse : CommandLineRequest::Workspace;
            request.path = last ? QString() : arguments.at(i + 1);
            return request;
        }
        // Without a switch the file's ending (in any case) says what it
        // is, as the usage text promises.
        const QString ending = argument.right(4).toLower();
        // For "Demo.MRW" the ending lowercases to ".mrw", which opens a project; ".mrk" opens a
        // workspace.
        if (ending == QLatin1String(".mrk") || ending == QLatin1String(".mrw")) {
            request.kind = ending == QLatin1String(".mrw") ? CommandLineRequest::Project
                                                           : CommandLineRequest::Workspace;
            request.path = argument;
            return request;
        }
    }
    return request;
}

namespace {

QString translate(const char* text) { return QCoreApplication::translate("main", text); }

// Each key falls back to the default rectangle's value, so a first run with nothing saved starts
// from defaultWindowGeometry. The maximised flag is passed back through the pointer, and the
// rectangle is then fitted by placeMainWindow.
QRect restoredGeometry(QSettings& settings, const QRect& available, bool* maximised) {
    const QRect defaults = defaultWindowGeometry(available);
    settings.beginGroup(QStringLiteral("/Geometry"));
    *maximised = settings.value(QStringLiteral("MainWindowMax"), false).toBool();
    const QRect saved(settings.value(QStringLiteral("MainWindowX"), defaults.x()).toInt(),
                      settings.value(QStringLiteral("MainWindowY"), defaults.y()).toInt(),
                      settings.value(QStringLiteral("MainWindowWidth"), defaults.width()).toInt(),
                      settings.value(QStringLiteral("MainWindowHeight"), defaults.height()).toInt());
    settings.endGroup();
    return placeMainWindow(available, saved);
}

}  // namespace

int runMorrow(int& argc, char** argv, const StartupOptions& options) {
    IDEApplication app(argc, argv, options.programFolder);

    // Without the UI configuration the window cannot be built. The splash is closed, a warning
    // names the file, and the program returns 1 before any window exists.
    if (!app.uiConfigExists()) {
        app.finishSplash();
        prompter::warning(nullptr, QStringLiteral("Morrow"),
                          translate("Configuration file ") + QFileInfo(app.uiConfigPath()).fileName() +
                              translate(" not found.\n\n") + app.title() + translate(" is unable to start.\n"));
        return 1;
    }
    // A missing product definition only logs a warning; start-up carries on.
    if (!app.productExists())
        qWarning(
            "Could not find the product definition file product.xml. Your Morrow installation seems to be "
            "incomplete. Falling back to default definitions found in uiconfig.xml.");

    // The window is owned by this unique pointer; the application receives only the raw pointer
    // from get().
    auto window = std::make_unique<MainWindow>(nullptr, QStringLiteral("mainWindow"), Qt::Window);
    app.setMainWindow(window.get());

    bool maximised = false;
    // A platform without any screen still gets a window of a usual size.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect geometry = restoredGeometry(*app.settings(), available, &maximised);
    window->setGeometry(geometry);
    // A maximised window has no start geometry to remember; a normal window records the rectangle
    // it was placed at.
    if (maximised) {
        window->showMaximized();
    } else {
        window->show();
        window->rememberStartGeometry(geometry);
    }
    app.finishSplash();

    int exitCode = 0;
    const CommandLineRequest request = readCommandLine(QCoreApplication::arguments());
    switch (request.kind) {
    case CommandLineRequest::Project: window->openProjectInTemporaryWorkspace(request.path, false); break;
    case CommandLineRequest::Workspace: window->openWorkspace(request.path, false); break;
    // A switch without its file shows the usage text and sets the exit code to 1, which skips the
    // event loop below.
    case CommandLineRequest::WrongUse:
        app.finishSplash();
        prompter::warning(nullptr, QStringLiteral("Morrow"),
                          translate("Incorrect options were specified.\n\n"
                                    "Usage: morrow [option]\n"
                                    "Options:\n"
                                    "-p <project file>\\Morrow opens the specified project\n"
                                    "-w <workspace file>\\Morrow opens the specified workspace\n"
                                    "-p or -w can be omitted if the file extension is .mrw or .mrk respectively\n"));
        exitCode = 1;
        break;
    case CommandLineRequest::Nothing: break;
    }

    // A project's script that closed the IDE (a headless run at its end)
    // leaves nothing for the event loop to do.
    if (exitCode == 0 && window->isVisible()) {
        window->helpHome();
        // Optional hook that receives the shown window just before the event loop starts.
        if (options.beforeEventLoop)
            options.beforeEventLoop(*window);
        exitCode = app.exec();
    }
    // The window goes before the application object.
    window.reset();
    return exitCode;
}

}  // namespace morrow
