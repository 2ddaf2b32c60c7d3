// A set of boolean signals that share one wake-up event, so that one thread
// can wait for any of them.
#pragma once

#include <memory>

namespace hostlink {

// The part that the copies of one SignalSet share.
struct SignalSetShared;

// One signal of a set.  Owned by whoever embeds it; it must be removed from
// its set before it goes.
struct Signal {
    SignalSetShared* set = nullptr;
    bool isSet = false;
    Signal* next = nullptr;
};

class SignalSet {
public:
    // A wait without limit.
    static constexpr int kWaitForever = -1;

    SignalSet();
    ~SignalSet();
    // Copies are handles on one set.
    SignalSet(const SignalSet&) = default;
    SignalSet& operator=(const SignalSet&) = default;

    // Adds a signal (at the head of the set), cleared.
    void add(Signal& signal);
    // Clears the signal (resetting the event when no other signal is set)
    // and takes it out of the set.
    void remove(Signal& signal);
    // Sets the signal and the event.
    void set(Signal& signal);
    // Clears the signal.  True when another signal of the set is still set;
    // otherwise the event is reset and the result is false.
    bool clear(Signal& signal);
    // Whether the signal is set (read under the set's lock).
    bool isSet(const Signal& signal) const;

    // Waits for the event: true when it is set, false on time-out, and false
    // at once when the set has no signals.  A negative time waits without
    // limit.  Nothing is cleared: the waiter tests and clears the signals
    // that concern it.
    bool wait(int milliseconds) const;

private:
    std::shared_ptr<SignalSetShared> d_;
};

}  // namespace hostlink
