#include "morrow/app/commands/editcommands.h"

// Commands the vocabulary keeps without a body.
MORROW_PENDING_COMMAND(EditCommands, editComment)
MORROW_PENDING_COMMAND(EditCommands, editUncomment)
MORROW_PENDING_COMMAND(EditCommands, editUnindent)

// Commands whose work arrives with the edit and search commands.
MORROW_PENDING_COMMAND(EditCommands, editUndo)
MORROW_PENDING_COMMAND(EditCommands, editRedo)
MORROW_PENDING_COMMAND(EditCommands, editCut)
MORROW_PENDING_COMMAND(EditCommands, editCopy)
MORROW_PENDING_COMMAND(EditCommands, editPaste)
MORROW_PENDING_COMMAND(EditCommands, editRemove)
MORROW_PENDING_COMMAND(EditCommands, editInsertFile)
MORROW_PENDING_COMMAND(EditCommands, editIndent)
MORROW_PENDING_COMMAND(EditCommands, editFind)
MORROW_PENDING_COMMAND(EditCommands, editFindNext)
MORROW_PENDING_COMMAND(EditCommands, editFindPrev)
MORROW_PENDING_COMMAND(EditCommands, editReplace)
MORROW_PENDING_COMMAND(EditCommands, editFindInFiles)
MORROW_PENDING_COMMAND(EditCommands, editSelectAll)
MORROW_PENDING_COMMAND(EditCommands, editLookupCurrentLine)
MORROW_PENDING_COMMAND(EditCommands, editLookupNextLine)
MORROW_PENDING_COMMAND(EditCommands, editLookupPrevLine)
MORROW_PENDING_COMMAND(EditCommands, viewGotoLine)

// The search box finds with the find command.
void EditCommands::searchBoxFind(const QString&) {}
void EditCommands::searchBoxFindAgain(const QString&) {}
