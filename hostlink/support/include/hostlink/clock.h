// The calibrated clock: the monotonic clock aligned to the wall clock, so
// that its readings are times since the Unix epoch that never step back.
//
// Before calibration the readings come from the wall clock.  Calibration is
// process-wide state, written by the first StopWatch (or link stack) and read
// without locks afterwards.
#pragma once

#include <cstdint>

namespace platform {
class Clock;
}

namespace hostlink {

struct ClockTime {
    int64_t seconds;  // since the Unix epoch
    uint32_t nanoseconds;  // below one second
};

// The counter the clock reads: the system's monotonic clock unless a test
// puts its own clock (a platform::TestClock) in place, so that stop-watches
// and timers run in simulated time.  Null restores the system clock.  The
// clock is calibrated afresh against the new counter.
void setClockSource(platform::Clock* source);

// Aligns the monotonic clock to the wall clock.  Returns the clock's
// resolution in nanoseconds.
uint32_t calibrateClock();
// Whether calibrateClock has run in this process.
bool clockCalibrated();
// The current time.
ClockTime nowTime();
// The current time in milliseconds since the epoch, in 32 bits (it wraps).
uint32_t nowMs();

// The names some callers know these by.
inline uint32_t calibrateTimeBase() { return calibrateClock(); }
inline uint32_t MillisecondClock() { return nowMs(); }

}  // namespace hostlink
