// The File menu: documents made, opened, saved, reverted, printed and
// closed, the recent files, files dropped on the window, and leaving the
// IDE; also inserting a file's text at the cursor.  It keeps which disk
// version of each file the user has already dealt with, so that a changed
// file is asked about once.
#pragma once

#include "morrow/app/commands/commandarea.h"

#include <QDateTime>
#include <QMap>

class QDragEnterEvent;
class QDropEvent;
class Document;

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
    void editInsertFile();

    // Opens a file (a relative name from the current project's folder) in a
    // view with the focus; a failure is silent.
    bool openFile(const QString& path, bool addToRecentList);
    // Saves every modified document, project and workspace after one
    // question about the files changed on disk; true when all was saved.
    bool saveAll();

    // "Source Files (*.c *.cpp *.h ...);;Python Files (*.py);;All Files (*.*)",
    // with the plug-ins' source extensions.
    QString sourceFileFilter() const;

    // Dropped URLs and "file:" texts are opened.
    void dragEnter(QDragEnterEvent* event);
    void drop(QDropEvent* event);

    // The recent-files menu, filled as it opens.
    void updateRecentFilesMenu();
    void recentFileSelected(QAction* entry);

    // Whether the document's file changed on disk since it was read or
    // written and this disk version was not asked about yet; a true answer
    // marks the version as asked about.
    bool newlyChangedOnDisk(Document* document);

private:
    // Where the file choosers start ("Paths/Files"), and the folder of a
    // chosen file stored there.
    static QString filesFolder();
    static void rememberFilesFolder(const QString& path);

    // File path -> the disk time of the version already asked about,
    // reloaded or knowingly overwritten.
    QMap<QString, QDateTime> fileTimes_;
};
