/*
 * Holds a library as an ordered list of shared module handles, together with the declared names
 * that break the naming rule for the library's base name. load inflates a file and reads counted
 * modules until the content ends, skipping any that fail to parse. addModule checks names against
 * the prefix taken from baseName_, then replaces any same-named module and appends the new one at
 * the end. For that check to apply, setBaseName has to come before addModule. content serialises
 * the modules in order, and save compresses that text and writes it in one step.
 */
#include "library.h"

#include <algorithm>

#include "platform/files.h"

namespace vekstow {

// Any outcome other than NotOpened still parses what was read, so a damaged or oversized file
// yields a partial library; the caller tells these apart through outcome. A file that cannot be
// opened gives an empty library.
Library Library::load(const std::string& path, ReadOutcome* outcome, std::string* problem) {
    Library library;
    std::string content;
    const ReadOutcome result = readGzipFile(path, content, problem);
    if (outcome)
        *outcome = result;
    if (result == ReadOutcome::NotOpened)
        return library;
    LineReader reader(content);
    while (!reader.atEnd()) {
        // Modules that fail to parse are skipped and reading carries on at the next count line;
        // load does not merge duplicate names.
        if (ModuleHandle module = Module::readCounted(reader))
            library.modules_.push_back(std::move(module));
    }
    return library;
}

void Library::setBaseName(const std::string& path) {
    // Only '/' is treated as a folder separator; a path without one is used whole.
    const size_t slash = path.rfind('/');
    baseName_ = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string libraryPrefix(const std::string& baseName) {
    if (baseName.size() < 3)
        return {};
    const size_t underscore = baseName.find('_');
    // Drops the first three characters and ends either at the first underscore or two before the
    // end. For "libfoo_debug.a" the underscore is at 6, giving 3 characters, "foo". For "libfoo.a"
    // the count is 8 - 5 = 3, also "foo". For "lib_x.a" it is 3 - 3 = 0, giving "". For "abc" it
    // is -2, and substr(3) returns "".
    const long count = underscore != std::string::npos && underscore != 0 ? static_cast<long>(underscore) - 3
                                                                          : static_cast<long>(baseName.size()) - 5;
    return count < 0 ? baseName.substr(3) : baseName.substr(3, static_cast<size_t>(count));
}

bool followsNamingConvention(const std::string& name, const std::string& prefix) {
    std::string capitalised = prefix;
    // Subtracting 32 turns a lowercase ASCII first letter into its capital, so "foo" becomes
    // "Foo".
    capitalised[0] = static_cast<char>(capitalised[0] - 32);
    // find gives the first occurrence, which must start at index 2, after a two-character lead
    // such as "$_". In "fooFoo", "Foo" is first found at 3 and "foo" at 0, so the name fails.
    return name.find(capitalised) == 2 || name.find(prefix) == 2;
}

void Library::addModule(ModuleHandle module) {
    // A library whose base name leaves no prefix has no convention to check.
    const std::string prefix = libraryPrefix(baseName_);
    if (!prefix.empty()) {
        for (const std::string& name : module->parseInterface(".DECLARED"))
            if (!followsNamingConvention(name, prefix))
                exceptions_.push_back(name);
    }
    // Only the first module with the same name is removed. A library from load can hold two, and
    // then one of them stays.
    const auto same = std::find_if(modules_.begin(), modules_.end(),
                                   [&](const ModuleHandle& m) { return m->name() == module->name(); });
    if (same != modules_.end())
        modules_.erase(same);
    modules_.push_back(std::move(module));
}

ModuleHandle Library::findModule(const std::string& name) const {
    // Returns the first match, so with duplicate names the earlier module wins.
    for (const ModuleHandle& module : modules_)
        if (module->name() == name)
            return module;
    return {};
}

std::string Library::content() const {
    std::string content;
    for (const ModuleHandle& module : modules_)
        module->write(content);
    return content;
}

void Library::save(const std::string& path) const {
    // The new library replaces the old file only once it is whole.
    if (!platform::writeFileAtomically(path, gzipCompress(content())))
        throw Module::FileException();
}

void Library::reportNamingConventions(std::ostream& err) const {
    // Prints nothing when every declared name passed or no check was made.
    if (exceptions_.empty())
        return;
    err << "Library " << baseName_ << " contains functions which do not follow naming conventions: \n";
    for (const std::string& name : exceptions_)
        err << name << "\n";
}

}  // namespace vekstow
