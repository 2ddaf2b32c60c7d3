// Ends what a view test left open: every document goes without the
// questions about unsaved changes.
#pragma once

#include "morrow/document.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

inline void closeAllWithoutQuestions(ViewManager* manager, Workspace* workspace) {
    if (!manager)
        return;
    for (Document* document : workspace->documents())
        document->setModified(false);
    manager->closeAll();
}
