// dfumake: builds a device-firmware-upgrade file from stacks, PS updates,
// applications and file systems.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

class DFUImage;

// Runs the tool on an argument vector (args[0] is the invocation name), prints
// to `out` (nothing goes to `err`) and returns the exit status.
int runDfumake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same, with the finished file handed to `built` instead of being
// written (dfusplit compares a rebuild with its input that way); what
// `built` returns stands for the write.
int runDfumakeInMemory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const std::function<bool(const DFUImage&)>& built);

}  // namespace imagetools
