// Time sources.  Engines and timers take a Clock so that tests can run them in
// simulated time with a TestClock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::nanoseconds now() const = 0;
    // Blocks the caller for the given time (a test clock advances instead).
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// CLOCK_MONOTONIC.
class MonotonicClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override;
    void sleepFor(std::chrono::nanoseconds duration) override;
};

// Simulated time: starts at `origin` and moves only when told to (or when
// somebody sleeps on it).
class TestClock final : public Clock {
public:
    explicit TestClock(std::chrono::nanoseconds origin = std::chrono::nanoseconds(0)) : now_(origin.count()) {}
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
    void sleepFor(std::chrono::nanoseconds duration) override { advance(duration); }
    void advance(std::chrono::nanoseconds duration) { now_ += duration.count(); }

private:
    std::atomic<int64_t> now_;
};

// The process-wide monotonic clock.
Clock& systemClock();

// Wall-clock time since the Unix epoch.
struct WallTime {
    int64_t seconds;
    uint32_t nanoseconds;
};
WallTime wallTime();

}  // namespace platform
