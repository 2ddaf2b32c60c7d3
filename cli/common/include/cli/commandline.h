// Small pieces that both command-line tools use on their command lines and
// for their fixed messages.
#pragma once

#include <QString>

#include <cstdio>
#include <initializer_list>
#include <optional>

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
inline void printMessage(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// What a command-line scan found.
enum class Parse { Run, Help, Wrong };

// After the scan: the usage text and the exit status for help (0) and for a
// wrong command line (failure); nothing when the program is to run.
inline std::optional<int> usageExit(Parse parse, void (*printUsage)()) {
    if (parse == Parse::Run)
        return std::nullopt;
    printUsage();
    return parse == Parse::Help ? 0 : kFailureStatus;
}

}  // namespace cli
