// The back end a debugging session hands to everyone (run control, memory,
// breakpoints, the symbols' resolver, scripts): a gate over the real back
// end that keeps the IDE's window from waiting on the chip.
//
// A call from the back end's own (GUI) thread is carried out on the gate's
// one access thread, for an access of the IDE's (chipwait::Access), while
// the window waits for it only as long as the chip, the far host and
// tovelink's lock let it go on (chipwait::waitFor).  A call that would wait
// longer returns at once, and what the window is told is what happened:
// - a call of which nothing went out yet, and any call that only reads, is
//   refused whole with its cause (refusal()): the access it leaves behind
//   makes no further call into tovelink once it gets its turn;
// - a call that changes the chip (a write, Restart, Step, Interrupt, a
//   breakpoint, a goodbye) and of which something went out (or is on its
//   way) is carried to its end on the access thread, waiting as long as it
//   takes, so that it is never left half done on the chip; whether it was
//   done is not known until it ended (lateCallEnded).
// While that access is still under way, every later call of the window is
// refused at once with the same cause: the window never queues up waits.
// A call from any other thread (run control's worker) goes straight to the
// back end, as do the queries that touch no chip.  What the window leaves
// under way counts as such (chipwait::UnderWay) until it ended, a goodbye
// of a gate that went included.
//
// The back end's signals pass through: what it prints while an access of the
// window is under way is printed when the call returns, in its place among
// the window's own lines.  The first refusal after an access that went
// through is told once, and a call carried on always (accessRefused, queued:
// after the call returned), and the first call that goes through after
// refusals says so (accessGoesThrough).
// A session that a call of the window ended is told as ended
// (sessionEndedHere) when the call returns, before anything else.
#pragma once

#include "dorvak/plugin/backend/chipwait.h"
#include "dorvak/plugin/backend/debugbase.h"

#include <functional>
#include <memory>

class SessionGate : public DorDebugBase {
    Q_OBJECT
public:
    // Takes the back end.
    explicit SessionGate(DorDebugBase* backEnd, QObject* parent = nullptr);
    // The back end lets go of its chip on the access thread (its goodbye),
    // and goes with the gate; one whose access thread is still held up is
    // let go and deleted there once its access ended, under way till then.
    // Run control's worker must be done with the gate.
    ~SessionGate() override;

    DorDebugBase* backEnd() const { return backEnd_; }
    // Whether no access of the window is under way on the access thread.
    bool isIdle() const;

    // What became of the window's last call.
    enum class Outcome {
        Done,  // it went through (it may still have failed on the chip)
        NotDone,  // refused whole: nothing of it reached the chip, nor will
        NotYetKnown,  // carried on to its end: lateCallEnded tells how it ended
    };
    Outcome lastOutcome() const { return outcome_; }
    // Why the window's last call was refused or carried on; empty when it
    // went through.
    const QString& refusal() const { return refusal_; }
    // How many of the window's calls were refused or carried on so far: a
    // caller tells its own call's refusal from an earlier one's.
    quint64 refusals() const { return refusals_; }

    // An operation of several calls of the back end, carried out as one
    // call: for the window on the access thread (carried to its end once
    // something of it went out, when it `changes` the chip), at once for any
    // other thread.  `operation` reaches nothing but the back end it is
    // given.  False when it failed or was refused.
    bool whole(const std::function<bool(DorDebugBase&)>& operation, bool changes = true);

    // While a call the window stopped waiting for is still under way, the
    // goodbye of the session the user ended (close) follows right after it,
    // waiting as long as it takes and under way till then: true.  False
    // when nothing is under way (the caller says the goodbye itself).
    bool closeAfterCallUnderWay();

    bool open(const char* transport) override;
    bool initialise(const QString& transport) override;
    void close() override;
    bool isOpen() override { return backEnd_->isOpen(); }
    bool run() override;
    bool step() override;
    bool stop() override;
    bool wakeup() override;
    bool reset() override;
    bool interrupt() override;
    bool readRegister(unsigned index, unsigned* value) override;
    bool writeRegister(unsigned index, unsigned value) override;
    bool readState(DorState* state) override;
    bool setNumberedBreakpoint(unsigned number, unsigned address) override;
    bool setBreakpoint(unsigned address) override;
    bool clearNumberedBreakpoint(unsigned number) override;
    bool clearBreakpoint() override;
    bool setDataBreakpoint(unsigned address, int mode) override;
    bool clearDataBreakpoint() override;
    int readWord(bool programMemory, unsigned address, unsigned* value) override;
    int writeWord(bool programMemory, unsigned address, unsigned value) override;
    void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) override;
    void reserved(quint32 value) override { backEnd_->reserved(value); }
    void invalidateRegisters() override { backEnd_->invalidateRegisters(); }
    bool restrictedBreakpoints() override { return backEnd_->restrictedBreakpoints(); }
    quint16 numberedBreakpointCount() override { return backEnd_->numberedBreakpointCount(); }
    bool loopBounds(unsigned* start, unsigned* end) override;
    bool stepGuard(bool before) override;
    bool resume() override;
    void letGoOfChip() override;

    QString sessionEndCause() const override { return backEnd_->sessionEndCause(); }
    bool chipWasStartedAgain() const override { return backEnd_->chipWasStartedAgain(); }

signals:
    // The window's calls are refused from now on, with this cause, until one
    // goes through again; with `carriedOn` the call that met it is carried
    // to its end meanwhile (Outcome::NotYetKnown).
    void accessRefused(const QString& cause, bool carriedOn);
    // A call of the window went through again after refusals.
    void accessGoesThrough();
    // A call of the window that was carried on ended, done or not.
    void lateCallEnded(bool done);

private:
    struct Door;
    struct Job;
    // The call, for the window on the access thread, or straight for any
    // other thread; `refused` when the window did not wait for it.  `done`
    // tells from its result whether it was done, for lateCallEnded.
    template <typename Result>
    Result pass(const std::function<Result(DorDebugBase&)>& call, Result refused, bool changes,
                const std::function<bool(const Result&)>& done);
    // Carries the call out on the access thread (which returns whether it
    // was done): what became of it.
    Outcome carryOut(const std::function<bool(DorDebugBase&)>& call, bool changes);
    void refuse(const QString& cause, Outcome outcome);
    // A call left carried on ended (on the gate's thread).
    void carriedOnEnded(bool done);

    std::shared_ptr<Door> door_;
    DorDebugBase* backEnd_;
    Outcome outcome_ = Outcome::Done;
    QString refusal_;
    quint64 refusals_ = 0;
    // Whether the refusals since the last call that went through were told.
    bool told_ = false;
};
