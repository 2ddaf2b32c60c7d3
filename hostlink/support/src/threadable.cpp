#include "hostlink/threadable.h"

#include "hostlink/problems.h"
#include "hostlink/threadexit.h"
#include "platform/process.h"
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cxxabi.h>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>

namespace hostlink {

// Shared with the thread itself, so that the flags outlive any wait.
struct Threadable::Private {
    std::recursive_mutex lock;  // guards everything below
    std::condition_variable_any ended_;  // signalled when the thread has ended
    std::thread thread;  // the handle; not joinable when none
    bool running = false;  // created (and not yet seen ended)
    bool entered = false;  // the thread's entry has run
    bool stopBeforeStart = false;
    bool keepGoing = true;
    bool ended = false;  // the entry has returned
    bool overran = false;  // a stop gave up waiting for it
    bool raise = false;  // raise the priority once the thread runs
    uint64_t threadId = 0;
    uint32_t exitCode = 0;
};

namespace {

std::string className(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = (status == 0 && name) ? name : type.name();
    std::free(name);
    return result;
}

}  // namespace

Threadable::Threadable() : d_(std::make_shared<Private>()) {}

Threadable::~Threadable() {
    if (onOwnThread()) {
        // A body that deletes its own object: the thread cannot wait for
        // itself, so it is let go and ends when the body returns.
        std::lock_guard guard(d_->lock);
        d_->keepGoing = false;
        d_->thread.detach();
        return;
    }
    if (isRunning() && !stop(1000)) {
        // The thread still uses this object: freeing it now would leave the
        // thread touching freed memory.  It was reported; wait for it.
        reportMessage("Threadable: waiting for thread " + std::to_string(d_->threadId) +
                      " to end before its object goes");
        waitForExit(0);
    }
    std::lock_guard guard(d_->lock);
    if (d_->thread.joinable())
        d_->thread.join();
}

bool Threadable::start() {
    std::unique_lock guard(d_->lock);
    if (d_->thread.joinable() && !d_->ended) {
        if (d_->keepGoing)
            return false;
        // Asked to stop but still finishing: let it end first.
        guard.unlock();
        waitForExit(0);
        guard.lock();
        if (d_->thread.joinable() && !d_->ended)
            return false;  // somebody else started it meanwhile
    }
    if (d_->thread.joinable())
        d_->thread.join();
    d_->keepGoing = true;
    d_->stopBeforeStart = false;
    d_->entered = false;
    d_->ended = false;
    d_->overran = false;
    d_->threadId = 0;
    d_->raise = false;
    try {
        // The entry waits for this lock, so it sees the thread marked running.
        d_->thread = std::thread(&Threadable::entry, this, d_);
    } catch (const std::system_error&) {
        return false;
    }
    d_->running = true;
    return true;
}

void Threadable::entry(Threadable* self, std::shared_ptr<Private> d) {
    {
        std::lock_guard guard(d->lock);
        d->running = true;
        d->entered = true;
        d->threadId = platform::threadId();
        if (d->raise)
            platform::raiseThreadPriority(d->threadId);
        if (d->stopBeforeStart) {
            d->exitCode = kExitStoppedBeforeStart;
            d->keepGoing = false;
            d->ended = true;
            d->ended_.notify_all();
            return;
        }
    }
    const uint32_t code = self->run();
    {
        std::lock_guard guard(d->lock);
        d->exitCode = code;
        d->keepGoing = false;
    }
    ThreadExitRegistry::runThreadEndCleanups();
    std::lock_guard guard(d->lock);
    d->ended = true;
    d->ended_.notify_all();
}

void Threadable::requestStop() {
    std::lock_guard guard(d_->lock);
    if (!d_->entered)
        d_->stopBeforeStart = true;
    d_->keepGoing = false;
}

bool Threadable::stop(uint32_t milliseconds) {
    bool running;
    {
        std::lock_guard guard(d_->lock);
        running = d_->running;
        if (!running) {
            d_->stopBeforeStart = true;
            d_->keepGoing = false;
        }
    }
    if (running)
        requestStop();
    if (onOwnThread())
        return false;  // the body stops when it returns; it cannot wait for itself
    if (waitForExit(milliseconds))
        return true;

    std::lock_guard guard(d_->lock);
    d_->overran = true;
    reportMessage("Threadable::stop: thread " + std::to_string(d_->threadId) + " (" + className(typeid(*this)) +
                  ") did not stop within " + std::to_string(milliseconds) + " ms; it is left running (exit code " +
                  std::to_string(kExitNotStoppedInTime) + ")");
    return false;
}

bool Threadable::onOwnThread() const {
    std::lock_guard guard(d_->lock);
    return d_->thread.joinable() && d_->thread.get_id() == std::this_thread::get_id();
}

bool Threadable::isRunning() const {
    std::lock_guard guard(d_->lock);
    return d_->running && d_->thread.joinable() && !d_->ended;
}

bool Threadable::waitForExit(uint32_t milliseconds) {
    std::unique_lock guard(d_->lock);
    if (!d_->thread.joinable())
        return true;
    if (d_->thread.get_id() == std::this_thread::get_id())
        return false;  // a thread cannot see itself end
    auto ended = [this] { return d_->ended; };
    if (milliseconds == 0)
        d_->ended_.wait(guard, ended);
    else if (!d_->ended_.wait_for(guard, std::chrono::milliseconds(milliseconds), ended))
        return false;
    // Several threads may have waited for this end; the first joins.
    if (d_->thread.joinable())
        d_->thread.join();
    d_->running = false;
    return true;
}

void Threadable::raisePriority() {
    std::lock_guard guard(d_->lock);
    d_->raise = true;
    if (d_->entered && !d_->ended)
        platform::raiseThreadPriority(d_->threadId);
}

bool Threadable::keepGoing() const {
    std::lock_guard guard(d_->lock);
    return d_->keepGoing;
}

uint32_t Threadable::exitCode() const {
    std::lock_guard guard(d_->lock);
    return d_->overran ? kExitNotStoppedInTime : d_->exitCode;
}

bool Threadable::stopTimedOut() const {
    std::lock_guard guard(d_->lock);
    return d_->overran;
}

}  // namespace hostlink
