#include "dorvak/plugin/backend/chipwait.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <thread>

namespace chipwait {

namespace {

// One wait of a thread of the process: for the answer of a call, or for
// tovelink's lock.
struct Wait {
    enum Kind { Answer, Open, Lock };
    Kind kind;
    Carrier carrier;
    Clock::time_point since;
    // A lock's current try and how long it may take (-1: without limit).
    Clock::time_point sliceSince;
    qint64 sliceMs = -1;
};

struct Registry {
    std::mutex mutex;
    std::list<Wait> list;
    // Holds of tovelink's lock that threads of the process took here, how
    // many were ever taken, and when the last of them ended: a lock that a
    // thread of the process held during a wait is no other program's.
    int holders = 0;
    quint64 holdsTaken = 0;
    Clock::time_point ownHoldEnded{};
    // The carrier of the latest wait: what a silence is called when no wait
    // says more.
    Carrier lastCarrier = Carrier::Chip;
    // Told whenever a hold ends.
    std::condition_variable released;
};

Registry& registry() {
    static Registry* all = new Registry;  // outlives every thread that may still wait at exit
    return *all;
}

// A wait of the calling thread, noted while this lives.
class Entry {
public:
    Entry(Wait::Kind kind, Carrier carrier) {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.mutex);
        const Clock::time_point now = Clock::now();
        at_ = all.list.insert(all.list.end(), Wait{kind, carrier, now, now, -1});
        all.lastCarrier = carrier;
    }
    ~Entry() {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.mutex);
        all.list.erase(at_);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // A new try of a lock, which may take `ms` (-1: without limit).
    void slice(qint64 ms) {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.mutex);
        at_->sliceSince = Clock::now();
        at_->sliceMs = ms;
    }

private:
    std::list<Wait>::iterator at_;
};

// Whether a wait is one for an answer: a call, or a far host's lock message
// whose answer is overdue.
bool awaitsAnswer(const Wait& wait, Clock::time_point now) {
    if (wait.kind != Wait::Lock)
        return true;
    return wait.carrier == Carrier::FarHost && wait.sliceMs >= 0 &&
           now - wait.sliceSince >= milliseconds(wait.sliceMs) + kFarAnswer;
}

// How to ask whether a far host is at the call that waits for it.
std::atomic<int (*)()> gFarHostHeard{nullptr};

// What a silence on the carrier is called: over a far host that shows it is
// at the call, the chip behind it.
QString silenceNamed(Carrier carrier) {
    if (carrier == Carrier::FarHost) {
        int (*heard)() = gFarHostHeard;
        if (heard && heard() == 1)
            return chipBehindFarHostSilent();
    }
    return silenceOf(carrier);
}

// What a wait for an answer that stands still is called.
QString silenceCause(const Wait& wait) {
    return wait.kind == Wait::Open ? openHeldUp(wait.carrier) : silenceNamed(wait.carrier);
}

// Under the waits' mutex.
Verdict verdictLocked(const Registry& all, milliseconds bound) {
    const Clock::time_point now = Clock::now();
    const Wait* silence = nullptr;
    const Wait* lock = nullptr;
    for (const Wait& wait : all.list) {
        if (now - wait.since < bound)
            continue;
        if (awaitsAnswer(wait, now)) {
            if (!silence || wait.since < silence->since)
                silence = &wait;
        } else if (all.holders == 0 && now - all.ownHoldEnded >= bound && (!lock || wait.since < lock->since)) {
            // A lock that no thread of the process has held for the bound:
            // another program has it.
            lock = &wait;
        }
    }
    if (silence)
        return {true, silenceCause(*silence)};
    if (lock)
        return {true, adapterInUse()};
    return {};
}

thread_local Access* tCurrent = nullptr;

QString translated(const char* text) { return QCoreApplication::translate("ChipWait", text); }

}  // namespace

Carrier carrierOf(const QString& options) {
    static const QRegularExpression setting(QStringLiteral("(?:^|[\\s|\\[])SPITRANS=([^\\s|\\]]*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString transport;
    const QRegularExpressionMatch match = setting.match(options);
    if (match.hasMatch())
        transport = match.captured(1);
    else if (const char* environment = std::getenv("SPITRANS"))
        transport = QString::fromLocal8Bit(environment);
    if (transport.compare(QLatin1String("REMOTE"), Qt::CaseInsensitive) == 0)
        return Carrier::FarHost;
    if (transport.compare(QLatin1String("DORSIM"), Qt::CaseInsensitive) == 0)
        return Carrier::SimulatedChip;
    return Carrier::Chip;
}

QString farHostSilent() { return translated("The far host does not answer"); }
QString simulatedChipSilent() { return translated("The simulated chip does not answer"); }
QString chipSilent() { return translated("The chip does not answer"); }
QString adapterInUse() { return translated("The adapter is in use by another program"); }

QString chipBehindFarHostSilent() { return translated("The chip behind the far host does not answer"); }

void hearFarHostThrough(int (*heard)()) { gFarHostHeard = heard; }

QString silenceOf(Carrier carrier) {
    switch (carrier) {
    case Carrier::FarHost: return farHostSilent();
    case Carrier::SimulatedChip: return simulatedChipSilent();
    case Carrier::Chip: break;
    }
    return chipSilent();
}

QString farLockHeldUp() { return translated("The far host does not answer, or another program holds the adapter"); }

QString openHeldUp(Carrier carrier) {
    switch (carrier) {
    case Carrier::FarHost: return farHostSilent();
    case Carrier::SimulatedChip:
        return translated("The simulated chip does not answer, or another program holds the adapter");
    case Carrier::Chip: break;
    }
    return translated("The chip does not answer, or another program holds the adapter");
}

// ---- accesses -------------------------------------------------------------------------

Access::Access(Waits waits, std::function<bool()> keepWaiting, bool forIde, milliseconds bound)
    : waits_(waits), keepWaiting_(std::move(keepWaiting)), forIde_(forIde), bound_(bound), progressMs_(nowMs()) {}

qint64 Access::nowMs() { return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count(); }

void Access::giveUp(const QString& cause) {
    refuse(cause);
    state_ |= kGivenUp;
}

bool Access::giveUpUnlessCalled(const QString& cause) {
    int state = state_;
    while (state < kOneCall) {
        if (state_.compare_exchange_weak(state, state | kGivenUp)) {
            refuse(cause);
            return true;
        }
    }
    return false;
}

bool Access::claimCall() {
    int state = state_;
    while (!(state & kGivenUp)) {
        if (state_.compare_exchange_weak(state, state + kOneCall))
            return true;
    }
    return false;
}

QString Access::refusal() const {
    std::lock_guard<std::mutex> guard(refusalMutex_);
    return refusal_;
}

void Access::refuse(const QString& cause) {
    std::lock_guard<std::mutex> guard(refusalMutex_);
    if (refusal_.isEmpty())
        refusal_ = cause;
}

milliseconds Access::sinceProgress() const { return milliseconds(nowMs() - progressMs_); }

void Access::answered() {
    ++answers_;
    progressMs_ = nowMs();
}

bool Access::bounded() const {
    switch (waits_) {
    case Waits::Bounded: return true;
    case Waits::Sliced: return false;
    case Waits::BoundedUntilBegun: return !begun();
    case Waits::BoundedUntilCalled: return !called();
    }
    return true;
}

bool Access::keepWaiting() const { return !givenUp() && (!keepWaiting_ || keepWaiting_()); }

Access* Access::current() { return tCurrent; }

Access::Scope::Scope(Access& access) : previous_(tCurrent) { tCurrent = &access; }

Access::Scope::~Scope() { tCurrent = previous_; }

bool mayCall() { return !tCurrent || tCurrent->claimCall(); }

bool mayOpen() { return !tCurrent || !tCurrent->givenUp(); }

void checkCall() {
    if (mayCall())
        return;
    const QString cause = tCurrent->refusal();
    throw Refused(cause.isEmpty() ? stuckWait(milliseconds(0)).cause : cause);
}

// ---- calls and locks --------------------------------------------------------------------

Call::Call(Carrier carrier, bool opening) : wait_(new Entry(opening ? Wait::Open : Wait::Answer, carrier)) {}

Call::~Call() {
    delete static_cast<Entry*>(wait_);
    if (tCurrent)
        tCurrent->answered();
}

namespace {

// Why a lock was not had: another program holds it, unless a thread of the
// process holds it, which keeps it only while what it waits for does not
// answer.
QString lockRefusal() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    if (all.holders == 0)
        return adapterInUse();
    const Verdict silence = verdictLocked(all, milliseconds(0));
    return silence.stuck && silence.cause != adapterInUse() ? silence.cause : silenceNamed(all.lastCarrier);
}

// How many holds threads of the process have taken so far.
quint64 holdsTaken() {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return all.holdsTaken;
}

// Whether a thread of the process holds tovelink's lock, or took it since
// `taken` holds had been taken.
bool heldInProcessSince(quint64 taken) {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return all.holders > 0 || all.holdsTaken != taken;
}

void countHolder(int change) {
    Registry& all = registry();
    {
        std::lock_guard<std::mutex> guard(all.mutex);
        all.holders += change;
        if (change > 0)
            all.holdsTaken += quint64(change);
        else if (all.holders == 0)
            all.ownHoldEnded = Clock::now();
    }
    all.released.notify_all();
}

// Waits while a thread of the process holds tovelink's lock, for as long as
// the access may wait: false when it gave up (given up, or a sliced access
// asked to stop, which then says why).
bool waitForTheProcesssHolders(Access* access) {
    Registry& all = registry();
    std::unique_lock<std::mutex> guard(all.mutex);
    for (;;) {
        if (access && access->givenUp())
            return false;
        if (access && !access->bounded() && !access->keepWaiting()) {
            guard.unlock();
            access->refuse(lockRefusal());
            return false;
        }
        if (all.holders == 0)
            return true;
        all.released.wait_for(guard, milliseconds(10));
    }
}

}  // namespace

namespace {

// Holds of tovelink's lock that this thread's LockHolds took and still keep:
// a hold within one of them takes nothing more (tovelink's lock is the
// thread's already, and a far host is asked nothing again).
thread_local int tHolds = 0;

}  // namespace

LockHold::LockHold(int (*lock)(int), int (*unlock)(), int (*isOpen)(), Carrier carrier,
                   int (*threadError)(unsigned short*, const char**), int (*clearError)())
    : unlock_(unlock), carrier_(carrier) {
    if (!lock)
        return;
    if (tHolds > 0) {
        ++tHolds;
        nested_ = true;
        return;
    }
    Access* access = tCurrent;
    Entry entry(Wait::Lock, carrier);
    for (;;) {
        // A lock that a thread of the process holds is waited for here, not
        // in tovelink: that thread may close tovelink when its link fails.
        // Whoever waits for this access tells whether that thread waits on
        // the chip (stuckWait).
        if (!waitForTheProcesssHolders(access)) {
            outcome_ = GivenUp;
            return;
        }
        // A closed tovelink has no lock: the call fails as tovelink fails it.
        if (isOpen && !isOpen())
            return;
        qint64 timeout = -1;
        if (access && access->bounded()) {
            // Another program's lock is waited for what is left of the
            // bound; a far host answers the lock message some time after the
            // lock's own, and that answer must be overdue before the window
            // gives up.
            const milliseconds reserve = kLockMargin + (carrier == Carrier::FarHost ? kFarAnswer : milliseconds(0));
            timeout = std::max<qint64>(0, (access->bound() - access->sinceProgress() - reserve).count());
        } else if (access) {
            timeout = kLockSlice.count();
        }
        entry.slice(timeout);
        const quint64 taken = holdsTaken();
        const bool errorsTold = threadError && clearError;
        if (errorsTold)
            clearError();
        if (lock(int(timeout)) == 1) {
            taken_ = true;
            countHolder(1);
            ++tHolds;
            return;
        }
        if (!access || (errorsTold && threadError(nullptr, nullptr) != 0)) {
            // tovelink could not take it at all (its error says why: a far
            // host that cannot be reached, a lock file it cannot make), or
            // the calls wait as tovelink's own do: no other holder keeps it,
            // and the access goes on to fail as tovelink fails its calls.
            outcome_ = Failed;
            return;
        }
        if (access->bounded() && !heldInProcessSince(taken)) {
            // Not had in time, and no thread of the process held it
            // meanwhile: another program keeps it.  The access makes no
            // further call, rather than wait for the lock again at its next
            // one.
            access->giveUp(lockRefusal());
            outcome_ = Busy;
            return;
        }
    }
}

LockHold::~LockHold() {
    if (nested_)
        --tHolds;
    if (!taken_)
        return;
    --tHolds;
    countHolder(-1);
    // Over a far host the unlock is a message of its own, which may wait.
    Entry entry(Wait::Answer, carrier_);
    unlock_();
}

QString LockHold::refusal() const {
    if (goesOn())
        return QString();
    const QString cause = tCurrent ? tCurrent->refusal() : QString();
    return cause.isEmpty() ? adapterInUse() : cause;
}

void LockHold::require() const {
    if (!goesOn())
        throw Refused(refusal());
}

// ---- verdicts ---------------------------------------------------------------------------

Verdict stuckWait(milliseconds bound) {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return verdictLocked(all, bound);
}

namespace {

thread_local Patience* tPatience = nullptr;

// What stands still among the waits of the process now (under the waits'
// mutex): a wait that has lasted kGrace, a silence before a lock (a lock
// that waits behind a silent call of the process's own is that silence),
// the oldest of its kind; a lock counts from when no thread of the process
// held it last.
struct StandStill {
    bool found = false;
    Clock::time_point since{};
    QString cause;
};

StandStill standStillLocked(const Registry& all, Clock::time_point now) {
    const Wait* silence = nullptr;
    const Wait* lock = nullptr;
    // A far host's lock message within its time is a lock that another
    // program holds there, or a far host that has fallen silent: the two
    // cannot be told apart until its answer is overdue.
    Clock::time_point lockSince{};
    for (const Wait& wait : all.list) {
        if (awaitsAnswer(wait, now)) {
            if (now - wait.since >= kGrace && (!silence || wait.since < silence->since))
                silence = &wait;
        } else if (all.holders == 0) {
            const Clock::time_point since = std::max(wait.since, all.ownHoldEnded);
            if (now - since >= kGrace && (!lock || since < lockSince)) {
                lock = &wait;
                lockSince = since;
            }
        }
    }
    if (silence)
        return {true, silence->since, silenceCause(*silence)};
    if (lock)
        return {true, lockSince, lock->carrier == Carrier::FarHost ? farLockHeldUp() : adapterInUse()};
    return {};
}

// Any cause a wait of the process gives now, else the silence of the latest
// carrier: what holds up a wait that made no progress.
QString anyCause() {
    const Verdict any = stuckWait(milliseconds(0));
    if (any.stuck)
        return any.cause;
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.mutex);
    return silenceNamed(all.lastCarrier);
}

std::mutex gUnderWayMutex;
int gUnderWay = 0;

}  // namespace

Patience::Scope::Scope(Patience& patience) : previous_(tPatience) { tPatience = &patience; }

Patience::Scope::~Scope() { tPatience = previous_; }

Patience* Patience::current() { return tPatience; }

Verdict Patience::look() {
    const Clock::time_point now = Clock::now();
    StandStill still;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.mutex);
        still = standStillLocked(all, now);
    }
    // A stand-still that ended (or gave way to another) counts until now,
    // give or take one look; one that follows counts from its own start,
    // but never twice for a time that one before it counted.
    const Clock::time_point since = still.found ? std::max(still.since, lastEnded_) : Clock::time_point{};
    if (standing_ && (!still.found || since != standingSince_)) {
        spent_ += std::chrono::duration_cast<milliseconds>(now - standingSince_);
        lastEnded_ = now;
        standing_ = false;
    }
    if (!still.found)
        return {};
    if (!standing_) {
        standing_ = true;
        standingSince_ = std::max(still.since, lastEnded_);
    }
    if (spent_ + (now - standingSince_) < budget_)
        return {};
    return {true, still.cause};
}

Verdict waitFor(const std::function<bool()>& ready, const Waiting& waiting) {
    Patience own;
    Patience& patience = Patience::current() ? *Patience::current() : own;
    const Access* access = waiting.access;
    const Clock::time_point start = Clock::now();
    while (!ready()) {
        const milliseconds waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        Verdict verdict = patience.look();
        if (access && access->bound() < kBound)
            // An access that is not to wait (the window's calls are being
            // refused) gives way to any wait of the process that is more
            // than a moment old.
            verdict = stuckWait(kGrace);
        else if (access && waited < kGrace)
            verdict = {};
        if (verdict.stuck)
            return verdict;
        if (access ? access->sinceProgress() >= kLongestWait : waited >= waiting.longest)
            return {true, anyCause()};
    }
    return {};
}

void UnderWay::leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ != Waited)
        return;
    state_ = Left;
    std::lock_guard<std::mutex> count(gUnderWayMutex);
    ++gUnderWay;
}

void UnderWay::ended() { settle(Ended); }

void UnderWay::renew() { settle(Waited); }

void UnderWay::settle(State next) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ == Left) {
        std::lock_guard<std::mutex> count(gUnderWayMutex);
        --gUnderWay;
    }
    state_ = next;
}

int UnderWay::count() {
    std::lock_guard<std::mutex> count(gUnderWayMutex);
    return gUnderWay;
}

}  // namespace chipwait
