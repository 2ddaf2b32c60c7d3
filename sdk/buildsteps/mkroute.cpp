#include <filesystem>
#include <system_error>

#include "buildsteps.h"
#include "sdk/banner.h"

namespace fs = std::filesystem;

namespace sdk {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool makePath(const std::string& given, std::string& error) {
    if (given.empty())
        return true;
    std::string path = given;
    while (!path.empty() && isSeparator(path.back()))
        path.pop_back();
    // Nothing but separators: the root folder, which always exists.
    if (path.empty())
        return true;

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            return true;
        error = "File already exists and is not a directory " + path;
        return false;
    }
    std::string parent = path;
    while (!parent.empty() && !isSeparator(parent.back()))
        parent.pop_back();
    if (!makePath(parent, error))
        return false;
    // Every question to the file system takes an error code: a name it
    // refuses (a component longer than it allows) is a failure to report.
    if (!fs::create_directory(path, ec) && !fs::is_directory(path, ec)) {
        error = "Unable to create directory " + path;
        return false;
    }
    return true;
}

int runMkroute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (isVersionRequest(args)) {
        printKitBanner(out, "mkroute");
        return 1;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        std::string error;
        if (!makePath(args[i], error)) {
            err << error << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace sdk
