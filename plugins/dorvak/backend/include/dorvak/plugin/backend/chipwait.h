// What the DSP debugger's accesses of a chip wait for, and how long each may
// wait.
//
// A call into tovelink waits: for tovelink's cross-process lock, which
// another program may hold for minutes (a burn of another chip on the same
// multiplexer), and for the answer of the chip, of a simulated chip's daemon
// or of a far host, which may not come for as long as they are silent.  The
// IDE's window never waits on them longer than kBound, while run control's
// worker may wait as long as it takes, holding nothing the window takes.
//
// Every thread that calls tovelink for the debugger makes its calls for one
// Access at a time (Access::Scope): an access of the IDE's on the session
// gate's access thread, a run command or the monitor on run control's
// worker.  The layers that call tovelink (the direct-SPI connection, the
// VXCMD carriers) ask before each call whether the access may make it
// (mayCall), take tovelink's lock as the access allows (LockHold) and note
// each call (Call), so that whoever waits for an access can tell what it
// waits for, since when and on which carrier.  A thread that runs no access
// (a session starting, a test) waits as tovelink does.
//
// The window waits in one way only (waitFor): for whatever it waits for
// (an access, run control's worker, the chip probe, the last session's
// leftovers), until the waits of the process have stood still on a silent
// chip, a far host or another program's lock for its patience (a second;
// one second for all the waits of a start together).  What it then leaves
// to end on its own is counted (UnderWay) until it ended, so that a new
// session starts only once nothing of the last one is still under way on
// tovelink.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace chipwait {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the window waits on a chip, a far host or a lock.
constexpr milliseconds kBound{1000};
// Run control's worker waits for the lock in slices this long, so that it
// gives up soon after it is asked to stop.
constexpr milliseconds kLockSlice{250};
// A far host answers a lock message within the lock's own time and this
// much more; later, it does not answer at all.
constexpr milliseconds kFarAnswer{400};
// An access that the window waits for gives up its own lock wait this long
// before the window would, so that it says why itself.
constexpr milliseconds kLockMargin{150};
// Whatever holds the window up without a wait on a chip (a worker that
// keeps a lock the window needs while it works) is not waited for longer.
constexpr milliseconds kLongestWait{5000};
// A wait that lasts this long stands still: a call that a chip, a far host
// or another program's lock holds up, not one on its way.  An access that
// the window waits for may take as long before a wait of the process
// elsewhere (one it would only wait behind) stops the window: time enough
// for one that needs no chip (registers the back end keeps).
constexpr milliseconds kGrace{200};

// What carries the calls: a far host (transport REMOTE), the simulated
// chip's daemon (DORSIM), or an adapter to a chip (any other).
enum class Carrier { FarHost, SimulatedChip, Chip };
// The carrier of tovelink's options or of a saved transport text: its
// SPITRANS, else the environment's, else tovelink's default (LPT).
Carrier carrierOf(const QString& options);

// Why an access that would wait longer is refused.
QString farHostSilent();  // "The far host does not answer"
QString simulatedChipSilent();  // "The simulated chip does not answer"
QString chipSilent();  // "The chip does not answer"
QString adapterInUse();  // "The adapter is in use by another program"
QString silenceOf(Carrier carrier);
// A far host that shows it is at the call (its netlaced alive) while its
// chip keeps the call waiting: "The chip behind the far host does not
// answer".
QString chipBehindFarHostSilent();
// Tells the waits how to ask whether a far host that keeps a call waiting is
// at it (tovel_far_host_heard: 1 yes, 0 no, -1 cannot tell), so that a
// silence over a far host names the chip behind it when the far host is
// alive.  Set by whoever opens a transport to a far host; null: never.
void hearFarHostThrough(int (*heard)());
// Why an open of the transport that would wait longer is refused: tovelink
// finds the chip under the adapter's lock as it opens, so on an adapter of
// this host the wait may be either ("The simulated chip does not answer, or
// another program holds the adapter"); a far host answers while its lock
// waits.
QString openHeldUp(Carrier carrier);
// Why a far host's lock message that is not yet overdue holds the window up
// once its patience is spent: another program may hold the lock there, or
// the far host has fallen silent ("The far host does not answer, or another
// program holds the adapter").
QString farLockHeldUp();

// A call into tovelink that its access was not allowed to make: the access
// was given up, or tovelink's lock was not had in time.  Nothing of it
// reached the chip, and the link is as it was.
class Refused : public std::exception {
public:
    explicit Refused(const QString& cause) : cause_(cause), text_(cause.toStdString()) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const QString& cause() const { return cause_; }

private:
    QString cause_;
    std::string text_;
};

// One access of the chip (an IDE's read, a run command, the monitor) and
// how its calls may wait.
class Access {
public:
    enum class Waits {
        // The IDE's: a lock only for what is left of kBound since the access
        // began or last got an answer, and never again.
        Bounded,
        // Run control's: a lock in slices, for as long as keepWaiting says.
        Sliced,
        // A run command's: bounded until a call of it was answered, then
        // sliced.
        BoundedUntilBegun,
        // The IDE's call that changes the chip: bounded until a call of it
        // went out, then sliced for as long as it takes, so that once
        // something of it may have reached the chip it is carried to its end.
        BoundedUntilCalled,
    };
    // `keepWaiting` (any thread) says whether a sliced wait goes on; none:
    // always.  `forIde`: the access is made on the IDE's behalf.  `bound`:
    // how long a bounded access waits (0: the lock only tried, and whoever
    // waits for the access gives way to any wait of the process more than a
    // moment old).
    explicit Access(Waits waits, std::function<bool()> keepWaiting = {}, bool forIde = false,
                    milliseconds bound = kBound);
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    // The access makes no further call: whoever waited for it stopped
    // waiting, with this cause.  Any thread.
    void giveUp(const QString& cause);
    // As giveUp, unless a call of the access went out already (false then:
    // it goes on to its end).  Any thread; a call that asks meanwhile
    // (mayCall) either goes before the give-up or is refused.
    bool giveUpUnlessCalled(const QString& cause);
    bool givenUp() const { return (state_ & kGivenUp) != 0; }
    // Whether a call of the access went out (answered or on its way).
    bool called() const { return state_ >= kOneCall; }
    // Whether a call of the access was answered.
    bool begun() const { return answers_ > 0; }
    // Why the access was refused (given up, or the lock not had in time);
    // empty while it was not.  The first cause stays.
    QString refusal() const;
    // How long since the access began or a call of it was last answered.
    milliseconds sinceProgress() const;
    bool forIde() const { return forIde_; }
    milliseconds bound() const { return bound_; }

    // The access the calling thread makes its calls for, or null.
    static Access* current();
    // The calling thread makes its calls for `access` while this lives.
    class Scope {
    public:
        explicit Scope(Access& access);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Access* previous_;
    };

    // For the layers that call tovelink.
    void refuse(const QString& cause);
    // The access's next call goes out, unless the access was given up
    // (false).
    bool claimCall();
    void answered();
    // Whether a lock is waited for once and for what is left of the bound.
    bool bounded() const;
    bool keepWaiting() const;

private:
    static qint64 nowMs();

    const Waits waits_;
    const std::function<bool()> keepWaiting_;
    const bool forIde_;
    const milliseconds bound_;
    // Given up (kGivenUp), and how many calls went out (kOneCall each):
    // one word, so that a give-up and a call never pass each other.
    static constexpr int kGivenUp = 1, kOneCall = 2;
    std::atomic<int> state_{0};
    std::atomic<int> answers_{0};
    std::atomic<qint64> progressMs_;
    mutable std::mutex refusalMutex_;
    QString refusal_;
};

// Whether the calling thread's access may make its next call into tovelink,
// which then counts as gone out: false once it was given up.  Asked right
// before each call.
bool mayCall();
// As mayCall, but a refusal throws Refused with its cause.
void checkCall();
// Whether the calling thread's access may open the transport: false once it
// was given up.  An open reaches nothing on the chip: it does not count as
// a call gone out.
bool mayOpen();

// Around one call into tovelink: the thread waits for an answer from now
// until the call returns, which counts as the access's progress.
class Call {
public:
    // `opening`: the call opens the transport (openHeldUp() names a wait
    // that lasts).
    explicit Call(Carrier carrier, bool opening = false);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    void* wait_;
};

// tovelink's lock taken for the calling thread's access and held while this
// lives.  Without an access the lock is waited for as long as it takes; a
// bounded access waits for what is left of its bound, once; a sliced one in
// slices while it keeps waiting.  A lock that another holder keeps beyond
// that refuses the access (Busy: adapterInUse(), or the silence that keeps a
// lock of this process's own), never one that a thread of this process
// held meanwhile.  A lock that tovelink refuses with an error (a far host
// that cannot be reached, a lock file it cannot make) is no busy adapter:
// the access goes on (Failed), and its calls fail as tovelink fails them.
// A hold within another of the same thread takes nothing more: whoever
// holds a mutex that others need takes the lock before it, and the calls
// within take theirs at no cost.  A lock that another thread of the process
// holds is waited for outside tovelink (that thread may close it).  `lock`,
// `unlock` and `isOpen` are tovelink's entry points (null `lock`: nothing is
// taken, and the hold counts as had; a closed tovelink has no lock);
// `threadError` and `clearError` (both or neither) tell a lock that tovelink
// refused with an error from one that was not had in time.
class LockHold {
public:
    enum Outcome {
        Held,  // had (or nothing to take): the access goes on
        Busy,  // another holder kept it: the access is refused
        GivenUp,  // the access was given up meanwhile
        Failed,  // tovelink refused it with an error: the access goes on
    };
    LockHold(int (*lock)(int), int (*unlock)(), int (*isOpen)(), Carrier carrier,
             int (*threadError)(unsigned short*, const char**) = nullptr, int (*clearError)() = nullptr);
    ~LockHold();
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    Outcome outcome() const { return outcome_; }
    bool held() const { return outcome_ == Held; }
    // Whether the access makes its calls: the lock is held, or tovelink
    // refused it with an error that its calls will meet too.
    bool goesOn() const { return outcome_ == Held || outcome_ == Failed; }
    // The cause of a lock not had.
    QString refusal() const;
    // As goesOn(), but an access that does not go on throws Refused with its
    // cause.
    void require() const;

private:
    int (*unlock_)();
    Carrier carrier_;
    bool taken_ = false;
    bool nested_ = false;
    Outcome outcome_ = Held;
};

// What the waits of the process say: whether one of them has lasted `bound`
// (a call without an answer, a far host that does not answer a lock
// message, a lock that another program holds), and what to call it.  A
// silence goes before a lock: a lock that waits behind a silent call of the
// process's own is that silence.
struct Verdict {
    bool stuck = false;
    QString cause;
};
Verdict stuckWait(milliseconds bound = kBound);

// How long the window lets the waits of the process stand still: a call
// without an answer, or a lock that another program holds, counts once it
// has stood still a moment (kGrace), whole, and the stand-stills of all the
// waits that share one patience add up.  A wait of the window gives up once
// something stands still and the stand-stills reach the patience's budget:
// one wait has a patience of its own; all the waits of one thing the user
// asked for (Start Debugging) share one, so that a far host that falls
// silent now and then holds the window about a second in all, not a second
// for each of its waits.
class Patience {
public:
    explicit Patience(milliseconds budget = kBound) : budget_(budget) {}
    Patience(const Patience&) = delete;
    Patience& operator=(const Patience&) = delete;

    // The calling thread's waits share `patience` while this lives.
    class Scope {
    public:
        explicit Scope(Patience& patience);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Patience* previous_;
    };
    // The patience the calling thread's waits share, or null.
    static Patience* current();

    // Looks at the waits of the process now: stuck, with what stands still,
    // once something stands still and the stand-stills reached the budget.
    Verdict look();

private:
    const milliseconds budget_;
    // The stand-stills that ended, and the one under way (since when).
    milliseconds spent_{0};
    bool standing_ = false;
    Clock::time_point standingSince_{};
    Clock::time_point lastEnded_{};
};

// What a wait of the window waits for, besides `ready`.
struct Waiting {
    // The access it waits for (null: none).  One that is not to wait (a
    // bound below kBound: the window's calls are being refused) gives way at
    // once to any wait of the process more than a moment old; any other is
    // let go on a moment (kGrace) before a wait of the process elsewhere
    // stops the window, time enough for one that needs no chip; and one
    // that made no progress for kLongestWait is given up, whatever holds it.
    const Access* access = nullptr;
    // Without an access, the longest the wait lasts.
    milliseconds longest = kLongestWait;
};

// The window's one way of waiting: asks `ready` (which may itself wait a
// little) again and again until it says yes, and gives up as the calling
// thread's patience (Patience::current, else one of its own) and `waiting`
// say; the verdict that stopped it, naming what the process waits on.
Verdict waitFor(const std::function<bool()>& ready, const Waiting& waiting = {});

// What the window stopped waiting for and left to end on its own (a call of
// the window, a goodbye, run control's worker, the chip probe) while it is
// still under way: tovelink is partly its until it ended.  Counted from
// leave() until ended() (or destruction), whichever thread comes first: an
// end before the leave counts nothing.
class UnderWay {
public:
    UnderWay() = default;
    ~UnderWay() { ended(); }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

    // The window leaves it to end on its own.
    void leave();
    // It ended.
    void ended();
    // It is about to begin anew (nothing of it is under way): counted again
    // once left.
    void renew();
    // How many things of the process are left under way now.
    static int count();

private:
    enum State { Waited, Left, Ended };
    // No longer counted, and in `next` state.
    void settle(State next);
    std::mutex mutex_;
    State state_ = Waited;
};

}  // namespace chipwait
