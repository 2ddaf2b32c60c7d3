// The script object model's view of the IDE: the main window and the
// application object behind the ScriptHost interface.
#pragma once

#include "morrow/scripting/scripthost.h"

// Adapts the IDE's main window to the script object model's ScriptHost interface. Its only state
// is a reference to one MainWindow, so the window must outlive the host. The main window makes the
// host in its constructor and hands it to the object model by raw pointer.
class MainWindow;

class MainWindowScriptHost : public morrow::ScriptHost {
public:
    // Stores the reference and touches nothing else, so the host can be made inside the window's
    // constructor before the window's parts exist.
    explicit MainWindowScriptHost(MainWindow& window) : window_(window) {}

    QWidget* window() override;
    ProjectWorkspace* workspace() override;
    Project* currentProject() override;
    int state() override;
    void updateDebugWindows(int flags) override;
    Workspace* documents() override;
    void viewDisassembly() override;
    QAction* actionByName(const QString& name) override;
    void build(bool rebuild) override;
    bool openFile(const QString& path) override;
    bool closeWorkspace() override;
    void dockWidget(QWidget* widget, int area) override;
    PythonOutputWindow* pythonOutputWindow() override;
    void setPythonOutputVisible(bool visible) override;
    morrow::PythonHooks* hooks() override;
    MacroManager* macroManager() override;
    void debugAttach() override;
    void debugRun(bool askAssumesAll) override;
    void debugPause(bool askAssumesAll) override;
    void debugRestart(bool askAssumesAll) override;
    void debugWakeup(bool askAssumesAll) override;
    void debugStop() override;
    void runToLine(const QString& file, int line) override;
    void stepIntoFile(const QString& file) override;
    void stepOverFile(const QString& file) override;
    QString multiProcessorGroupName() override;
    int multiProcessorAction(const QString& group, int event) override;
    int programStatus(IExecutionEnvironment* environment) override;
    int processorStatus(IExecutionEnvironment* environment) override;
    QString version() override;
    QStringList pluginNames() override;
    QString pluginVersion(const QString& name) override;
    QStringList featuresOfPlugin(const QString& name) override;

private:
    // Not owned by the host; bound to the same window for the host's whole life.
    MainWindow& window_;
};
