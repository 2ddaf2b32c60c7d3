// A vekstow library: an ordered list of modules kept in one gzip file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "gzipfile.h"
#include "module.h"

namespace vekstow {

class Library {
public:
    // Builds a library from a file.  A file that cannot be opened gives an
    // empty library; a damaged one gives the modules before the damage and
    // the outcome Damaged (with zlib's description in `problem`).
    static Library load(const std::string& path, ReadOutcome* outcome = nullptr, std::string* problem = nullptr);

    // The base name is the text after the last "/" of the path.
    void setBaseName(const std::string& path);
    const std::string& baseName() const { return baseName_; }

    // Checks the module's declared names against the library's naming
    // convention, then adds it, replacing (and moving to the end) the first
    // module of the same name.
    void addModule(ModuleHandle module);
    ModuleHandle findModule(const std::string& name) const;
    const std::vector<ModuleHandle>& modules() const { return modules_; }
    const std::vector<std::string>& exceptions() const { return exceptions_; }

    // The library file's uncompressed content.
    std::string content() const;
    // Writes the library file through a temporary file beside it; throws
    // Module::FileException when it cannot.
    void save(const std::string& path) const;

    void reportNamingConventions(std::ostream& err) const;

private:
    std::vector<ModuleHandle> modules_;
    std::string baseName_;
    std::vector<std::string> exceptions_;
};

// Whether a declared name follows the convention of a library prefix: the
// prefix, capitalised or as it stands, first occurs at position 2.
bool followsNamingConvention(const std::string& name, const std::string& prefix);
// The prefix taken from a library's base name (libfoo.a and libfoo_debug.a
// give foo); empty when the base name leaves none.
std::string libraryPrefix(const std::string& baseName);

}  // namespace vekstow
