// The one rule for the names the user gives to what becomes a file or a
// symbol: a project, a file, a configuration, a folder of the workspace
// tree, a watch.  A name holds no control character: a line end that came
// with a two-line selection pasted into the box made a project folder and
// files whose names hold it, and a watch that no symbol can have.
#pragma once

#include <QString>

namespace morrow {

// Why the name cannot be taken, as the user is told; empty when it can.
// Only control characters (a line end, a tab, any of the C0 and C1 codes)
// and the line and paragraph separators count here; each box keeps its own
// rules besides (an empty name, the characters a file name cannot hold).
QString nameRefusal(const QString& name);

}  // namespace morrow
