/*
 * One-shot timers that are polled rather than driven. Each timer holds a deadline, and check
 * either reports the time left or fires once. checkTimers sweeps a list to find how long a caller
 * may sleep.
 */
#include "hostlink/passivetimer.h"

#include "hostlink/clock.h"

#include <algorithm>

namespace hostlink {

uint32_t PassiveTimer::start() { return start(nowMs()); }

uint32_t PassiveTimer::start(uint32_t now) {
    // A zero period never starts the timer and returns 0.
    if (period_ == 0)
        return 0;
    state_ = running;
    deadline_ = now + period_;
    return deadline_;
}

uint32_t PassiveTimer::check(uint32_t now, bool& fired) {
    if (state_ != running)
        return kNever;
    // The signed difference survives the 32-bit wrap of the clock: a deadline of 16 with now at
    // 0xFFFFFFF0 gives 32 ms left.
    const int32_t left = static_cast<int32_t>(deadline_ - now);
    if (left > 0)
        return static_cast<uint32_t>(left);
    state_ = expired;
    fired = true;
    if (callback_)
        callback_->fire();
    return kNever;
}

uint32_t checkTimers(const PassiveTimerList& timers, uint32_t limit) { return checkTimers(timers, limit, nowMs()); }

// Sweeps again after any firing, since a callback may restart timers, and returns only once a
// sweep fires nothing. The result is the least time left, capped at limit.
uint32_t checkTimers(const PassiveTimerList& timers, uint32_t limit, uint32_t now) {
    for (;;) {
        uint32_t result = limit;
        bool firedAny = false;
        for (PassiveTimer* timer : timers) {
            bool fired = false;
            result = std::min(result, timer->check(now, fired));
            firedAny = firedAny || fired;
        }
        if (!firedAny)
            return result;
    }
}

}  // namespace hostlink
