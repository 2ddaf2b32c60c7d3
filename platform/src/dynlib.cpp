/*
 * Turns a library name into a shared-object file name and loads it with dlopen, trying the given
 * own folder before the system's search. The loaded object owns the handle, closing it on
 * destruction, and symbol looks names up in it.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

namespace platform {

// Only the last path part's extension counts: "plugins/a.b/drv" becomes "plugins/a.b/drv.so",
// "Drv.DLL" becomes "Drv.so", and "libz.so.1" stays as it is.
std::string libraryFileName(const std::string& name) {
    const auto slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos)
        return name + ".so";
    std::string ext = base.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".dll")
        return name.substr(0, name.size() - 4) + ".so";
    return name;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_)
        dlclose(handle_);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const std::string& name, const std::filesystem::path& ownFolder,
                                                     std::string* error) {
    const std::string file = libraryFileName(name);
    std::string lastError;
    auto attempt = [&](const std::string& what) -> void* {
        // RTLD_NOW makes an unresolved symbol fail the load here rather than at a later call.
        void* handle = dlopen(what.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* text = dlerror();
            lastError = text ? text : "cannot load " + what;
        }
        return handle;
    };
    void* handle = nullptr;
    std::filesystem::path loaded;
    std::string ownFolderError;
    // A name with a slash is a path that dlopen takes as given, so the own folder is tried only
    // for bare names.
    if (!ownFolder.empty() && file.find('/') == std::string::npos) {
        const auto candidate = ownFolder / file;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            handle = attempt(candidate.string());
            loaded = candidate;
            if (!handle)
                ownFolderError = lastError;
        }
    }
    // For a bare name, dlopen searches the library path itself.
    if (!handle) {
        handle = attempt(file);
        loaded = file;
    }
    if (!handle) {
        // A library that is there but cannot be loaded says more than the
        // search elsewhere that found none.
        if (error)
            *error = ownFolderError.empty() ? lastError : ownFolderError;
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, loaded));
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace platform
