// dfusplit: checks a device-firmware-upgrade file and writes its parts and a
// command-line file that rebuilds it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name), prints
// to `out` (nothing goes to `err`) and returns the exit status.
int runDfusplit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace imagetools
