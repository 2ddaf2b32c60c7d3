#include "dorvak/plugin/backend/sessiongate.h"

#include <QMetaObject>
#include <QThread>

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
struct SessionGate::Job {
    explicit Job(chipwait::milliseconds bound) : access(Access::Waits::Bounded, {}, true, bound) {}
    std::function<void()> run;
    Access access;
    bool done = false;  // under the door's mutex
    // The window stopped waiting for the call (under the door's mutex).  An
    // access refused by a lock another program keeps is given up too, but
    // the window still waits for it.
    bool abandoned = false;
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
    // chip and has it deleted on its own thread once the call under way ended.
    DorDebugBase* orphan = nullptr;
    bool stop = false;
    std::thread thread;
    std::thread::id threadId;  // the access thread's, once it runs

    // Prints texts through the gate, on its thread; under the mutex.
    void printLater(std::vector<QString> texts) {
        if (!gate || texts.empty())
            return;
        SessionGate* to = gate;
        QMetaObject::invokeMethod(
            to,
            [to, texts] {
                for (const QString& text : texts)
                    emit to->print(text);
            },
            Qt::QueuedConnection);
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
        {
            Access::Scope scope(job->access);
            job->run();
        }
        {
            std::lock_guard<std::mutex> lock(door->mutex);
            job->done = true;
            door->current.reset();
            if (job->abandoned) {
                // Nobody waits for this call any longer: what it printed is
                // printed now, and the window's calls go through again.  A
                // session it ended is told as any other (sessionEnded).
                std::vector<QString> late;
                late.swap(door->outbox);
                door->printLater(std::move(late));
                door->cause.clear();
                door->endedHere = false;
            }
        }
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
        if (orphaned)
            door_->orphan = backEnd_;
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

bool SessionGate::isIdle() const {
    std::lock_guard<std::mutex> lock(door_->mutex);
    return !door_->current && !door_->pending;
}

void SessionGate::refuse(const QString& cause) {
    refusal_ = cause;
    if (told_)
        return;
    told_ = true;
    QMetaObject::invokeMethod(
        this, [this, cause] { emit accessRefused(cause); }, Qt::QueuedConnection);
}

bool SessionGate::carryOut(const std::function<void(DorDebugBase&)>& call) {
    auto job = std::make_shared<Job>(told_ ? chipwait::milliseconds(0) : chipwait::kBound);
    DorDebugBase* backEnd = backEnd_;
    job->run = [call, backEnd] { call(*backEnd); };
    const chipwait::Clock::time_point start = chipwait::Clock::now();
    std::unique_lock<std::mutex> lock(door_->mutex);
    if (door_->current || door_->pending) {
        // A call the window stopped waiting for is still under way: this
        // one would only wait behind it.
        const QString cause = door_->cause;
        lock.unlock();
        refuse(cause);
        return false;
    }
    door_->pending = job;
    door_->changed.notify_all();
    while (!job->done) {
        const auto pending = std::chrono::duration_cast<chipwait::milliseconds>(chipwait::Clock::now() - start);
        const chipwait::Verdict verdict = chipwait::giveUpOn(job->access, pending);
        if (verdict.stuck) {
            job->access.giveUp(verdict.cause);
            job->abandoned = true;
            door_->cause = verdict.cause;
            lock.unlock();
            refuse(verdict.cause);
            return false;
        }
        door_->changed.wait_for(lock, std::chrono::milliseconds(10));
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
        refuse(refusal);
    } else {
        refusal_.clear();
        if (std::exchange(told_, false))
            emit accessGoesThrough();
    }
    return true;
}

template <typename Result>
Result SessionGate::pass(const std::function<Result(DorDebugBase&)>& call, Result refused) {
    if (QThread::currentThread() != thread())
        return call(*backEnd_);
    auto result = std::make_shared<Result>(refused);
    if (!carryOut([call, result](DorDebugBase& backEnd) { *result = call(backEnd); }))
        return refused;
    return *result;
}

bool SessionGate::open(const char* transport) {
    const QByteArray text(transport ? transport : "");
    return pass<bool>([text](DorDebugBase& b) { return b.open(text.constData()); }, false);
}

bool SessionGate::initialise(const QString& transport) {
    return pass<bool>([transport](DorDebugBase& b) { return b.initialise(transport); }, false);
}

void SessionGate::close() {
    pass<bool>(
        [](DorDebugBase& b) {
            b.close();
            return true;
        },
        false);
}

void SessionGate::letGoOfChip() {
    pass<bool>(
        [](DorDebugBase& b) {
            b.letGoOfChip();
            return true;
        },
        false);
}

bool SessionGate::run() {
    return pass<bool>([](DorDebugBase& b) { return b.run(); }, false);
}

bool SessionGate::step() {
    return pass<bool>([](DorDebugBase& b) { return b.step(); }, false);
}

bool SessionGate::stop() {
    return pass<bool>([](DorDebugBase& b) { return b.stop(); }, false);
}

bool SessionGate::wakeup() {
    return pass<bool>([](DorDebugBase& b) { return b.wakeup(); }, false);
}

bool SessionGate::reset() {
    return pass<bool>([](DorDebugBase& b) { return b.reset(); }, false);
}

bool SessionGate::interrupt() {
    return pass<bool>([](DorDebugBase& b) { return b.interrupt(); }, false);
}

bool SessionGate::readRegister(unsigned index, unsigned* value) {
    auto read = std::make_shared<unsigned>(0);
    const bool ok = pass<bool>([index, read](DorDebugBase& b) { return b.readRegister(index, read.get()); }, false);
    *value = *read;
    return ok;
}

bool SessionGate::writeRegister(unsigned index, unsigned value) {
    return pass<bool>([index, value](DorDebugBase& b) { return b.writeRegister(index, value); }, false);
}

bool SessionGate::readState(DorState* state) {
    auto read = std::make_shared<DorState>(Stopped);
    const bool ok = pass<bool>([read](DorDebugBase& b) { return b.readState(read.get()); }, false);
    *state = ok ? *read : Stopped;
    return ok;
}

bool SessionGate::setNumberedBreakpoint(unsigned number, unsigned address) {
    return pass<bool>([=](DorDebugBase& b) { return b.setNumberedBreakpoint(number, address); }, false);
}

bool SessionGate::setBreakpoint(unsigned address) {
    return pass<bool>([=](DorDebugBase& b) { return b.setBreakpoint(address); }, false);
}

bool SessionGate::clearNumberedBreakpoint(unsigned number) {
    return pass<bool>([=](DorDebugBase& b) { return b.clearNumberedBreakpoint(number); }, false);
}

bool SessionGate::clearBreakpoint() {
    return pass<bool>([](DorDebugBase& b) { return b.clearBreakpoint(); }, false);
}

bool SessionGate::setDataBreakpoint(unsigned address, int mode) {
    return pass<bool>([=](DorDebugBase& b) { return b.setDataBreakpoint(address, mode); }, false);
}

bool SessionGate::clearDataBreakpoint() {
    return pass<bool>([](DorDebugBase& b) { return b.clearDataBreakpoint(); }, false);
}

int SessionGate::readWord(bool programMemory, unsigned address, unsigned* value) {
    auto read = std::make_shared<unsigned>(0);
    const int status = pass<int>([=](DorDebugBase& b) { return b.readWord(programMemory, address, read.get()); },
                                 int(WordFailed));
    *value = status == WordDone ? *read : 0;
    return status;
}

int SessionGate::writeWord(bool programMemory, unsigned address, unsigned value) {
    return pass<int>([=](DorDebugBase& b) { return b.writeWord(programMemory, address, value); }, int(WordFailed));
}

namespace {

// Every element of a transfer the window did not wait for failed.
void failAll(QVector<MemoryWord>* words, int count) {
    words->resize(qMax(count, 0));
    for (MemoryWord& word : *words)
        word = MemoryWord{0, MemoryWord::Failed};
}

}  // namespace

void SessionGate::readBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    auto transfer = std::make_shared<QVector<MemoryWord>>(*words);
    if (pass<bool>(
            [=](DorDebugBase& b) {
                b.readBlock(programMemory, address, count, transfer.get());
                return true;
            },
            false))
        *words = *transfer;
    else
        failAll(words, count);
}

void SessionGate::writeBlock(bool programMemory, unsigned address, int count, QVector<MemoryWord>* words) {
    auto transfer = std::make_shared<QVector<MemoryWord>>(*words);
    if (pass<bool>(
            [=](DorDebugBase& b) {
                b.writeBlock(programMemory, address, count, transfer.get());
                return true;
            },
            false)) {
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
    const bool ok = pass<bool>([bounds](DorDebugBase& b) { return b.loopBounds(&bounds->first, &bounds->second); },
                               false);
    *start = bounds->first;
    *end = bounds->second;
    return ok;
}

bool SessionGate::stepGuard(bool before) {
    return pass<bool>([before](DorDebugBase& b) { return b.stepGuard(before); }, false);
}

bool SessionGate::resume() {
    return pass<bool>([](DorDebugBase& b) { return b.resume(); }, false);
}
