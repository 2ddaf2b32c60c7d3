#include "platform/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

fs::path programPath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path moduleFolder(const void* addressInModule) {
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr)
        return programPath().parent_path();
    std::error_code ec;
    fs::path file = fs::canonical(info.dli_fname, ec);
    if (ec)
        file = fs::absolute(info.dli_fname, ec);
    // dladdr names the main program by the name it was started with, which
    // may not be a path at all.
    if (file.empty() || !fs::exists(file, ec))
        return programPath().parent_path();
    return file.parent_path();
}

fs::path installRoot() {
    return programPath().parent_path().parent_path();
}

fs::path runtimeFolder() {
    fs::path folder;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        folder = fs::path(xdg) / "zyk";
    else
        folder = fs::path("/tmp") / ("zyk-" + std::to_string(getuid()));
    // mkdir with 0700 rather than create_directories, so a folder made by
    // somebody else under /tmp is not silently trusted with our locks.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return folder;
}

}  // namespace platform
