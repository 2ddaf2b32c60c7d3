#include "platform/version.h"

#include "platform/paths.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <system_error>

namespace platform {

static const char kProgramTableSymbol[] = "zyk_version_table";

// The name under which a shared library exports its table: the prefix plus
// its file name made into an identifier (as CMake's MAKE_C_IDENTIFIER does).
static std::string libraryTableSymbol(const std::string& fileName) {
    std::string id = fileName;
    for (char& c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    if (!id.empty() && std::isdigit(static_cast<unsigned char>(id[0])))
        id.insert(id.begin(), '_');
    return std::string(kProgramTableSymbol) + "_" + id;
}

const zyk_version_entry* programVersionTable() {
    // The program exports its table; RTLD_DEFAULT searches the program first.
    return static_cast<const zyk_version_entry*>(dlsym(RTLD_DEFAULT, kProgramTableSymbol));
}

const zyk_version_entry* moduleVersionTable(const void* addressInModule) {
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec && file == programPath())
        return programVersionTable();
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    const std::string name = std::filesystem::path(info.dli_fname).filename().string();
    auto* table = static_cast<const zyk_version_entry*>(dlsym(handle, libraryTableSymbol(name).c_str()));
    dlclose(handle);
    return table;
}

std::string versionValue(const zyk_version_entry* table, const std::string& key) {
    if (!table)
        return {};
    for (; table->key; ++table) {
        if (key == table->key)
            return table->value ? table->value : "";
    }
    return {};
}

}  // namespace platform
