// The File menu: documents opened, saved, printed and closed, the recent
// files, and leaving the IDE.
#pragma once

#include "morrow/app/commands/commandarea.h"

class FileCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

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

    // The recent-files menu, filled as it opens.
    void updateRecentFilesMenu();
    void recentFileSelected(QAction* entry);
};
