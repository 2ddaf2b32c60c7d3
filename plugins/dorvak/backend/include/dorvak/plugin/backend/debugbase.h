// The DSP debug back end: the one object through which run control, memory
// access, breakpoints and the symbol resolver reach the Dorvak DSP, whether
// the commands travel in VXCMD units or drive the debug registers over SPI.
// Every back end implements all of these operations; the order of the
// virtual operations is the order the back ends are written against.
//
// The IDE reaches a session's back end through a gate (sessiongate.h) that
// waits on the chip for it a second or so at most; run control's worker
// calls the back end straight, and may wait as long as the chip takes.  A
// back end takes tovelink's lock before its own mutex (chipwait.h), so no
// thread waits for that lock while it holds the mutex another needs, and
// makes no call for an access that was given up: such an access, and one
// that did not have the lock in time, is refused (chipwait::Refused) and is
// no failure of the link.
//
// How every back end meets a chip that fails, so that nothing that waits on
// a chip runs under the back end's lock for longer than one access that
// fails:
// - A silence of the chip or a failure of its link is waited out once.
//   Through VXCMD (the mailbox, the host link) the first one ends the access
//   and fails the link, which is let go without a word to the chip (no
//   goodbye).  Over direct SPI a failed try is tried again, up to the
//   connection's tries, only while the session's marks read back as its
//   chip's: a link that is down ends the access at the next try.
// - The session then ends with that failure as its cause, told once (the
//   environment's lost-connection box), and every later access, a write
//   included, fails at once naming it without reaching the chip.  Over direct
//   SPI a failure that run control meets only stops the link: the IDE's next
//   access tries it again (a far host's netlaced may be back) and goes on,
//   or ends the session.
// - A run command connects again (initialise) for the IDE: no wait on the
//   chip there lasts longer than a second or so.  A connect that fails
//   ends the session once (connectFailed); the first connect's failure is
//   told on the "Debug" page only.  Meanwhile run control tries the chip
//   again every second in the background (resume), quietly, and the session
//   goes on where it was once the chip answers as the session's.
// - A chip may start again under the session without failing anything (a
//   reset, a brown-out, a simulator's daemon started anew): each back end
//   keeps a sign on the chip that its connect set up and that a chip
//   started again has lost, and reads it before anything of the session goes
//   to the chip (every operation over direct SPI, every exchange through the
//   mailbox).  A back end that reaches a chip again (a try after a failed
//   one, a reconnect) checks the same; when the chip is not its session's,
//   or that cannot be told, the session ends with chipStartedAgain(), no
//   reconnect takes it up, and nothing of the session reaches that chip.  So
//   does a link that reports the chip started again.
// - A position where no chip answers (every word reading all ones, as an
//   adapter reads a chip that is absent or without power, or all zeros, as
//   a dead bus reads) fails no transfer: the sign a back end keeps on the
//   chip never reads so, and no back end takes such a chip for its
//   session's, nor for one started again.  As on a silent chip, nothing
//   ends: the IDE's access and run control's are refused naming what was
//   read (refuseAccess), nothing is sent there, and the session goes on
//   once the chip answers as its own again.
// - The DSP's state is unknown as soon as the IDE's access that ended the
//   session returns (sessionEndedHere).
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <exception>
#include <string>

// One element of a block transfer.  A program-memory word uses all 32 bits,
// a data-memory word the low 24.
struct MemoryWord {
    enum Status { Done = 0, Failed = 2 };
    quint32 value = 0;
    qint32 status = Done;
};

class DorDebugBase : public QObject {
    Q_OBJECT
public:
    // The DSP's run states, as the back ends report them.
    enum DorState {
        BreakpointRunning = 0,  // breakpoint flag set while still running
        StoppedAtBreakpoint = 1,
        RunningAsleep = 2,
        StoppedAsleep = 3,
        StoppedAtDataBreakpoint = 4,
        Running = 5,
        Stopped = 6,  // also whenever the state cannot be read
        OtherState = 7
    };
    Q_ENUM(DorState)

    // Status of the word operations.
    enum WordStatus { WordDone = 0, WordFailed = 2 };

    explicit DorDebugBase(QObject* parent = nullptr);
    ~DorDebugBase() override;

    virtual bool open(const char* transport) = 0;
    virtual bool initialise(const QString& transport) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual bool run() = 0;
    virtual bool step() = 0;
    virtual bool stop() = 0;
    virtual bool wakeup() = 0;
    virtual bool reset() = 0;
    virtual bool interrupt() = 0;
    virtual bool readRegister(unsigned index, unsigned* value) = 0;
    virtual bool writeRegister(unsigned index, unsigned value) = 0;
    virtual bool readState(DorState* state) = 0;
    virtual bool setNumberedBreakpoint(unsigned number, unsigned address) = 0;
    virtual bool setBreakpoint(unsigned address) = 0;
    virtual bool clearNumberedBreakpoint(unsigned number) = 0;
    virtual bool clearBreakpoint() = 0;
    virtual bool setDataBreakpoint(unsigned address, int mode) = 0;
    virtual bool clearDataBreakpoint() = 0;
    // WordDone or WordFailed.
    virtual int readWord(bool programMemory, unsigned address, unsigned* value) = 0;
    virtual int writeWord(bool programMemory, unsigned address, unsigned value) = 0;
    // Fill or write `count` elements, each with its own status.
    virtual void readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) = 0;
    virtual void writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) = 0;
    virtual void reserved(quint32 value) = 0;
    virtual void invalidateRegisters() = 0;
    virtual bool restrictedBreakpoints() = 0;
    virtual quint16 numberedBreakpointCount() = 0;
    virtual bool loopBounds(unsigned* start, unsigned* end) = 0;
    // Called by run control around a single step; false when nothing was done.
    virtual bool stepGuard(bool before) = 0;
    // Lets go of the chip and its link for good before the back end goes:
    // what its destructor would otherwise do, on the thread that deletes it.
    // A gate (sessiongate.h) calls it where a wait on the chip holds up no
    // window.
    virtual void letGoOfChip() { close(); }
    // Run control's try, in the background, to take up again a session that
    // lost its chip (not one found started again): when the chip answers as
    // the session's, the session goes on where it was (true).  A chip that
    // does not answer is not told of and changes nothing; one found started
    // again ends the session so, once.  No wait on the chip lasts longer
    // than a second or so, and none holds a lock of the back end's own.
    // Without a way to reach the chip again: whether the session is open.
    virtual bool resume() { return isOpen(); }

    // A hardware breakpoint slot by number: 0 is the single breakpoint, 1
    // and up the numbered ones.
    bool setBreakpointInSlot(unsigned slot, unsigned address);
    bool clearBreakpointInSlot(unsigned slot);

    // Why the session ended on its own: the problem that made the back end
    // close it (a chip that stopped answering, a link that did not come
    // back, a reconnect that failed, a chip started again), kept until a
    // reconnect reaches the session's chip; empty until then.  Any thread
    // may end the session, any thread may ask.
    virtual QString sessionEndCause() const;
    // Whether the session ended on its own: it takes no reads or writes.
    bool hasEnded() const { return !sessionEndCause().isEmpty(); }
    // Whether the session's chip was found started again (powered on again,
    // its simulator's daemon started anew): what the session loaded and set
    // up there is gone, so no reconnect takes the session up again.
    virtual bool chipWasStartedAgain() const;
    // The cause of such a session's end.
    static QString chipStartedAgain();

signals:
    void print(const QString& message);
    // The session ended on its own, with its cause: once for each session,
    // on the back end's own thread whatever thread ended it.  The back end
    // shows nothing itself; whoever owns the UI tells the user.
    void sessionEnded(const QString& cause);
    // The session ended on its own within an access of the IDE's (on the
    // back end's own thread, or a gate's access thread): emitted at once, on
    // the thread of the access, so that the DSP's state is unknown to whoever
    // asks next when the access returns (sessionEnded follows).  The back
    // end holds none of its locks meanwhile but the direct-SPI back end's
    // own (recursive) one.
    void sessionEndedHere();

protected:
    bool event(QEvent* event) override;
    // The session ends here with its link's failure: the cause stays for
    // whoever reads next and is posted for sessionEnded.  A session that has
    // ended already stays as it ended: an access that failed along with the
    // one that ended it (another thread's) neither replaces the cause nor
    // tells it a second time.
    void endSession(const QString& cause);
    // The session's chip is found started again: the session ends as above
    // with chipStartedAgain(), or one that had ended takes that cause (it
    // says more than the link's failure), and no reconnect takes it up.
    void endSessionChipStartedAgain();
    // At the start of a connect (initialise): whether it may take the
    // session up; not after the chip was found started again, which the
    // "Debug" page then says.
    bool mayConnect();
    // A connect reached the session's chip: the session is on again.
    void sessionTakenUp();
    // Whether a connect took the session up before: a connect now is a
    // reconnect.
    bool sessionWasOn() const;
    // A connect that cannot take the session up: the "Debug" page says why,
    // and later accesses name it.  A reconnect (after the session was on)
    // ends the session with it, told by sessionEnded only when no loss was
    // told yet; one that had ended takes the new cause.
    void connectFailed(const QString& cause);
    // A connect that found a chip other than the session's, as above with
    // chipStartedAgain().
    void connectFoundChipStartedAgain();
    // Shows the text on the "Debug" page: at once on the back end's own
    // thread and for an access of the IDE's (a gate's access thread), so
    // that it keeps its place among the lines around it, and posted to the
    // back end's thread from any other thread.
    void report(const QString& text);
    // Whether the calling thread acts for the IDE: the back end's own
    // thread, or a thread that makes an access of the IDE's
    // (chipwait::Access::forIde) on a gate's access thread.  Run control's
    // worker does not.
    bool onIdesBehalf() const;
    // The chip cannot be reached now, which ends nothing (no chip answers at
    // the session's position): the calling thread's access (the IDE's, or
    // run control's) is refused with the cause and makes no further call, as
    // one kept waiting by another program's lock does, and whoever waited
    // for it says why (run control: its command is refused naming the
    // cause, its monitor says once that the state cannot be read and looks
    // again); a call on the back end's own thread without an access says it
    // on the "Debug" page.
    void refuseAccess(const QString& cause);
    // endSession (or endSessionChipStartedAgain) in two steps, for a back
    // end that meets the end under a lock of its own: the cause is kept at
    // once, so that whoever asks next finds the session ended, and told
    // (tellEnd) once the lock is let go, since whoever hears of it at once
    // may ask the back end again.  True when there is something to tell.
    bool keepEnd(const QString& cause, bool startedAgain);
    void tellEnd(const QString& cause);

private:
    // Ends the session (or gives an ended one its cause) as the operations
    // above say: `connecting` for a connect's failure.
    void finish(const QString& cause, bool startedAgain, bool connecting);
    bool keep(const QString& cause, bool startedAgain, bool connecting);

    mutable QMutex causeMutex_;
    QString sessionEndCause_;
    bool startedAgain_ = false;
    // Whether a connect has taken the session up yet.
    bool sessionBegun_ = false;
};

// A reply of the DSP debug commands whose length is wrong: the link itself
// is still usable.
class DorDebugException : public std::exception {
public:
    explicit DorDebugException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
