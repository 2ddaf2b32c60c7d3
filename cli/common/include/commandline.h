// Small pieces that both command-line tools use on their command lines and
// for their fixed messages.
#pragma once

#include <QString>

#include <cstdio>
#include <initializer_list>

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

}  // namespace cli
