/*
 * Prints the absolute path of the current folder, or of a given folder after changing into it,
 * with any drive letter upper-cased.
 */
#include <cctype>
#include <filesystem>
#include <system_error>

#include "buildsteps.h"
#include "sdk/banner.h"

namespace fs = std::filesystem;

namespace sdk {

int runHomeset(const std::vector<std::string>& args, std::ostream& out) {
    if (isVersionRequest(args)) {
        printKitBanner(out, "homeset", "\n\n");
        return 1;
    }
    std::error_code ec;
    if (args.size() == 2) {
        // If the folder cannot be entered, the tool returns 1 and prints nothing.
        fs::current_path(args[1], ec);
        if (ec)
            return 1;
    }
    const fs::path current = fs::current_path(ec);
    if (ec)
        return 0;
    std::string path = current.string();
    // For example, "c:\src" prints as "C:\src".
    if (path.size() > 1 && path[1] == ':')
        path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    out << path << "\n";
    return 0;
}

}  // namespace sdk
