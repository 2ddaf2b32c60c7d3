// Opening the file that an output line names, at its line: through the
// registry of open documents, so that a file already open is shown rather
// than opened again, then to the line in the view that shows it.
#pragma once

#include <QString>

class Workspace;

// Relative names are taken from `folder` (empty: the current folder).
// False when the file cannot be shown.
bool openSourceLine(Workspace& workspace, const QString& file, int line, const QString& folder = QString());
