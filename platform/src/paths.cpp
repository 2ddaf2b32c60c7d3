#include "platform/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

fs::path installRoot() { return programPath().parent_path().parent_path(); }

namespace {

// Makes the folder (mode 0700) when missing and tells whether it is a
// private folder of this user: a real directory, ours, closed to others.  A
// folder of ours that is open to others is closed.
bool makePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

}  // namespace

fs::path runtimeFolder() {
    fs::path folder;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        folder = fs::path(xdg) / "zyk";
    else
        folder = fs::path("/tmp") / ("zyk-" + std::to_string(getuid()));
    // Locks and pipes in a folder that somebody else made (under /tmp
    // anybody may) could be taken over by that user.  Such a folder is not
    // used: the runtime objects go to a private folder in the home folder.
    if (makePrivateFolder(folder))
        return folder;
    const char* home = std::getenv("HOME");
    const fs::path fallback = fs::path(home && *home ? home : "/") / ".cache" /
                              ("zyk-runtime-" + std::to_string(getuid()));
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
        std::fprintf(stderr, "zyk: %s is not a private folder of this user; using %s for runtime objects\n",
                     folder.c_str(), fallback.c_str());
    }
    makePrivateFolder(fallback);
    return fallback;
}

fs::path userConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg)
        return fs::path(xdg);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config";
}

}  // namespace platform
