// The IDE's one top-level window.  Its commands are its slots: every action
// of uiconfig.xml names the slot it runs, and its enabled state may follow
// one of the window's availability signals.  The menu bar and the tool bars
// are built from the same file.  Its central widget is the view manager,
// whose documents the registry opens; its dock windows hold the navigator,
// the output window and the debug windows.  It makes the IDE session (the
// open workspace and the IDE state) that its menu areas work in, wires each
// project to its plug-ins, and follows the state with its layouts.
#pragma once

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include "morrow/app/commands/commandlist.h"
#include "morrow/app/idesession.h"
#include "morrow/interfaces.h"

#include <memory>

struct MainWindowCommands;
class MainWindowScriptHost;
namespace morrow {
class ObjectModel;
class PythonHooks;
}  // namespace morrow
class MultiMemoryWindow;
class MultiPeripheralWidget;
class MultiRegisterWidget;
class MultiWatchWidget;
class Navigator;
class OutputWindow;
class PythonOutputWindow;
class Project;
class ProjectFile;
class DebugOptions;
class ProjectWorkspace;
class PropertyTreeView;
class RecentFileList;
class QAction;
class MORROWTextFormats;
class QComboBox;
class QDockWidget;
class QDragEnterEvent;
class QDropEvent;
class QDomElement;
class QLabel;
class QMenu;
class QMoveEvent;
class QResizeEvent;
class QSettings;
class QToolBar;
class View;
class ViewManager;
class Workspace;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QWidget* parent, const QString& name, Qt::WindowFlags flags);
    ~MainWindow() override;

    // The action table: every action of uiconfig.xml by name, and the
    // tool-bar widgets "searchBox", "projectDropDown" and
    // "configurationDropDown"; null for a name that is not there.
    QAction* action(const QString& name) const { return actions_.value(name, nullptr); }
    // Enters a generated command (a plug-in's) under its name, in place of
    // an earlier entry of that name, for as long as the action lives.
    void addToActionTable(const QString& name, QAction* action);
    QList<QToolBar*> toolBars() const { return toolBars_; }
    QComboBox* searchBox() const { return searchBox_; }
    QComboBox* projectDropDown() const { return projectDropDown_; }
    QComboBox* configurationDropDown() const { return configurationDropDown_; }
    // The text of the compile command, with "%1" where the file name goes.
    QString compileTextTemplate() const;
    // A menu's or an entry's text as the user reads it: "&" marks the
    // mnemonic, "&&" is an ampersand.
    static QString shownMenuText(const QString& text);

    // The registry of open documents and the view manager it shows them in.
    Workspace* workspace() const { return workspace_; }
    ViewManager* viewManager() const { return viewManager_; }
    // The dock windows in the order they were made.
    QList<QDockWidget*> docks() const { return docks_; }
    // The seven fixed docks, in the order they are made; null before then.
    enum class Dock { Navigator, Output, Registers, Peripherals, Watches, Memory, PythonOutput };
    QDockWidget* dock(Dock which) const { return docks_.value(static_cast<int>(which), nullptr); }
    // The default extensions of the plug-ins' document types, each once.
    QStringList pluginExtensions() const { return pluginExtensions_; }
    // The settings key of the saved dock and tool-bar layouts.
    QString layoutKey() const { return layoutKey_; }
    // The file the user works on: the active view's document.
    QString currentFile() const { return currentFile_; }
    // The status bar's labels: positions 3, 2, 1, 0, then the cursor position.
    QList<QLabel*> statusLabels() const { return statusLabels_; }
    // The fixed docks' widgets, made with their docks and kept as long as
    // the window.
    Navigator* navigator() const { return navigator_; }
    OutputWindow* outputWindow() const { return outputWindow_; }
    MultiRegisterWidget* registerWidget() const { return registerWidget_; }
    MultiPeripheralWidget* peripheralWidget() const { return peripheralWidget_; }
    MultiWatchWidget* watchWindow() const { return watchWindow_; }
    MultiMemoryWindow* memoryWindow() const { return memoryWindow_; }
    PythonOutputWindow* pythonOutputWindow() const { return pythonOutputWindow_; }
    RecentFileList& recentFiles() const { return *recentFiles_; }
    RecentFileList& recentWorkspaces() const { return *recentWorkspaces_; }
    // The command objects of the menu areas.
    MainWindowCommands& commands() const { return *commands_; }
    // The debug options (settings group "Debug") and the text formats, which
    // the options dialog edits; after it, the views and the output windows
    // take the formats again.
    DebugOptions* debugOptions() const { return debugOptions_.get(); }
    // The active processor group, which the debug options are read for.
    QString multiProcessorGroupName();
    // The debugger for scripts: starting it (true when the IDE may go on),
    // running the current processor to a line, stepping over or into, and
    // the debug windows and the next statement brought up to date.
    bool debugStart(bool attachOnly);
    void runToLine(const QString& file, int line);
    void stepOverFile(const QString& file);
    void stepIntoFile(const QString& file);
    void updateDebugWindows(DebugRefreshes refresh);
    void showNextStatement(bool ignoreAlternate);
    MORROWTextFormats& textFormats() const { return *textFormats_; }
    void applyChangedTextFormats();

    // The IDE session the menu areas work in; the window follows its state.
    IdeSession& session() const { return *session_; }
    IdeState state() const { return session_->state(); }
    void setState(IdeState state) { session_->setState(state); }

    // The open workspace and its current project; null when none.
    ProjectWorkspace* projectWorkspace() const;
    Project* currentProject() const;

    // Opening; each answers whether it opened.  openWorkspace reads the
    // workspace and its projects, activates every project and enters the
    // idle state.
    bool openProjectInTemporaryWorkspace(const QString& path, bool addToRecentList);
    bool openWorkspace(const QString& path, bool addToRecentList);
    // A project file (".mrw") through its workspace, any other file as a
    // workspace, after closing the open one.
    bool openWorkspaceOrProject(const QString& path, bool addToRecentList);
    bool openFile(const QString& path, bool addToRecentList);
    // Saves every modified document, project and workspace (the File menu's
    // save all, and what a build does first); true when all was saved.
    bool saveAll();
    // Asks once about saving whatever changed, then closes the workspace:
    // true once it is closed (or none was open), false when a save failed
    // or the user cancelled (the workspace stays open).
    bool closeWorkspace();
    // "Do you want to save the changes?": Yes, No or Cancel.
    QMessageBox::StandardButton askSaveWorkspaceChanges();
    // Workspace files made in the home folder for single projects; they are
    // removed when the window goes.
    void addTemporaryWorkspaceFile(const QString& path) { temporaryWorkspaceFiles_.append(path); }
    // The geometry read from the settings at the start, and the one the
    // window took once shown (its layout may not let it be that small): as
    // long as the window stays where it was put, the close writes back what
    // was read, so that nothing drifts from one start to the next.
    void rememberStartGeometry(const QRect& read) {
        startGeometryRead_ = read;
        startGeometryShown_ = geometry();
    }

    // Project activation: the project's build and execution environments
    // made through the plug-in registry, given the host's objects, wired to
    // the windows and stored on the project; the plug-in's widgets become
    // docks and output pages.
    void activateProject(Project* project);
    void addPluginWidgets(IWidgetList* widgets, Project* project);
    // The docks of the plug-ins' widgets, in the order they were made.
    QList<QDockWidget*> pluginDocks() const;
    // As the workspace changes: the docks of projects no longer in it are
    // forgotten (not deleted); closing it deletes every plug-in dock with its
    // widget; opening one starts the dock names afresh.
    void forgetPluginDocksOfLostProjects();
    void deletePluginDocks();
    void forgetDockNames();

    // Window layouts: the editing layout (no workspace, idle, building) and
    // the debugging layout (starting the debugger and on), each saved when
    // its mode is left.
    void restoreLayout(IdeState state);
    void saveLayout(IdeState state);
    // The seven fixed docks and the plug-ins' docks.
    void hideAllDocks();
    void restorePropertyTreeColumns();
    void savePropertyTreeColumns();
    // A dock for a script's widget: area 0 top, 2 bottom, 3 left, any other
    // right.  The dock goes when the widget does.
    void dockWidget(QWidget* widget, int area);
    // The script object model and the table of script event handlers.
    morrow::ObjectModel* objectModel() const { return objectModel_.get(); }
    morrow::PythonHooks* scriptHooks() const { return scriptHooks_.get(); }

signals:
    // Availability: each action may bind its enabled state to one of these.
    void viewHasFocus(bool);
    void textViewHasFocus(bool);
    void textNavigationAvailable(bool);
    void findInProgress(bool);
    void undoAvailable(bool);
    void redoAvailable(bool);
    void cutAvailable(bool);
    void copyAvailable(bool);
    void pasteAvailable(bool);
    void backAvailable(bool);
    void forwardAvailable(bool);
    void previousAvailable(bool);
    void nextAvailable(bool);
    void projectOpenAvailable(bool);
    void projectRepopulateAvailable(bool);
    void projectEditingAvailable(bool);
    void workspaceEditingAvailable(bool);
    void buildAvailable(bool);
    void projectBuilding(bool);
    void runAvailable(bool);
    void pauseAvailable(bool);
    void stopAvailable(bool);
    void restartAvailable(bool);
    void wakeupAvailable(bool);
    void showNextAvailable(bool);
    void attachAvailable(bool);
    void compileAvailable(bool);

public slots:
    // The commands of uiconfig.xml, each a forward to its menu area's
    // command object (see commandlist.h).
    MORROW_COMMAND_LIST(MORROW_COMMAND_SLOT)
    // The run commands also take whether an "ask" option means all
    // processors, for scripts.
    void debugRun(bool askAssumesAll);
    void debugPause(bool askAssumesAll);
    void debugRestart(bool askAssumesAll);
    void debugWakeup(bool askAssumesAll);

    // From the view manager and the navigator.
    void viewActivated(View* view);
    void fileSelected(const QString& path);
    void sourceChanged(const QString& filename);
    void cursorPositionChanged(int line, int col);
    void toggleBreakpoint(int line);
    // From the output window: a line names a file and a line in it, which
    // the editor shows.
    void lookupSource(const QString& filename, int line);
    // The plug-ins' generated Build and Debug commands, by number.
    void executeBuildExtensionCommand(int id);
    void executeDebugExtensionCommand(int id);

    // Menus that are brought up to date before they show.
    void updateViewMenu();
    void updateViewToolbarsMenu();
    void updateWindowMenu();
    void activateView(QAction* action);
    void updateRecentFilesMenu();
    void recentFileSelected(QAction* action);
    void updateRecentWorkspacesMenu();
    void recentWorkspaceSelected(QAction* action);
    void updateConfigurationsMenu();
    void activateConfiguration(QAction* action);
    void updateToolsMenu();
    void executeExternalTool(QAction* action);
    void updateBuildMenu();
    void updateDebugMenu();
    void updateDebugWindowsMenu();
    void extensionDockWindowSelected(QAction* action);

    // A search of the active view (the find dialog's and the search box's).
    void find(const QString& expr, bool matchCase, bool matchWord, bool forward, bool startAtCursor);
    // The tool-bar widgets.
    void searchBoxFind(const QString& text);
    void searchBoxFindAgain(const QString& text);
    void projectDropdownChanged(int index);
    void configurationDropdownChanged(int index);
    // The drop-downs follow the workspace, its projects and configurations.
    void updateProjectUI();
    void updateConfigurationDropDown();
    void activateConfiguration(int index);

    // From the workspace.
    void currentProjectChanged();
    void workspaceChanged();
    // From the navigator: a Python file of a project, run in the command
    // window; a file to open.
    void runPyFile(const QString& path);
    void openFile(const QString& path);
    // A widget in a dock went: its dock goes too.
    void dockedWidgetDestroyed();

    // From the plug-ins' event objects.
    void statusInfo(const QString& text, int position, IExecutionEnvironment* environment);
    void buildFinished(bool ok);
    void xmlFeedback(const QString& text);
    void processorStatusChanged(IExecutionEnvironment::ProcessorStatus status, IExecutionEnvironment* environment);
    void programStatusChanged(IExecutionEnvironment::ProgramStatus status, IExecutionEnvironment* environment);
    void breakpointsChanged(IExecutionEnvironment* environment);
    void breakpointHit(IExecutionEnvironment* environment);
    void anotherProcessorStopped(IExecutionEnvironment* environment);
    void pluginUpdateDebugFeedback(int flags);
    void pluginEditorGotoLine(const QString& file, int line);
    // From the debug windows, the help contents and the project tree.
    void memoryChanged();
    void registerChanged();
    void openHelp(const QString& path);
    void displayFileProperties(ProjectFile* file);

protected:
    // Ctrl+Tab and Ctrl+Shift+Tab cycle through the views anywhere in the
    // application; releasing Ctrl ends the cycle.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing ends the IDE: the build stops, views and workspace close (each
    // may cancel), and what the next start restores is written.
    void closeEvent(QCloseEvent* event) override;
    // While maximized, the size and place the window had before.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Files dropped on the window open.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setupStatusBar();
    void setupViewManager();
    void registerDocumentTypes();
    void applyTextFormats();
    void setupDocks();
    // A fixed dock in `area` and its widget of class Part, under their
    // object names.
    template <class Part>
    Part* addFixedDock(const char* dockName, const QString& title, Qt::DockWidgetArea area, const char* partName);
    void applyOutputFormats();
    // Each is given its section of uiconfig.xml, which is read once.
    void setupActions(const QDomElement& section);
    void setupToolbars(const QDomElement& section);
    void setupMenus(const QDomElement& section);
    QMenu* createSubMenu(QWidget* parent, const QDomElement& element);
    // The dock of a plug-in's or a script's widget, recorded so that it goes
    // with the widget.
    QDockWidget* dockFor(QWidget* widget, const QString& objectName, const QString& title, Qt::DockWidgetArea area);
    // The property tree views of the docks, each under its settings key.
    QList<QPair<QString, PropertyTreeView*>> propertyTreeViews() const;
    // What follows a change of the IDE state: while the old state still
    // holds (markers, disassembly, debug windows, layouts, availability),
    // then once the new one holds (the compile command, the title).
    void stateChanging(IdeState was, IdeState state);
    void stateChanged();
    void updateTitle();
    void writeGeometry(QSettings& settings) const;

    std::shared_ptr<MORROWTextFormats> textFormats_;
    const QString layoutKey_ = QStringLiteral("morrow-mainwindow");
    QList<QLabel*> statusLabels_;
    QLabel* positionLabel_ = nullptr;
    Workspace* workspace_ = nullptr;
    ViewManager* viewManager_ = nullptr;
    QStringList pluginExtensions_;
    QList<QDockWidget*> docks_;
    Navigator* navigator_ = nullptr;
    OutputWindow* outputWindow_ = nullptr;
    MultiRegisterWidget* registerWidget_ = nullptr;
    MultiPeripheralWidget* peripheralWidget_ = nullptr;
    MultiWatchWidget* watchWindow_ = nullptr;
    MultiMemoryWindow* memoryWindow_ = nullptr;
    PythonOutputWindow* pythonOutputWindow_ = nullptr;
    QString currentFile_;
    QHash<QString, QAction*> actions_;
    QList<QToolBar*> toolBars_;
    QComboBox* searchBox_ = nullptr;
    QComboBox* projectDropDown_ = nullptr;
    QComboBox* configurationDropDown_ = nullptr;
    QString title_;
    // Per project, the docks made for its plug-ins' widgets.
    QList<QPair<Project*, QPointer<QDockWidget>>> pluginDocks_;
    // How many docks of each object name were made (names stay unique).
    QHash<QString, int> dockNameCounts_;
    // The docks of plug-ins' and scripts' widgets, by widget.
    QHash<QObject*, QPointer<QDockWidget>> dockedWidgets_;
    QStringList temporaryWorkspaceFiles_;
    std::unique_ptr<RecentFileList> recentFiles_;
    std::unique_ptr<RecentFileList> recentWorkspaces_;
    // The size and place of the window before it was maximized.
    QPoint normalPosition_;
    bool normalPositionKnown_ = false;
    QSize normalSize_{-1, -1};
    bool normalSizeKnown_ = false;
    QRect startGeometryRead_;
    QRect startGeometryShown_;
    // Made first and gone last: every area holds it.
    std::unique_ptr<IdeSession> session_;
    std::unique_ptr<MainWindowCommands> commands_;
    std::unique_ptr<MainWindowScriptHost> scriptHost_;
    std::unique_ptr<morrow::ObjectModel> objectModel_;
    std::unique_ptr<morrow::PythonHooks> scriptHooks_;
    std::unique_ptr<DebugOptions> debugOptions_;
};
