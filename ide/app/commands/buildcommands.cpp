#include "morrow/app/commands/buildcommands.h"

#include "morrow/app/mainwindow.h"

#include <QAction>

void BuildCommands::updateCompileAvailable() {
    // No file is open and no project can compile one yet.
    if (QAction* compile = action(QStringLiteral("buildCompileFile")))
        compile->setText(compileTextTemplate_.arg(MainWindow::tr("file")));
    emit window().compileAvailable(false);
}

// Commands whose work arrives with the build commands.
MORROW_PENDING_COMMAND(BuildCommands, buildCompileFile)
MORROW_PENDING_COMMAND(BuildCommands, buildBuild)
MORROW_PENDING_COMMAND(BuildCommands, buildRebuild)
MORROW_PENDING_COMMAND(BuildCommands, buildClean)
MORROW_PENDING_COMMAND(BuildCommands, buildBuildAlt)
MORROW_PENDING_COMMAND(BuildCommands, buildRebuildAlt)
MORROW_PENDING_COMMAND(BuildCommands, buildCleanAlt)
MORROW_PENDING_COMMAND(BuildCommands, buildStopBuild)
MORROW_PENDING_COMMAND(BuildCommands, buildBatchBuild)

void BuildCommands::executeBuildExtensionCommand(int) { notImplemented("executeBuildExtensionCommand"); }

// The generated entries come with the workspace and its environments.
void BuildCommands::updateBuildMenu() {}
void BuildCommands::updateConfigurationsMenu() {}
void BuildCommands::activateConfiguration(QAction*) {}
void BuildCommands::configurationDropdownChanged(int) {}
