// The IDE's one top-level window.  Its commands are its slots: every action
// of uiconfig.xml names the slot it runs, and its enabled state may follow
// one of the window's availability signals.  The menu bar and the tool bars
// are built from the same file.  Its central widget is the view manager,
// whose documents the registry opens; its dock windows hold the navigator,
// the output window and the debug windows.
#pragma once

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

class IGorseCommand;
class IGorseDeviceView;
class QAction;
class MORROWTextFormats;
class QComboBox;
class QDockWidget;
class QDomElement;
class QLabel;
class QMenu;
class QSignalMapper;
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
    QList<QToolBar*> toolBars() const { return toolBars_; }
    QComboBox* searchBox() const { return searchBox_; }
    QComboBox* projectDropDown() const { return projectDropDown_; }
    QComboBox* configurationDropDown() const { return configurationDropDown_; }
    // The text of the compile command, with "%1" where the file name goes.
    QString compileTextTemplate() const { return compileTextTemplate_; }

    // The registry of open documents and the view manager it shows them in.
    Workspace* workspace() const { return workspace_; }
    ViewManager* viewManager() const { return viewManager_; }
    // The dock windows in the order they were made.
    QList<QDockWidget*> docks() const { return docks_; }
    // The default extensions of the plug-ins' document types, each once.
    QStringList pluginExtensions() const { return pluginExtensions_; }
    // The settings key of the saved dock and tool-bar layouts.
    QString layoutKey() const { return layoutKey_; }
    // The file the user works on: the active view's document.
    QString currentFile() const { return currentFile_; }
    // The status bar's labels: positions 3, 2, 1, 0, then the cursor position.
    QList<QLabel*> statusLabels() const { return statusLabels_; }

    // Opening from the command line; each answers whether it opened.
    bool openProjectInTemporaryWorkspace(const QString& path, bool quiet);
    bool openWorkspace(const QString& path, bool quiet);
    bool openFile(const QString& path, bool quiet);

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
    // File
    void fileNew();
    void fileOpen();
    void fileClose();
    void fileCloseAll();
    void fileSave();
    void fileSaveAs();
    void fileSaveAll();
    void filePrint();
    void fileExit();
    void fileProperties();
    void fileRevert();
    // Edit
    void editUndo();
    void editRedo();
    void editCut();
    void editCopy();
    void editPaste();
    void editRemove();
    void editInsertFile();
    void editComment();
    void editUncomment();
    void editIndent();
    void editUnindent();
    void editFind();
    void editFindNext();
    void editFindPrev();
    void editReplace();
    void editFindInFiles();
    void editSelectAll();
    void editLookupCurrentLine();
    void editLookupNextLine();
    void editLookupPrevLine();
    // View
    void viewGotoLine();
    void viewNavigator(bool on);
    void viewOutput(bool on);
    void viewCommand();
    void viewToggleFileToolBar(bool);
    void viewToggleEditToolBar(bool);
    void viewToggleBuildToolBar(bool);
    void viewToggleDebugToolBar(bool);
    void viewToggleHelpToolBar(bool);
    void viewToggleMacrosToolBar(bool);
    // Project
    void projectNew();
    void projectOpen();
    void projectRepopulate();
    void projectGenerateMakefile();
    void projectClose();
    void projectSave();
    void projectInsertFiles();
    void projectInsertFilesAlt();
    void projectInsertProject();
    void projectProperties();
    void projectPropertiesAlt();
    // Build
    void buildCompileFile();
    void buildBuild();
    void buildRebuild();
    void buildClean();
    void buildBuildAlt();
    void buildRebuildAlt();
    void buildCleanAlt();
    void buildStopBuild();
    void buildBatchBuild();
    void buildConfigurationsNew();
    void buildConfigurationsEdit();
    // Debug
    void debugRun();
    void debugRun(bool askAssumesAll);
    void debugAttach();
    void debugRunToCursor();
    void debugStepOver();
    void debugStepInto();
    void debugPause();
    void debugPause(bool askAssumesAll);
    void debugStop();
    void debugRestart();
    void debugRestart(bool askAssumesAll);
    void debugWakeup();
    void debugWakeup(bool askAssumesAll);
    void debugShowNext();
    void debugToggleRegisterWindow(bool on);
    void debugTogglePeripheralWindow(bool on);
    void debugToggleWatchWindow(bool on);
    void debugToggleMemoryWindow(bool on);
    void debugBreakpoints();
    void debugToggleBreakpoint();
    void debugViewDisassembly();
    // Tools
    void toolsMacroNew();
    void toolsMacroEdit();
    void toolsCustomise();
    void toolsOptions();
    void toolsConfigureGorse();
    void toolsAutoDetectGorse();
    // Window
    void windowNew();
    void windowSplit();
    void windowClose();
    void windowCloseAll();
    void windowCascade();
    void windowTile();
    void windowNext();
    void windowPrev();
    // Help
    void helpHome();
    void helpBack();
    void helpForward();
    void helpPrevious();
    void helpNext();
    void helpAbout();
    void whatsThis();

    // From the view manager.
    void viewActivated(View* view);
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

    // The tool-bar widgets.
    void searchBoxFind(const QString& text);
    void searchBoxFindAgain(const QString& text);
    void projectDropdownChanged(int index);
    void configurationDropdownChanged(int index);

protected:
    // Ctrl+Tab and Ctrl+Shift+Tab cycle through the views anywhere in the
    // application; releasing Ctrl ends the cycle.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupStatusBar();
    void setupViewManager();
    void registerDocumentTypes();
    void applyTextFormats();
    void setupDocks();
    void applyOutputFormats();
    void setupActions();
    void setupToolbars();
    void setupMenus();
    QMenu* createSubMenu(QWidget* parent, const QDomElement& element);
    // The compile command's text and whether it can run.
    void updateCompileAvailable();
    // The outside debug-interface tool's widget and commands, when installed.
    void setupGorseTool();

    // Flips the visibility of the first tool bar of that name.
    void toggleToolBar(const QString& name);
    bool dockVisible(const QString& name) const;
    // A command whose work is not there.
    void slotNotImplemented(const char* name) const;

    std::shared_ptr<MORROWTextFormats> textFormats_;
    const QString layoutKey_ = QStringLiteral("morrow-mainwindow");
    QList<QLabel*> statusLabels_;
    QLabel* positionLabel_ = nullptr;
    Workspace* workspace_ = nullptr;
    ViewManager* viewManager_ = nullptr;
    QStringList pluginExtensions_;
    QSignalMapper* buildMapper_ = nullptr;
    QSignalMapper* debugMapper_ = nullptr;
    QList<QDockWidget*> docks_;
    QString currentFile_;
    QHash<QString, QAction*> actions_;
    QList<QToolBar*> toolBars_;
    QComboBox* searchBox_ = nullptr;
    QComboBox* projectDropDown_ = nullptr;
    QComboBox* configurationDropDown_ = nullptr;
    QString compileTextTemplate_;
    QString title_;
    IGorseCommand* gorseConfigure_ = nullptr;
    IGorseCommand* gorseAutoDetect_ = nullptr;
    IGorseDeviceView* gorseDevices_ = nullptr;
};
