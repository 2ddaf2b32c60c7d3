#include "morrow/app/commands/filecommands.h"

#include "morrow/app/mainwindow.h"

void FileCommands::fileExit() { window().close(); }

// Commands whose work arrives with the file commands.
MORROW_PENDING_COMMAND(FileCommands, fileNew)
MORROW_PENDING_COMMAND(FileCommands, fileOpen)
MORROW_PENDING_COMMAND(FileCommands, fileClose)
MORROW_PENDING_COMMAND(FileCommands, fileCloseAll)
MORROW_PENDING_COMMAND(FileCommands, fileSave)
MORROW_PENDING_COMMAND(FileCommands, fileSaveAs)
MORROW_PENDING_COMMAND(FileCommands, fileSaveAll)
MORROW_PENDING_COMMAND(FileCommands, filePrint)
MORROW_PENDING_COMMAND(FileCommands, fileProperties)
MORROW_PENDING_COMMAND(FileCommands, fileRevert)

// The recent files come with their lists.
void FileCommands::updateRecentFilesMenu() {}
void FileCommands::recentFileSelected(QAction*) {}
