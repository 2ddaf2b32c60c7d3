// The Project menu: workspaces and projects opened, saved and closed, the
// project and configuration dialogs, the recent workspaces and the project
// drop-down.  It opens and closes the session's workspace and makes each
// project's plug-ins (activation).
#pragma once

#include "morrow/app/commands/commandarea.h"

#include <QMessageBox>

class Project;
struct QUnknownInterface;
class ProjectFile;
class ProjectWorkspace;
namespace morrow {
struct ScriptText;
}

class ProjectCommands : public CommandArea {
public:
    using CommandArea::CommandArea;
    ~ProjectCommands() override;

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
    void buildConfigurationsNew();
    void buildConfigurationsEdit();
    void displayFileProperties(ProjectFile* file);

    bool openWorkspace(const QString& path, bool addToRecentList);
    bool openProjectInTemporaryWorkspace(const QString& path, bool addToRecentList);
    // A project file (".mrw") through a workspace made for it, any other
    // as a workspace; the open workspace is closed first.
    bool openWorkspaceOrProject(const QString& path, bool addToRecentList);
    bool closeWorkspace();
    QMessageBox::StandardButton askSaveWorkspaceChanges();
    // Saves the projects and then the workspace (all of them, or only what
    // was modified); each one that cannot be saved is named and the rest
    // are still saved.  True when all were saved or no workspace is open.
    bool saveProjects(bool onlyModified);
    // The box that a project (or, for null, the workspace) could not be
    // saved.
    void warnNotSaved(const Project* project);
    // Closes the workspace without a question (the window goes while one is
    // open).
    void discardWorkspace() { tearDownWorkspace(false); }

    // New projects (the New Project command): a template folder's files
    // copied into the project folder, its "project.mrw" renamed after the
    // project, or the project made by a template's Python function; either
    // joins the open workspace or opens in a new one beside it.  False when
    // nothing was made.
    bool createProjectFromTemplate(const QString& name, const QString& templateFolder, const QString& projectFolder,
                                   bool addToWorkspace);
    bool createProjectByScript(const QString& module, const QString& name, const QString& templateFolder,
                               const QString& projectFolder, bool addToWorkspace);

    // Activation of one project: its environments made, given the host's
    // objects, wired to the windows and stored on it.
    void activateProject(Project* project);

    // projectOpenAvailable, projectRepopulateAvailable,
    // workspaceEditingAvailable and projectEditingAvailable for a state.
    void emitAvailability(IdeState state);

    // The recent-workspaces menu, filled as it opens.
    void updateRecentWorkspacesMenu();
    void recentWorkspaceSelected(QAction* entry);
    // The tool bar's project drop-down: the active projects, the current one
    // selected.
    void updateProjectUI();
    void showCurrentProject();
    void projectDropdownChanged(int index);
    // The workspace's projects changed: the plug-ins look for their peers
    // again, the drop-down follows, the docks of lost projects are forgotten.
    void workspaceChanged();
    // Runs a Python file of a project in the command window.
    void runPyFile(const QString& path);

private:
    // A project file joins the open workspace, activated when it loads;
    // the plug-ins and the drop-down see it at once.
    void joinWorkspace(const QString& projectPath);
    // A project file just made joins the open workspace, or opens in a new
    // workspace of its name in its folder.
    void openCreatedProject(const QString& projectPath, const QString& name, const QString& projectFolder,
                            bool addToWorkspace);
    // The steps of closing after the save question.
    // False when a view refused to close.
    bool tearDownWorkspace(bool closeViews);
    // A project brought up to date from its build system, when that can.
    void repopulate(Project* project);
    // The workspace's Python files whose property `key` is "1" are run in
    // the command window, each project's only once the user agreed.
    // False when a script closed the workspace the scripts ran for.
    bool runProjectScripts(const QString& key);
    // Whether the user lets the project's scripts run: asked once per
    // project file and list of scripts with the contents read, the answer
    // kept in the settings.
    bool scriptsAllowed(const Project* project, const QList<morrow::ScriptText>& onLoad,
                        const QList<morrow::ScriptText>& onClose);
    // Whether the user lets a template's own scripts run (its module first,
    // then the other Python files it may import): asked once per list of
    // script files with the contents read, a Yes kept in the settings.
    bool templateScriptAllowed(const QString& templateFolder, const QList<morrow::ScriptText>& scripts);
    // The dialogs of a project's or a file's properties.
    void showProperties(Project* project, ProjectFile* file);
    void insertFiles(Project* project);
    // The workspace file made for a single project: its path with the file
    // name's suffix replaced by ".mrk"; in the home folder, a name no file
    // has yet (empty when none is found).
    static QString workspacePathFor(const QString& projectPath);
    static QString freeHomeWorkspacePath(const QString& baseName);
    // Hands a new query interface of the workspace to an environment that
    // takes one.
    void giveQueryInterface(QUnknownInterface* environment, Project* project);
    void showNotInstalled(const QString& text, const QString& name);
    void showRefused(const QString& text);
};
