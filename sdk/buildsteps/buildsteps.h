// The small tools that the kit's makefiles call between build steps.  Each
// takes the command line (program name first) and returns the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sdk {

// flagnote flagfile [flags]: rewrites the flag file only when its flags change.
int runFlagnote(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// mkroute path [path ...]: creates folders with their missing parents.
int runMkroute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// One folder with its missing parents; false with the message in `error`.
bool makePath(const std::string& path, std::string& error);

// haltwrap command [word ...]: runs a command line and waits for a key when
// it failed.
int runHaltwrap(const std::vector<std::string>& args, std::ostream& out);

// homeset [folder]: the full path of the current or the given folder.
int runHomeset(const std::vector<std::string>& args, std::ostream& out);

}  // namespace sdk
