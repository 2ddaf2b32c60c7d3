// Passive timers: protocol timers of a link stack that runs everything on one
// thread sleeping in its port's wait.
//
// A timer only records a deadline.  Before every wait the stack's thread
// checks its list of timers (checkTimers), which fires the due ones by
// calling their call-backs on that thread and says how long the thread may
// wait until the nearest remaining deadline.  Deadlines are milliseconds of
// the host link clock (nowMs) compared as signed 32-bit differences, so they
// survive the clock's wrap.  The operations taking `now` serve stacks that
// run in simulated time.
#pragma once

#include "hostlink/nocopy.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace hostlink {

namespace PassiveTimerPrivate {

class PassiveTimerCallback : public NoCopy {
public:
    virtual void fire() = 0;
};

// Calls a member function of T taking no arguments.
template <typename T>
class mfTimerCallback : public PassiveTimerCallback {
public:
    using Function = void (T::*)();
    mfTimerCallback(T* object, Function function) : object_(object), function_(function) {}
    void fire() override {
        if (object_ && function_)
            (object_->*function_)();
    }

private:
    T* object_;
    Function function_;
};

}  // namespace PassiveTimerPrivate

class PassiveTimer : public NoCopy {
public:
    enum State : uint32_t { stopped = 0, running = 1, expired = 2 };
    static constexpr uint32_t kNever = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

    PassiveTimer() = default;
    ~PassiveTimer() override { delete callback_; }

    // Takes ownership of the call-back.
    void setCallback(PassiveTimerPrivate::PassiveTimerCallback* callback) {
        delete callback_;
        callback_ = callback;
    }
    template <typename T>
    void bind(T* object, void (T::*function)()) {
        setCallback(new PassiveTimerPrivate::mfTimerCallback<T>(object, function));
    }

    // Sets the period and stops the timer.
    void setPeriod(uint32_t milliseconds) {
        period_ = milliseconds;
        state_ = stopped;
    }
    // Runs the timer from now; with period 0 nothing happens and 0 comes back.
    uint32_t start();
    uint32_t start(uint32_t now);
    // Stops the timer; the deadline is kept.
    void stop() { state_ = stopped; }
    // Not running: kNever.  Before the deadline: the time left.  Otherwise
    // the timer expires, `fired` is set, the call-back runs and kNever comes
    // back.
    uint32_t check(uint32_t now, bool& fired);

    uint32_t deadline() const { return deadline_; }
    uint32_t period() const { return period_; }
    State state() const { return static_cast<State>(state_); }
    bool isRunning() const { return state_ == running; }

private:
    uint32_t deadline_ = 0;
    uint32_t period_ = 0;
    PassiveTimerPrivate::PassiveTimerCallback* callback_ = nullptr;
    uint32_t state_ = stopped;
};

using PassiveTimerList = std::vector<PassiveTimer*>;

// Fires the due timers of the list, in list order, passing over the list
// again while a pass fired any (a call-back may start timers), all at one
// `now`.  Returns the time to the nearest running deadline, at most `limit`.
uint32_t checkTimers(const PassiveTimerList& timers, uint32_t limit);
uint32_t checkTimers(const PassiveTimerList& timers, uint32_t limit, uint32_t now);

}  // namespace hostlink
