#include "platform/clock.h"

#include "platform/process.h"

#include <time.h>

#include <thread>

namespace platform {

std::chrono::nanoseconds MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void MonotonicClock::sleepFor(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

// Never destroyed: a thread of a program that ends may still ask the time
// while the exit handlers run (a destroyed clock has no time to give).
Clock& systemClock() {
    static MonotonicClock& clock = keptForLife<MonotonicClock>();
    return clock;
}

WallTime wallTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

}  // namespace platform
