// dfumake: builds a device-firmware-upgrade file from stacks, PS updates,
// applications and file systems.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name), prints
// to `out` (nothing goes to `err`) and returns the exit status.
int runDfumake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace imagetools
