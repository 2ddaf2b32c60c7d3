/*
 * Captures a wall-clock moment as broken-down local time for short display, and measures elapsed
 * milliseconds against the library clock, which is calibrated once per process before the first
 * stopwatch reads it.
 */
#include "hostlink/timeutil.h"

#include "hostlink/clock.h"

#include <cstdio>
#include <mutex>

namespace hostlink {

namespace {

const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

TimeStamp::TimeStamp() : TimeStamp(std::time(nullptr)) {}

TimeStamp::TimeStamp(std::time_t when) : impl_(new Impl) { localtime_r(&when, &impl_->local); }

std::string TimeStamp::toString() const {
    const std::tm& t = impl_->local;
    // An out-of-range month is shown as the first entry rather than indexing past the table.
    const int month = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d", t.tm_year + 1900, kMonths[month], t.tm_mday, t.tm_hour,
                  t.tm_min);
    return text;
}

StopWatch::StopWatch() : impl_(new Impl) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!clockCalibrated())
            calibrateClock();
    });
    const ClockTime start = nowTime();
    impl_->seconds = start.seconds;
    impl_->nanoseconds = start.nanoseconds;
}

uint32_t StopWatch::elapsed() const {
    const ClockTime now = nowTime();
    // 32-bit arithmetic on the low word of the seconds, as the readers of
    // these figures expect; the nanosecond difference may be negative.
    const uint32_t seconds = static_cast<uint32_t>(now.seconds) - static_cast<uint32_t>(impl_->seconds);
    const int32_t nanoseconds = static_cast<int32_t>(now.nanoseconds) - static_cast<int32_t>(impl_->nanoseconds);
    // Example: a start at 5.9 s and a reading at 7.1 s give 2 seconds and -800000000 ns, so -800
    // ms wraps in unsigned arithmetic and 2000 plus it yields 1200.
    return seconds * 1000u + static_cast<uint32_t>(nanoseconds / 1'000'000);
}

}  // namespace hostlink
