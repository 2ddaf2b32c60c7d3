// What the script object model asks of the IDE around it: the main window's
// workspace, state, commands and docks, and the application's version and
// plug-in registry.  The main window's side is MainWindowScriptHost; tests
// give a host of their own.
#pragma once

#include <QString>
#include <QStringList>

class MacroManager;
class Project;
class ProjectWorkspace;
class PythonOutputWindow;
class QAction;
class QWidget;
class Workspace;
struct IExecutionEnvironment;

namespace morrow {

class PythonHooks;

class ScriptHost {
public:
    virtual ~ScriptHost() = default;

    // The parent of the boxes and dialogs scripts show.
    virtual QWidget* window() = 0;
    // The open workspace and its current project; null when none.
    virtual ProjectWorkspace* workspace() = 0;
    virtual Project* currentProject() = 0;
    // The main window's state, 0 (no workspace) to 8 (panicked).
    virtual int state() = 0;
    // Refreshes the debug windows for the flags (1 memory, peripherals and
    // watches, 2 registers, 4 next statement).
    virtual void updateDebugWindows(int flags) = 0;

    // The registry of open documents, with its view manager; opens the
    // disassembly view of the current processor.
    virtual Workspace* documents() = 0;
    virtual void viewDisassembly() = 0;

    // The main window's action of that object name, or null.
    virtual QAction* actionByName(const QString& name) = 0;
    // Starts a build (or rebuild) of the current project; the state is 2
    // until it has ended.
    virtual void build(bool rebuild) = 0;
    // Opens a workspace or project file (closing the current workspace
    // first); closes the workspace, asking about changes.  Each answers
    // whether it succeeded.
    virtual bool openFile(const QString& path) = 0;
    virtual bool closeWorkspace() = 0;
    // A dock for a script's widget: area 0 top, 2 bottom, 3 left, else right.
    virtual void dockWidget(QWidget* widget, int area) = 0;
    // The script output window and the showing of its dock.
    virtual PythonOutputWindow* pythonOutputWindow() = 0;
    virtual void setPythonOutputVisible(bool visible) = 0;
    // The hooks table the main window owns.
    virtual PythonHooks* hooks() = 0;
    // The macros of the Tools menu and the macro tool bar; null when none.
    virtual MacroManager* macroManager() = 0;

    // The main window's debugger commands.  The run commands take whether
    // an "ask" action of the debug options means all processors.
    virtual void debugAttach() = 0;
    virtual void debugRun(bool askAssumesAll) = 0;
    virtual void debugPause(bool askAssumesAll) = 0;
    virtual void debugRestart(bool askAssumesAll) = 0;
    virtual void debugWakeup(bool askAssumesAll) = 0;
    virtual void debugStop() = 0;
    // The current processor runs to a line of a file, or steps in a file.
    virtual void runToLine(const QString& file, int line) = 0;
    virtual void stepIntoFile(const QString& file) = 0;
    virtual void stepOverFile(const QString& file) = 0;
    // The active processor group and the action the debug options hold for
    // a group and a debug event (0 current processor, 1 all, 2 ask, 3 none).
    virtual QString multiProcessorGroupName() = 0;
    virtual int multiProcessorAction(const QString& group, int event) = 0;
    // The program and processor status the environment last reported;
    // -1 while it has reported none.
    virtual int programStatus(IExecutionEnvironment* environment) = 0;
    virtual int processorStatus(IExecutionEnvironment* environment) = 0;

    // The application: its version (major.minor.build) and plug-in registry.
    virtual QString version() = 0;
    virtual QStringList pluginNames() = 0;
    virtual QString pluginVersion(const QString& name) = 0;
    virtual QStringList featuresOfPlugin(const QString& name) = 0;
};

}  // namespace morrow
