// The Edit menu and the search box: editing, finding and going to a line in
// the view (or window) that has the focus.  It owns the find and replace
// dialogs, made once with the window.
#pragma once

#include "morrow/app/commands/commandarea.h"

#include <memory>

class FileSearcher;
class FindDialog;
class OutputWindow;
class ProjectTree;
class ReplaceDialog;
class ViewManager;

class EditCommands : public CommandArea {
public:
    EditCommands(MainWindow& window, IdeSession& session);
    ~EditCommands() override;

    // The find dialog ("findDialog", its searches reaching find) and the
    // replace dialog ("replaceDialog"), children of the window.
    void createFindDialogs();
    FindDialog* findDialog() const { return findDialog_; }
    ReplaceDialog* replaceDialog() const { return replaceDialog_; }

    void editUndo();
    void editRedo();
    void editCut();
    void editCopy();
    void editPaste();
    void editRemove();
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
    void viewGotoLine();

    // Searches the active view; a search from the cursor that finds nothing
    // goes on from the other end of the file once.
    void find(const QString& text, bool matchCase, bool matchWord, bool forward, bool startAtCursor);
    // Whether a search can go on: the find dialog holds a text and the
    // active view can be searched.
    bool findInProgress() const;

    // Find in files starts in the workspace's folder once after a workspace
    // opened or closed, afterwards where the dialog's history says.
    void forgetFindFolder() { findFolderChosen_ = false; }
    // A search in files under way ends, and is waited for (the IDE's close).
    void stopFindInFiles();
    bool findInFilesRunning() const;
    // The searcher's results on the "Find In Files" page, and their count.
    void searchMatchFound(const QString& filename, int lineNumber, const QString& line);
    void searchFinished();

    // The tool bar's search box.
    void searchBoxFind(const QString& text);
    void searchBoxFindAgain(const QString& text);

private:
    // A command for the part of the window with the focus: the navigator's
    // project tree (when it takes the command; some only while the tree
    // itself has the focus), else the view manager, else the output window.
    void routeByFocus(void (ProjectTree::*inTree)(), bool treeMustBeFocus, void (ViewManager::*inViews)(),
                      void (OutputWindow::*inOutput)());

    FindDialog* findDialog_ = nullptr;
    ReplaceDialog* replaceDialog_ = nullptr;
    std::unique_ptr<FileSearcher> searcher_;
    int matches_ = 0;
    bool findFolderChosen_ = false;
};
