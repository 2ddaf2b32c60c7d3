#include "morrow/app/commands/projectcommands.h"

// A command the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(ProjectCommands, projectGenerateMakefile)

// Commands whose work arrives with the workspace and project commands.
MORROW_PENDING_COMMAND(ProjectCommands, projectNew)
MORROW_PENDING_COMMAND(ProjectCommands, projectOpen)
MORROW_PENDING_COMMAND(ProjectCommands, projectRepopulate)
MORROW_PENDING_COMMAND(ProjectCommands, projectClose)
MORROW_PENDING_COMMAND(ProjectCommands, projectSave)
MORROW_PENDING_COMMAND(ProjectCommands, projectInsertFiles)
MORROW_PENDING_COMMAND(ProjectCommands, projectInsertFilesAlt)
MORROW_PENDING_COMMAND(ProjectCommands, projectInsertProject)
MORROW_PENDING_COMMAND(ProjectCommands, projectProperties)
MORROW_PENDING_COMMAND(ProjectCommands, projectPropertiesAlt)
MORROW_PENDING_COMMAND(ProjectCommands, buildConfigurationsNew)
MORROW_PENDING_COMMAND(ProjectCommands, buildConfigurationsEdit)

// The recent workspaces and the project drop-down come with the workspace.
void ProjectCommands::updateRecentWorkspacesMenu() {}
void ProjectCommands::recentWorkspaceSelected(QAction*) {}
void ProjectCommands::projectDropdownChanged(int) {}
