#include "platform/version.h"

#include <dlfcn.h>

#include <cstring>

namespace platform {

static const char kTableSymbol[] = "zyk_version_table";

const zyk_version_entry* programVersionTable() {
    // The program exports its table; RTLD_DEFAULT searches the program first.
    return static_cast<const zyk_version_entry*>(dlsym(RTLD_DEFAULT, kTableSymbol));
}

const zyk_version_entry* moduleVersionTable(const void* addressInModule) {
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    // A handle on the module itself: its own table comes before any that its
    // dependencies carry.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return programVersionTable();
    auto* table = static_cast<const zyk_version_entry*>(dlsym(handle, kTableSymbol));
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
