/*
 * Resolves a relative file name against a folder, has the workspace open or show the document, and
 * then moves the active view to the line when that view offers text navigation.
 */
#include "morrow/output/sourcelookup.h"

#include "morrow/view.h"
#include "morrow/viewinterfaces.h"
#include "morrow/viewmanager.h"
#include "morrow/workspace.h"

#include <QDir>

bool openSourceLine(Workspace& workspace, const QString& file, int line, const QString& folder) {
    const QString path = QDir::isAbsolutePath(file) || folder.isEmpty() ? file : QDir(folder).filePath(file);
    if (!workspace.openDocument(path, true) || !workspace.viewManager())
        return false;
    if (auto* navigation = viewInterface<ITextNavigation>(workspace.viewManager()->activeView(), "ITextNavigation"))
        navigation->gotoLine(line);
    return true;
}
