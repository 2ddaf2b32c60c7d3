// The Edit menu and the search box: editing, finding and going to a line in
// the view (or window) that has the focus.
#pragma once

#include "morrow/app/commands/commandarea.h"

class EditCommands : public CommandArea {
public:
    using CommandArea::CommandArea;

    void editUndo();
    void editRedo();
    void editCut();
    void editCopy();
    void editPaste();
    void editRemove();
    void editInsertFile();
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

    // The tool bar's search box.
    void searchBoxFind(const QString& text);
    void searchBoxFindAgain(const QString& text);
};
