#include "hostlink/signalset.h"

#include "hostlink/criticalsection.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hostlink {

// The section guards the list and the flags; the event is a manual-reset
// event of its own (a flag with a condition variable), so waiting never
// needs the section.
struct SignalSetShared {
    SignalSetShared() : section(CriticalSection::create()) {}
    ~SignalSetShared() { CriticalSection::destroy(section); }

    void setEvent() {
        std::lock_guard guard(eventMutex);
        eventSet = true;
        eventChanged.notify_all();
    }
    void resetEvent() {
        std::lock_guard guard(eventMutex);
        eventSet = false;
    }
    // Clears a signal; the caller holds the section.
    bool clearLocked(Signal& signal) {
        signal.isSet = false;
        for (Signal* s = head; s; s = s->next) {
            if (s->isSet)
                return true;
        }
        resetEvent();
        return false;
    }

    // Takes a signal out of the list; the caller holds the section.
    void unlink(Signal& signal) {
        for (Signal** link = &head; *link; link = &(*link)->next) {
            if (*link == &signal) {
                *link = signal.next;
                break;
            }
        }
        signal.next = nullptr;
    }

    CriticalSection* section;
    Signal* head = nullptr;
    std::mutex eventMutex;
    std::condition_variable eventChanged;
    bool eventSet = false;
};

SignalSet::SignalSet() : d_(std::make_shared<SignalSetShared>()) {}

SignalSet::~SignalSet() = default;

void SignalSet::add(Signal& signal) {
    CriticalSectionLock guard(d_->section);
    // A signal added twice is moved to the head, not linked in a second
    // time (which would close the list into a loop).
    if (signal.set == d_.get())
        d_->unlink(signal);
    signal.set = d_.get();
    signal.isSet = false;
    signal.next = d_->head;
    d_->head = &signal;
}

void SignalSet::remove(Signal& signal) {
    CriticalSectionLock guard(d_->section);
    d_->clearLocked(signal);
    d_->unlink(signal);
    signal.set = nullptr;
}

void SignalSet::set(Signal& signal) {
    CriticalSectionLock guard(d_->section);
    signal.isSet = true;
    d_->setEvent();
}

bool SignalSet::clear(Signal& signal) {
    CriticalSectionLock guard(d_->section);
    return d_->clearLocked(signal);
}

bool SignalSet::isSet(const Signal& signal) const {
    CriticalSectionLock guard(d_->section);
    return signal.isSet;
}

bool SignalSet::wait(int milliseconds) const {
    {
        CriticalSectionLock guard(d_->section);
        if (!d_->head)
            return false;
    }
    std::unique_lock guard(d_->eventMutex);
    auto isSet = [this] { return d_->eventSet; };
    if (milliseconds < 0) {
        d_->eventChanged.wait(guard, isSet);
        return true;
    }
    return d_->eventChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), isSet);
}

}  // namespace hostlink
