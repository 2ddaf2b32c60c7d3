#include "dorvak/plugin/backend/sessiongate.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using chipwait::Access;

// One call of the window, carried out on the access thread.  While the
// window's calls are being refused, a call only tries the lock and waits
// behind no wait of the process that has lasted the bound: each refusal of
// a window that asks again and again (a disassembly of many lines) is quick.
// A call that changes the chip waits without bound once something of it went
// out, so that it is carried to its end.
struct SessionGate::Job {
    Job(chipwait::milliseconds bound, bool changes)
        : access(changes ? Access::Waits::BoundedUntilCalled : Access::Waits::Bounded, {}, true, bound) {}
    // A goodbye that nobody waits for: it waits as long as it takes.
    Job() : access(Access::Waits::Sliced, {}, true), goodbye(true) {}
    // The call: whether it was done.
    std::function<bool()> run;
    Access access;
    bool done = false;  // under the door's mutex
    bool succeeded = false;  // once done
    // The window stopped waiting for the call (under the door's mutex).  An
    // access refused by a lock another program keeps is given up too, but
    // the window still waits for it.
    bool abandoned = false;
    // The window stopped waiting for a call that goes on to its end (under
    // the door's mutex).
    bool carriedOn = false;
    // Under way from the moment the window stopped waiting until it ended.
    chipwait::UnderWay underWay;
    // The goodbye that follows a call under way (closeAfterCallUnderWay).
    const bool goodbye = false;
};

// What the gate shares with its access thread, which outlives a gate that
// went while an access was still under way.
struct SessionGate::Door {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Job> pending;  // the next call
    std::shared_ptr<Job> current;  // the call under way
    // Why the window stopped waiting for the call still pending or under way.
    QString cause;
    // What the back end printed during the call under way.
    std::vector<QString> outbox;
    // Whether the call under way ended the session.
    bool endedHere = false;
    SessionGate* gate = nullptr;  // null once the gate went
    // A back end the gate left behind: the access thread lets go of its
    // chip and has it deleted on its own thread once the call under way
    // ended, under way till then.
    DorDebugBase* orphan = nullptr;
    chipwait::UnderWay orphanUnderWay;
    bool stop = false;
    std::thread thread;
    std::thread::id threadId;  // the access thread's, once it runs

    // Runs `what` on the gate's thread; under the mutex.
    void onGatesThread(std::function<void(SessionGate*)> what) {
        if (!gate)
            return;
        SessionGate* to = gate;
        QMetaObject::invokeMethod(
            to, [to, what] { what(to); }, Qt::QueuedConnection);
    }
    // Prints texts through the gate, on its thread; under the mutex.
    void printLater(std::vector<QString> texts) {
        if (texts.empty())
            return;
        onGatesThread([texts](SessionGate* to) {
            for (const QString& text : texts)
                emit to->print(text);
        });
    }

    static void serve(const std::shared_ptr<Door>& door, DorDebugBase* backEnd);
};

void SessionGate::Door::serve(const std::shared_ptr<Door>& door, DorDebugBase* backEnd) {
    {
        std::lock_guard<std::mutex> lock(door->mutex);
        door->threadId = std::this_thread::get_id();
    }
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(door->mutex);
            door->changed.wait(lock, [&] { return door->stop || door->pending; });
            if (!door->pending)
                break;
            job = std::move(door->pending);
            door->current = job;
        }
        bool succeeded = false;
        {
            Access::Scope scope(job->access);
            succeeded = job->run();
        }
        {
            std::lock_guard<std::mutex> lock(door->mutex);
            job->done = true;
            job->succeeded = succeeded;
            door->current.reset();
            if (job->abandoned) {
                // Nobody waits for this call any longer: what it printed is
                // printed now, and the window's calls go through again.  A
                // session it ended is told as any other (sessionEnded).
                std::vector<QString> late;
                late.swap(door->outbox);
                door->printLater(std::move(late));
                if (job->carriedOn)
                    door->onGatesThread([succeeded](SessionGate* gate) { gate->carriedOnEnded(succeeded); });
                door->cause.clear();
                door->endedHere = false;
            }
        }
        job->underWay.ended();
        door->changed.notify_all();
    }
    bool orphaned = false;
    {
        std::lock_guard<std::mutex> lock(door->mutex);
        orphaned = door->orphan == backEnd;
    }
    if (orphaned) {
        // Nobody waits for it: it lets go of its chip however long that
        // takes, and goes on its own thread.
        backEnd->letGoOfChip();
        backEnd->deleteLater();
        door->orphanUnderWay.ended();
    }
}

SessionGate::SessionGate(DorDebugBase* backEnd, QObject* parent)
    : DorDebugBase(parent), door_(std::make_shared<Door>()), backEnd_(backEnd) {
    door_->gate = this;
    // Texts the back end prints reach the window in their place: those of a
    // call of the window when it returns, any other at once on the window's
    // thread.
    std::shared_ptr<Door> door = door_;
    connect(
        backEnd_, &DorDebugBase::print, backEnd_,
        [door](const QString& text) {
            std::lock_guard<std::mutex> lock(door->mutex);
            if (std::this_thread::get_id() == door->threadId) {
                door->outbox.push_back(text);
            } else if (door->gate && QThread::currentThread() == door->gate->thread()) {
                emit door->gate->print(text);
            } else {
                door->printLater({text});
            }
        },
        Qt::DirectConnection);
    connect(backEnd_, &DorDebugBase::sessionEnded, this, &DorDebugBase::sessionEnded);
    // A session that a call of the window ended is told so when the call
    // returns to the window.
    connect(
        backEnd_, &DorDebugBase::sessionEndedHere, backEnd_,
        [door] {
            std::lock_guard<std::mutex> lock(door->mutex);
            if (std::this_thread::get_id() == door->threadId)
                door->endedHere = true;
            else if (door->gate && QThread::currentThread() == door->gate->thread())
                emit door->gate->sessionEndedHere();
        },
        Qt::DirectConnection);
    door_->thread = std::thread(&Door::serve, door_, backEnd_);
}

SessionGate::~SessionGate() {
    // What the back end's destructor would do, where it may wait.
    letGoOfChip();
    bool orphaned = false;
    {
        std::lock_guard<std::mutex> lock(door_->mutex);
        door_->gate = nullptr;
        orphaned = door_->current || door_->pending;
        if (orphaned) {
            door_->orphan = backEnd_;
            door_->orphanUnderWay.leave();
        }
        door_->stop = true;
    }
    door_->changed.notify_all();
    if (orphaned) {
        door_->thread.detach();
        return;
    }
    door_->thread.join();
    delete backEnd_;
}

bool SessionGate::closeAfterCallUnderWay() {
    std::lock_guard<std::mutex> lock(door_->mutex);
    // A goodbye that already follows it is said once.
    if (door_->current && door_->pending)
        return door_->pending->goodbye;
    if (!door_->current)
        return false;
    // The call under way goes on to its end on the access thread: the
    // goodbye follows it there, and nobody waits for it.
    auto job = std::make_shared<Job>();
    DorDebugBase* backEnd = backEnd_;
    job->run = [backEnd] {
        backEnd->close();
        return true;
    };
    job->abandoned = true;
    job->underWay.leave();
    door_->pending = job;
    door_->changed.notify_all();
    return true;
}

bool SessionGate::isIdle() const {
    std::lock_guard<std::mutex> lock(door_->mutex);
    return !door_->current && !door_->pending;
}

void SessionGate::refuse(const QString& cause, Outcome outcome) {
    outcome_ = outcome;
    refusal_ = cause;
    ++refusals_;
    // A call carried on is news each time: what it left is not known yet.
    const bool carriedOn = outcome == Outcome::NotYetKnown;
    if (told_ && !carriedOn)
        return;
    told_ = true;
    QMetaObject::invokeMethod(
        this, [this, cause, carriedOn] { emit accessRefused(cause, carriedOn); }, Qt::QueuedConnection);
}

void SessionGate::carriedOnEnded(bool done) {
    // A call that reached the chip after all: the next refusal is news.
    if (done)
        told_ = false;
    emit lateCallEnded(done);
}

SessionGate::Outcome SessionGate::carryOut(const std::function<bool(DorDebugBase&)>& call, bool changes) {
    auto job = std::make_shared<Job>(told_ ? chipwait::milliseconds(0) : chipwait::kBound, changes);
    DorDebugBase* backEnd = backEnd_;
    job->run = [call, backEnd] { return call(*backEnd); };
    std::unique_lock<std::mutex> lock(door_->mutex);
    if (door_->current || door_->pending) {
        // A call the window stopped waiting for is still under way: this
        // one would only wait behind it.
        const QString cause = door_->cause;
        lock.unlock();
        refuse(cause, Outcome::NotDone);
        return Outcome::NotDone;
    }
    door_->pending = job;
    door_->changed.notify_all();
    const chipwait::Verdict verdict = chipwait::waitFor(
        [&] {
            if (!job->done)
                door_->changed.wait_for(lock, std::chrono::milliseconds(10));
            return job->done;
        },
        {&job->access});
    if (verdict.stuck) {
        // Nothing of a call that only reads is left to finish; one that
        // changes the chip goes on to its end once something of it went
        // out (or is on its way), and is given up whole otherwise.
        if (changes && !job->access.giveUpUnlessCalled(verdict.cause))
            job->carriedOn = true;
        else
            job->access.giveUp(verdict.cause);
        job->abandoned = true;
        job->underWay.leave();
        door_->cause = verdict.cause;
        lock.unlock();
        const Outcome outcome = job->carriedOn ? Outcome::NotYetKnown : Outcome::NotDone;
        refuse(verdict.cause, outcome);
        return outcome;
    }
    std::vector<QString> printed;
    printed.swap(door_->outbox);
    const bool endedHere = std::exchange(door_->endedHere, false);
    lock.unlock();
    if (endedHere)
        emit sessionEndedHere();
    for (const QString& text : printed)
        emit print(text);
    // A lock not had in time refused the call where it was made.
    const QString refusal = job->access.refusal();
    if (!refusal.isEmpty()) {
        refuse(refusal, Outcome::NotDone);
        return Outcome::NotDone;
    }
    outcome_ = Outcome::Done;
    refusal_.clear();
    if (std::exchange(told_, false))
        emit accessGoesThrough();
    return Outcome::Done;
}

template <typename Result>
Result SessionGate::pass(const std::function<Result(DorDebugBase&)>& call, Result refused, bool changes,
                         const std::function<bool(const Result&)>& done) {
    if (QThread::currentThread() != thread())
        return call(*backEnd_);
    auto result = std::make_shared<Result>(refused);
    const Outcome outcome = carryOut(
        [call, result, done](DorDebugBase& backEnd) {
            *result = call(backEnd);
            return done(*result);
        },
        changes);
    return outcome == Outcome::Done ? *result : refused;
}

namespace {

// What the window is told of a call's result: whether it was done.
bool isTrue(const bool& result) { return result; }
bool isWordDone(const int& result) { return result == DorDebugBase::WordDone; }

}  // namespace

bool SessionGate::whole(const std::function<bool(DorDebugBase&)>& operation, bool changes) {
    return pass<bool>(operation, false, changes, isTrue);
}

bool SessionGate::open(const char* transport) {
    const QByteArray text(transport ? transport : "");
    return whole([text](DorDebugBase& b) { return b.open(text.constData()); });
}

bool SessionGate::initialise(const QString& transport) {
    return whole([transport](DorDebugBase& b) { return b.initialise(transport); });
}

// The goodbyes change the chip: once begun they are carried to their end.
void SessionGate::close() {
    whole([](DorDebugBase& b) {
        b.close();
        return true;
    });
}

void SessionGate::letGoOfChip() {
    whole([](DorDebugBase& b) {
        b.letGoOfChip();
        return true;
    });
}

bool SessionGate::run() {
    return whole([](DorDebugBase& b) { return b.run(); });
}

bool SessionGate::step() {
    return whole([](DorDebugBase& b) { return b.step(); });
}

bool SessionGate::stop() {
    return whole([](DorDebugBase& b) { return b.stop(); });
}

bool SessionGate::wakeup() {
    return whole([](DorDebugBase& b) { return b.wakeup(); });
}

bool SessionGate::reset() {
    return whole([](DorDebugBase& b) { return b.reset(); });
}

bool SessionGate::interrupt() {
    return whole([](DorDebugBase& b) { return b.interrupt(); });
}

bool SessionGate::readRegister(unsigned index, unsigned* value) {
    auto read = std::make_shared<unsigned>(0);
    const bool ok = whole([index, read](DorDebugBase& b) { return b.readRegister(index, read.get()); }, false);
    *value = *read;
    return ok;
}

bool SessionGate::writeRegister(unsigned index, unsigned value) {
    return whole([index, value](DorDebugBase& b) { return b.writeRegister(index, value); });
}

bool SessionGate::readState(DorState* state) {
    auto read = std::make_shared<DorState>(Stopped);
    const bool ok = whole([read](DorDebugBase& b) { return b.readState(read.get()); }, false);
    *state = ok ? *read : Stopped;
    return ok;
}

bool SessionGate::setNumberedBreakpoint(unsigned number, unsigned address) {
    return whole([=](DorDebugBase& b) { return b.setNumberedBreakpoint(number, address); });
}

bool SessionGate::setBreakpoint(unsigned address) {
    return whole([=](DorDebugBase& b) { return b.setBreakpoint(address); });
}

bool SessionGate::clearNumberedBreakpoint(unsigned number) {
    return whole([=](DorDebugBase& b) { return b.clearNumberedBreakpoint(number); });
}

bool SessionGate::clearBreakpoint() {
    return whole([](DorDebugBase& b) { return b.clearBreakpoint(); });
}

bool SessionGate::setDataBreakpoint(unsigned address, int mode) {
    return whole([=](DorDebugBase& b) { return b.setDataBreakpoint(address, mode); });
}

bool SessionGate::clearDataBreakpoint() {
    return whole([](DorDebugBase& b) { return b.clearDataBreakpoint(); });
}

int SessionGate::readWord(bool programMemory, unsigned address, unsigned* value) {
    auto read = std::make_shared<unsigned>(0);
    const int status = pass<int>([=](DorDebugBase& b) { return b.readWord(programMemory, address, read.get()); },
                                 int(WordFailed), false, isWordDone);
    *value = status == WordDone ? *read : 0;
    return status;
}

int SessionGate::writeWord(bool programMemory, unsigned address, unsigned value) {
    return pass<int>([=](DorDebugBase& b) { return b.writeWord(programMemory, address, value); }, int(WordFailed), true,
                     isWordDone);
}

namespace {

// Every element of a transfer the window did not wait for failed.
void failAll(QVector<MemoryWord>* words, int count) {
    words->resize(qMax(count, 0));
    for (MemoryWord& word : *words)
        word = MemoryWord{0, MemoryWord::Failed};
}

// Whether every element of a transfer was done.
bool allDone(const QVector<MemoryWord>& words) {
    return std::all_of(words.begin(), words.end(),
                       [](const MemoryWord& word) { return word.status == MemoryWord::Done; });
}

}  // namespace

void SessionGate::readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    auto transfer = std::make_shared<QVector<MemoryWord>>(*words);
    if (QThread::currentThread() != thread()) {
        backEnd_->readBlock(programMemory, address, count, words);
        return;
    }
    const Outcome outcome = carryOut(
        [=](DorDebugBase& b) {
            b.readBlock(programMemory, address, count, transfer.get());
            return allDone(*transfer);
        },
        false);
    if (outcome == Outcome::Done)
        *words = *transfer;
    else
        failAll(words, count);
}

void SessionGate::writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    if (QThread::currentThread() != thread()) {
        backEnd_->writeBlock(programMemory, address, count, words);
        return;
    }
    auto transfer = std::make_shared<QVector<MemoryWord>>(*words);
    const Outcome outcome = carryOut(
        [=](DorDebugBase& b) {
            b.writeBlock(programMemory, address, count, transfer.get());
            return allDone(*transfer);
        },
        true);
    if (outcome == Outcome::Done) {
        *words = *transfer;
        return;
    }
    const QVector<MemoryWord> values = *words;
    failAll(words, count);
    for (int i = 0; i < words->size() && i < values.size(); ++i)
        (*words)[i].value = values[i].value;
}

bool SessionGate::loopBounds(unsigned* start, unsigned* end) {
    auto bounds = std::make_shared<std::pair<unsigned, unsigned>>(0, 0);
    const bool ok = whole([bounds](DorDebugBase& b) { return b.loopBounds(&bounds->first, &bounds->second); }, false);
    *start = bounds->first;
    *end = bounds->second;
    return ok;
}

bool SessionGate::stepGuard(bool before) {
    return whole([before](DorDebugBase& b) { return b.stepGuard(before); });
}

bool SessionGate::resume() {
    return whole([](DorDebugBase& b) { return b.resume(); });
}
