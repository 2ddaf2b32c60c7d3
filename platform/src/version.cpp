#include "platform/version.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <filesystem>

namespace platform {

namespace {

const char kProgramTableSymbol[] = "zyk_version_table";

// The name under which a shared library exports its table: the prefix plus
// its file name made into an identifier (as CMake's MAKE_C_IDENTIFIER does).
std::string libraryTableSymbol(const std::string& fileName) {
    std::string id = fileName;
    for (char& c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    if (!id.empty() && std::isdigit(static_cast<unsigned char>(id[0])))
        id.insert(id.begin(), '_');
    return std::string(kProgramTableSymbol) + "_" + id;
}

// The loaded module (program or shared library) that holds an address.
const link_map* moduleHolding(const void* address) {
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return module;
}

// The program itself.  Compared by its entry in the loader's list, since the
// name the loader knows it by may be a relative or bare name.
const link_map* mainProgram() {
    void* self = dlopen(nullptr, RTLD_NOW);
    if (!self)
        return nullptr;
    link_map* program = nullptr;
    if (dlinfo(self, RTLD_DI_LINKMAP, &program) != 0)
        program = nullptr;
    dlclose(self);
    return program;
}

// A symbol search also looks through the libraries a module loaded; a table
// found there is theirs, not the module's.
const zyk_version_entry* tableOf(const link_map* module, void* found) {
    if (!module || !found || moduleHolding(found) != module)
        return nullptr;
    return static_cast<const zyk_version_entry*>(found);
}

}  // namespace

const zyk_version_entry* programVersionTable() {
    // The program exports its table, and the program comes first in the
    // default search.
    return tableOf(mainProgram(), dlsym(RTLD_DEFAULT, kProgramTableSymbol));
}

const zyk_version_entry* moduleVersionTable(const void* addressInModule) {
    const link_map* module = moduleHolding(addressInModule);
    if (!module)
        return nullptr;
    if (module == mainProgram())
        return programVersionTable();
    void* handle = dlopen(module->l_name, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    const std::string name = std::filesystem::path(module->l_name).filename().string();
    void* found = dlsym(handle, libraryTableSymbol(name).c_str());
    dlclose(handle);
    return tableOf(module, found);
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
