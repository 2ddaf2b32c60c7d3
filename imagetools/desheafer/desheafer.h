// desheafer: unpacks a read-only file-system image into a directory tree.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/filesystem.h"

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name) and
// returns its exit status.
int runDesheafer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Whether a name taken from an image may become a file or directory name:
// not empty, not ".", holding no "/", no ".." and no NUL.  Anything else
// could place a file outside the output folder.
bool isSafeEntryName(const std::string& name);

struct ExtractResult {
    bool ok = true;  // false: a file could not be written (the run stops)
    unsigned skippedNames = 0;  // entries left out because their names were unsafe
};

// Extracts a node (and, for a directory, everything below it) to `path`.
// Messages go to err.
ExtractResult ExtractNode(const FileSystemNode& node, const std::string& path, std::ostream& err);

}  // namespace imagetools
