/*
 * Keeps named values in groups, read from an INI-style text file on the first get or set and
 * written out whole on every set. Group and value names match case-insensitively: the maps are
 * keyed by the lowered name, and groupNames_ and valueNames_ keep the first spelling seen so that
 * save writes it back. A value is either a string or a 32-bit number, written as "dword:" and
 * eight hex digits. get and set hold the mutex while they call load and save.
 */
#include "kernel/registry.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kernel {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines read like LF ones; an
// all-blank line gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Six characters long; load skips exactly six characters to reach the hex digits.
constexpr const char* kDword = "dword:";

}  // namespace

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path Registry::defaultFile(const std::string& service) {
    return platform::userConfigFolder() / "Zykron Devices" / (service + ".ini");
}

// Runs at most once. loaded_ is set before the read, so a missing or unreadable file leaves the
// registry empty and is not tried again.
void Registry::load() {
    if (loaded_)
        return;
    loaded_ = true;
    std::string text;
    if (!platform::readWholeFile(file_, text))
        return;
    std::istringstream lines(text);
    std::string line;
    std::string group;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // A section header. Every later value line belongs to this group until the next header.
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            groupNames_.emplace(lower(group), group);
            continue;
        }
        const size_t equals = line.find('=');
        // Lines with no '=' and lines before the first header are dropped.
        if (equals == std::string::npos || group.empty())
            continue;
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        valueNames_.emplace(lower(name), name);
        auto& values = groups_[lower(group)];
        // "Speed=dword:0000001A" stores the number 26. "dword:" on its own, or "dword:12xz", fails
        // the end check and the value is skipped rather than kept as a string.
        if (value.rfind(kDword, 0) == 0) {
            char* end = nullptr;
            const unsigned long number = std::strtoul(value.c_str() + 6, &end, 16);
            if (end && *end == '\0' && value.size() > 6)
                values[lower(name)] = static_cast<uint32_t>(number);
            continue;
        }
        // A later line with the same lowered name in the same group replaces the earlier value.
        values[lower(name)] = value;
    }
}

std::optional<Registry::Value> Registry::get(const std::string& group, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    load();
    auto g = groups_.find(lower(group));
    if (g == groups_.end())
        return std::nullopt;
    auto v = g->second.find(lower(name));
    if (v == g->second.end())
        return std::nullopt;
    return v->second;
}

// Returns false only when the file could not be written; the new value stays in memory either way.
bool Registry::set(const std::string& group, const std::string& name, const Value& value) {
    std::lock_guard<std::mutex> guard(lock_);
    load();
    groupNames_.emplace(lower(group), group);
    valueNames_.emplace(lower(name), name);
    groups_[lower(group)][lower(name)] = value;
    return save();
}

bool Registry::save() {
    std::ostringstream out;
    for (const auto& group : groups_) {
        auto shown = groupNames_.find(group.first);
        out << '[' << (shown == groupNames_.end() ? group.first : shown->second) << "]\n";
        for (const auto& value : group.second) {
            auto name = valueNames_.find(value.first);
            out << (name == valueNames_.end() ? value.first : name->second) << '=';
            if (const auto* number = std::get_if<uint32_t>(&value.second)) {
                char text[16];
                // Always eight upper-case hex digits, so 26 is written as "0000001A" and reads
                // back the same through load.
                std::snprintf(text, sizeof text, "%08X", *number);
                out << kDword << text;
            } else {
                out << std::get<std::string>(value.second);
            }
            out << '\n';
        }
    }
    std::error_code error;
    // The error is ignored here; a folder that cannot be made shows up as the write failing below.
    std::filesystem::create_directories(file_.parent_path(), error);
    std::string why;
    if (!platform::writeFileAtomically(file_, out.str(), &why)) {
        std::fprintf(stderr, "kernel: registry values not kept in %s: %s\n", file_.c_str(), why.c_str());
        return false;
    }
    return true;
}

}  // namespace kernel
