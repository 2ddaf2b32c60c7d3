/*
 * Wraps the MainWindow held in window_ so that scripts can drive the IDE: each method forwards to
 * the window, to its debug or tools command sets, to its debug options or to the application
 * object. The host keeps no state of its own, so every answer reflects the window at the moment of
 * the call. Enum values such as the IDE state and refresh flags cross to scripts as plain ints and
 * are converted at this boundary.
 */
#include "morrow/app/mainwindowscripthost.h"

#include "morrow/app/commands/commands.h"
#include "morrow/app/commands/debugcommands.h"
#include "morrow/app/commands/toolscommands.h"
#include "morrow/app/ideapplication.h"
#include "morrow/app/mainwindow.h"
#include "morrow/debugger/debugoptions.h"
#include "morrow/scripting/pythonoutputwindow.h"

#include <QDockWidget>
#include <QFileInfo>

QWidget* MainWindowScriptHost::window() { return &window_; }
ProjectWorkspace* MainWindowScriptHost::workspace() { return window_.projectWorkspace(); }
Project* MainWindowScriptHost::currentProject() { return window_.currentProject(); }
// The IDE state reaches scripts as its underlying int value.
int MainWindowScriptHost::state() { return static_cast<int>(window_.state()); }
void MainWindowScriptHost::updateDebugWindows(int flags) {
    // The script's int flags are turned back into refresh flags before the debug commands update
    // the windows.
    window_.commands().debug->updateDebugWindows(DebugRefreshes::fromInt(flags));
}
Workspace* MainWindowScriptHost::documents() { return window_.workspace(); }
void MainWindowScriptHost::viewDisassembly() { window_.debugViewDisassembly(); }
QAction* MainWindowScriptHost::actionByName(const QString& name) { return window_.action(name); }

void MainWindowScriptHost::build(bool rebuild) {
    // True asks for a full rebuild, false for an ordinary build.
    if (rebuild)
        window_.buildRebuild();
    else
        window_.buildBuild();
}

// A script opens workspaces as File > Open Workspace does: a project file
// through its workspace, never as a text document.  A name that is no file
// opens nothing (no workspace is made for a project that is not there).
bool MainWindowScriptHost::openFile(const QString& path) {
    // A directory also fails the file test, and the short-circuit keeps the window from being
    // asked at all.
    return QFileInfo(path).isFile() && window_.openWorkspaceOrProject(path, false);
}
bool MainWindowScriptHost::closeWorkspace() { return window_.closeWorkspace(); }
void MainWindowScriptHost::dockWidget(QWidget* widget, int area) { window_.dockWidget(widget, area); }

PythonOutputWindow* MainWindowScriptHost::pythonOutputWindow() { return window_.pythonOutputWindow(); }

void MainWindowScriptHost::setPythonOutputVisible(bool visible) {
    // When there is no Python output dock, the call does nothing.
    if (QDockWidget* dock = window_.dock(MainWindow::Dock::PythonOutput))
        dock->setVisible(visible);
}

morrow::PythonHooks* MainWindowScriptHost::hooks() { return window_.scriptHooks(); }
// The macro manager belongs to the tools commands, not to the window.
MacroManager* MainWindowScriptHost::macroManager() { return window_.commands().tools->macroManager(); }
void MainWindowScriptHost::debugAttach() { window_.debugAttach(); }
// The askAssumesAll flag is forwarded unchanged to the window in each of these debug actions.
void MainWindowScriptHost::debugRun(bool askAssumesAll) { window_.debugRun(askAssumesAll); }
void MainWindowScriptHost::debugPause(bool askAssumesAll) { window_.debugPause(askAssumesAll); }
void MainWindowScriptHost::debugRestart(bool askAssumesAll) { window_.debugRestart(askAssumesAll); }
void MainWindowScriptHost::debugWakeup(bool askAssumesAll) { window_.debugWakeup(askAssumesAll); }
void MainWindowScriptHost::debugStop() { window_.debugStop(); }

void MainWindowScriptHost::runToLine(const QString& file, int line) { window_.runToLine(file, line); }
void MainWindowScriptHost::stepIntoFile(const QString& file) { window_.stepIntoFile(file); }
void MainWindowScriptHost::stepOverFile(const QString& file) { window_.stepOverFile(file); }
// What each environment reported last, as the session's debug part keeps it.
int MainWindowScriptHost::programStatus(IExecutionEnvironment* environment) {
    return window_.commands().debug->programStatusOf(environment);
}
int MainWindowScriptHost::processorStatus(IExecutionEnvironment* environment) {
    return window_.commands().debug->processorStatusOf(environment);
}

QString MainWindowScriptHost::multiProcessorGroupName() { return window_.multiProcessorGroupName(); }

int MainWindowScriptHost::multiProcessorAction(const QString& group, int event) {
    // Without debug options every group and event answers CurrentProcessor.
    return window_.debugOptions() ? window_.debugOptions()->action(group, event) : DebugOptions::CurrentProcessor;
}

// The IDE version comes from a static call; the plug-in queries go to the application object.
QString MainWindowScriptHost::version() { return IDEApplication::version(); }
QStringList MainWindowScriptHost::pluginNames() { return ideApp()->pluginNames(); }
QString MainWindowScriptHost::pluginVersion(const QString& name) { return ideApp()->pluginVersion(name); }
QStringList MainWindowScriptHost::featuresOfPlugin(const QString& name) { return ideApp()->featuresOfPlugin(name); }
