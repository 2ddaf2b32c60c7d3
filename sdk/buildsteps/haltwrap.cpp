#include "buildsteps.h"
#include "platform/shell.h"

namespace sdk {

namespace {

// The longest command line the wrapper passes on, blanks included.
constexpr size_t kMaxCommandLine = 255;

}  // namespace

int runHaltwrap(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() < 2) {
        out << "Usage: haltwrap <command> [command|arg]...\n";
        return 0;
    }
    std::string commandLine;
    for (size_t i = 1; i < args.size(); ++i) {
        if (commandLine.size() + args[i].size() + 1 > kMaxCommandLine) {
            out << "Error: Command line exceeds " << kMaxCommandLine << "!\n";
            return 2;
        }
        commandLine += args[i] + " ";
    }
    out.flush();
    const int status = platform::runShellCommand(commandLine);
    if (status > 1)
        platform::pauseForKey();
    // The command's own status is passed on, so that a failing build step
    // fails the build that wrapped it.
    return status < 0 ? 1 : status;
}

}  // namespace sdk
