// Shared libraries loaded by name at run time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// The file name of a library named as on the original system: "X.dll" is the
// file "X.so", and ".so" is added to a name without a dot.  Other names are
// kept as they are.
std::string libraryFileName(const std::string& name);

class DynamicLibrary {
public:
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads a library by name: from `ownFolder` first (when it is not empty),
    // then by plain name through the dynamic loader.  Null on failure, with
    // the loader's text in `error` when given.
    static std::unique_ptr<DynamicLibrary> load(const std::string& name, const std::filesystem::path& ownFolder = {},
                                                std::string* error = nullptr);

    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;
    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

    const std::filesystem::path& path() const { return path_; }

private:
    DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::filesystem::path path_;
};

}  // namespace platform
