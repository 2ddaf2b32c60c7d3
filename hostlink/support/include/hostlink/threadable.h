// Base of every worker thread of the library.
//
// A thread stops cooperatively: `stop` asks the body to finish
// (`requestStop`) and waits.  A thread is never killed.  One that has not
// ended when the stop's time runs out is reported on standard error and left
// running; its exit code then reads kExitNotStoppedInTime and `stop` returns
// false.  It is joined later (by `waitForExit`, a new `start`, or the
// destructor).
//
// The destructor cannot leave a thread running, since the thread uses the
// object: when the thread does not end within a second it reports the thread
// and then waits for it without limit.  The body belongs to the derived
// class, whose members are gone by the time this destructor runs, so a
// derived class stops its thread in its own destructor.
#pragma once

#include "hostlink/nocopy.h"

#include <cstdint>
#include <memory>

namespace hostlink {

class Threadable : public NoCopy {
public:
    // Exit code of a thread stopped before its body ran.
    static constexpr uint32_t kExitStoppedBeforeStart = 912081;
    // Exit code reported for a thread that did not stop in time.
    static constexpr uint32_t kExitNotStoppedInTime = 912082;

    Threadable();
    ~Threadable() override;

    // Starts the thread.  False when it is running and not asked to stop,
    // or when the thread cannot be created.  When it was asked to stop but
    // has not ended yet, waits for it first and then starts a new one.
    bool start();

    // Asks the thread to stop and waits for it at most `milliseconds`
    // (0 waits without limit).  True when the thread has ended (or never
    // ran); false when it was left running (reported, exit code
    // kExitNotStoppedInTime).  Called by the thread itself it only asks, and
    // returns false.
    bool stop(uint32_t milliseconds);

    // Whether the thread exists and has not ended.
    bool isRunning() const;

    // Waits at most `milliseconds` (0 without limit) for the thread to end.
    // True at once when there is no thread; false at once when called by the
    // thread itself (which cannot wait for its own end).
    bool waitForExit(uint32_t milliseconds);

    // Gives the thread the highest priority that normal threads may have.
    void raisePriority();

    // False once the thread was asked to stop (and after its body returned).
    bool keepGoing() const;

    // The exit code of the last thread (the body's result, or one of the
    // codes above); 0 before any thread ended.
    uint32_t exitCode() const;

    // Whether a stop gave up on the thread (it was left running).
    bool stopTimedOut() const;

    // Asks the body to finish (keepGoing turns false; a thread whose body has
    // not begun exits with kExitStoppedBeforeStart).  Subclasses that wait on
    // signals of their own override it, calling this one as well, to wake
    // the body.
    virtual void requestStop();

protected:
    // The thread's body; returns its exit code.
    virtual uint32_t run() = 0;

private:
    struct Private;
    static void entry(Threadable* self, std::shared_ptr<Private> d);
    bool onOwnThread() const;
    std::shared_ptr<Private> d_;
};

}  // namespace hostlink
