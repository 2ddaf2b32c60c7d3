// inquira: which VM trap sets an application needs or a firmware offers.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

// Runs the tool on an argument vector (args[0] is the invocation name) and
// returns its exit status.
int runInquira(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace imagetools
