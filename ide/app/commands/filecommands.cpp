#include "morrow/app/commands/filecommands.h"

#include "morrow/app/mainwindow.h"
#include "morrow/app/recentfilelist.h"

#include <QAction>
#include <QDir>
#include <QMenu>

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

void FileCommands::updateRecentFilesMenu() {
    QMenu* menu = window().findChild<QMenu*>(QStringLiteral("fileRecentFilesMenu"));
    if (!menu)
        return;
    menu->clear();
    const QStringList paths = window().recentFiles().files();
    for (int i = 0; i < paths.size(); ++i)
        menu->addAction(numberedText(i + 1, QDir::toNativeSeparators(paths.at(i))))->setData(paths.at(i));
}

void FileCommands::recentFileSelected(QAction* entry) {
    if (entry && entry->data().typeId() == QMetaType::QString)
        window().openFile(entry->data().toString(), true);
}
