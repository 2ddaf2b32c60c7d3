/*
 * Aligns a monotonic counter to the wall clock: calibrateClock stores the offset from counter
 * ticks to nanoseconds since the epoch, and nowTime adds that offset to each reading. Until
 * calibration has run, nowTime reads the wall clock instead. setClockSource swaps the counter and
 * calibrates again.
 */
#include "hostlink/clock.h"

#include "platform/clock.h"

#include <atomic>

namespace hostlink {

namespace {

// The monotonic counter ticks in nanoseconds.
constexpr int64_t kFrequency = 1'000'000'000;

std::atomic<bool> calibrated{false};
std::atomic<int64_t> offset{0};  // turns counter values into ticks since the epoch
std::atomic<platform::Clock*> source{nullptr};

int64_t counter() {
    platform::Clock* clock = source.load(std::memory_order_acquire);
    return (clock ? *clock : platform::systemClock()).now().count();
}

}  // namespace

void setClockSource(platform::Clock* clock) {
    source.store(clock, std::memory_order_release);
    calibrateClock();
}

uint32_t calibrateClock() {
    const int64_t before = counter();
    const platform::WallTime wall = platform::wallTime();
    // For example, a wall time of 10 s 5 ns with the counter at 100 gives an offset of
    // 10'000'000'005 - 100, so a later count of 200 reads 10 s 105 ns.
    offset.store(wall.seconds * kFrequency + wall.nanoseconds - before, std::memory_order_relaxed);
    // The release store comes after the offset, so a reader whose acquire load sees true also sees
    // the offset.
    calibrated.store(true, std::memory_order_release);
    return static_cast<uint32_t>(1'000'000'000 / kFrequency);
}

bool clockCalibrated() { return calibrated.load(std::memory_order_acquire); }

ClockTime nowTime() {
    if (!clockCalibrated()) {
        const platform::WallTime wall = platform::wallTime();
        return {wall.seconds, wall.nanoseconds};
    }
    const int64_t t = counter() + offset.load(std::memory_order_relaxed);
    return {t / kFrequency, static_cast<uint32_t>(t % kFrequency)};
}

uint32_t nowMs() {
    const ClockTime t = nowTime();
    // The multiplication happens in 64 bits and is then cut to 32 bits, so the value wraps about
    // every 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(t.seconds) * 1000u + t.nanoseconds / 1'000'000u);
}

}  // namespace hostlink
