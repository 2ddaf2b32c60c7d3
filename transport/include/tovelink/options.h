/*
 * The lookup of a setting in tovel_open's options text, for tovelink and for
 * the programs that must know what a transport was opened with (netlaced
 * gives each peer without a setting of its own the one of its options, or
 * of its environment).
 */
#ifndef TOVELINK_OPTIONS_H
#define TOVELINK_OPTIONS_H

#include <cstdlib>
#include <cstring>
#include <string>

namespace tovelink {

// The value after "name=" up to the next space.  The name counts only as a
// whole word, at the start of the text or after a space, and only when "="
// follows it: an option text that comes from a project file may hold any
// word, and "XSPIDEBUG_FILE=" must not name tovelink's trace file nor
// "XSPITRANS=" the library it loads.  An empty value is found like any other.
inline bool findOption(const char* options, const char* name, std::string& value) {
    if (!options || !name || !*name)
        return false;
    const size_t length = std::strlen(name);
    const char* from = options;
    while (const char* match = std::strstr(from, name)) {
        if ((match == options || match[-1] == ' ') && match[length] == '=') {
            const char* start = match + length + 1;
            const char* end = std::strchr(start, ' ');
            value.assign(start, end ? end : start + std::strlen(start));
            return true;
        }
        from = match + 1;
    }
    return false;
}

// As tovel_open takes a setting that no argument gives: from the options,
// else from the environment variable of its name.
inline bool findOptionOrEnvironment(const char* options, const char* name, std::string& value) {
    if (findOption(options, name, value))
        return true;
    const char* environment = name ? std::getenv(name) : nullptr;
    if (!environment)
        return false;
    value = environment;
    return true;
}

}  // namespace tovelink

#endif /* TOVELINK_OPTIONS_H */
