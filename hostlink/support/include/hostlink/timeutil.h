// A local-time stamp and a stop-watch, both counted handles.
#pragma once

#include "hostlink/counted.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace hostlink {

class TimeStamp {
public:
    // The local time now.
    TimeStamp();
    // The local time of a given moment (seconds since the Unix epoch).
    explicit TimeStamp(std::time_t when);

    // "%04d-%s-%02d %02d:%02d": year, month as three lower-case English
    // letters ("jan" .. "dec", whatever the locale), day, hour, minute.
    std::string toString() const;

    struct Impl : Counter {
        std::tm local{};
    };

private:
    CountedRef<Impl> impl_;
};

class StopWatch {
public:
    // Calibrates the clock (once per process) and starts.
    StopWatch();
    // Milliseconds since the start, in 32-bit arithmetic.
    uint32_t elapsed() const;

    struct Impl : Counter {
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
    };

private:
    CountedRef<Impl> impl_;
};

}  // namespace hostlink
