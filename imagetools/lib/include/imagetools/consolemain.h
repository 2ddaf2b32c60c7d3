// The main of a console image tool: runs the tool on the argument vector,
// turns an exception (an image too large for memory, for one) into a message
// and status 1, and fails when standard output could not be written.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace imagetools {

using ConsoleTool = std::function<int(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)>;

int runConsoleMain(int argc, char** argv, const ConsoleTool& tool);

}  // namespace imagetools
