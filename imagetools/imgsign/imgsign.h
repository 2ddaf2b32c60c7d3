// imgsign: signs firmware stacks, applications, persistent-store files and
// file systems with private key files, over the inputs or to new files.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name), prints
// to `out` (nothing goes to `err`) and returns the exit status.
int runImgsign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace imagetools
