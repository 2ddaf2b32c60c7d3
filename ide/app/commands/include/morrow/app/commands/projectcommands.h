// The Project menu: workspaces and projects opened, saved and closed, the
// project and configuration dialogs, the recent workspaces and the project
// drop-down.
#pragma once

#include "morrow/app/commands/commandarea.h"

class ProjectCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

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

    // The recent-workspaces menu, filled as it opens.
    void updateRecentWorkspacesMenu();
    void recentWorkspaceSelected(QAction* entry);
    // The tool bar's project drop-down.
    void projectDropdownChanged(int index);
};
