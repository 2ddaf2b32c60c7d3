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

// Says, whatever the verbosity, that a file could not be written: the
// writer's words (which file, and the system's reason) as a sentence,
// "Cannot write out.app: No space left on device.".  Nothing for an empty text.
void reportWriteFailure(std::ostream& out, const std::string& error);

}  // namespace imagetools
