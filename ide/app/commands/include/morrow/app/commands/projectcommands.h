// The Project menu: workspaces and projects opened, saved and closed, the
// project and configuration dialogs, the recent workspaces and the project
// drop-down.  It owns the open workspace and makes each project's plug-ins
// (activation).
#pragma once

#include "morrow/app/commands/commandarea.h"

#include <QMessageBox>

class Project;
struct QUnknownInterface;
class ProjectFile;
class ProjectWorkspace;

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

    // The open workspace, or null.
    ProjectWorkspace* workspace() const { return workspace_; }
    bool openWorkspace(const QString& path, bool addToRecentList);
    bool closeWorkspace();
    QMessageBox::StandardButton askSaveWorkspaceChanges();
    // Closes the workspace without a question (the window goes while one is
    // open).
    void discardWorkspace() { tearDownWorkspace(false); }

    // Activation of one project: its environments made, given the host's
    // objects, wired to the windows and stored on it.
    void activateProject(Project* project);

    // projectOpenAvailable, projectRepopulateAvailable,
    // workspaceEditingAvailable and projectEditingAvailable for a state.
    void emitAvailability(int state);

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
    // The steps of closing after the save question; answers false when a
    // view refused to close (the workspace is closed all the same).
    bool tearDownWorkspace(bool closeViews);
    // Hands a new query interface of the workspace to an environment that
    // takes one.
    void giveQueryInterface(QUnknownInterface* environment, Project* project);
    void showNotInstalled(const QString& text, const QString& name);
    void showRefused(const QString& text);

    ProjectWorkspace* workspace_ = nullptr;
};
