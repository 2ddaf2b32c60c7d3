// Small pieces that both command-line tools use on their command lines and
// for their fixed messages.
#pragma once

#include <QString>

#include <initializer_list>
#include <optional>
#include <ostream>

namespace cli {

// The exit status of every failure other than a failed build (seen as 255).
inline constexpr int kFailureStatus = -1;

// Whether the argument is exactly one of the switches (case-sensitive).
inline bool isOneOf(const QString& argument, std::initializer_list<const char*> switches) {
    for (const char* s : switches)
        if (argument == QLatin1String(s))
            return true;
    return false;
}

// A fixed message, written as it stands, flushed at once.
inline void printMessage(std::ostream& out, const char* text) {
    out << text;
    out.flush();
}

// What a command-line scan found.
enum class Parse { Run, Help, Wrong };

// After the scan: the usage text and the exit status for help (0) and for a
// wrong command line (failure); nothing when the program is to run.
inline std::optional<int> usageExit(Parse parse, std::ostream& out, void (*printUsage)(std::ostream& out)) {
    if (parse == Parse::Run)
        return std::nullopt;
    printUsage(out);
    return parse == Parse::Help ? 0 : kFailureStatus;
}

}  // namespace cli
