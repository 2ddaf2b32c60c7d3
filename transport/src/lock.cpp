// The cross-process SPI lock: one NamedMutex object per thread, kept in a
// thread slot, so that holds are counted per thread and threads of one
// process exclude each other like separate processes.
#include "internal.h"
#include "hostlink/namedmutex.h"
#include "platform/process.h"
#include "remote.h"
#include "threadslot.h"

#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <utility>

namespace tovelink {

using hostlink::NamedMutex;

namespace {

struct LockSlots {
    ThreadSlot mutexes{[](void* value) { delete static_cast<NamedMutex*>(value); }};
    ThreadSlot names{[](void* value) { delete static_cast<std::string*>(value); }};
};

LockSlots*& lockSlots() {
    static LockSlots* slots = nullptr;
    return slots;
}

// A leaf, quiesced across fork (platform/process.h).
std::mutex& slotsMutex() {
    static std::mutex& mutex = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return mutex;
}

LockSlots& ensureSlots() {
    std::lock_guard<std::mutex> guard(slotsMutex());
    if (!lockSlots())
        lockSlots() = new LockSlots;
    return *lockSlots();
}

// Asked of the binding the call began with: a close meanwhile (a program
// that ends while this call is on its way) must not turn the name into the
// default one, whose mismatch would give back this thread's holds.
std::string lockName(const TovelPlugin& binding) {
    std::string name = pluginVariable(binding, "MUTEXNAME");
    return name.empty() ? "spi_mutex" : name;
}

void dropThisThreadsMutex(LockSlots& slots) {
    delete static_cast<NamedMutex*>(slots.mutexes.get());
    delete static_cast<std::string*>(slots.names.get());
    slots.mutexes.set(nullptr);
    slots.names.set(nullptr);
}

}  // namespace

void releaseLockObjects() {
    LockSlots* slots = nullptr;
    {
        std::lock_guard<std::mutex> guard(slotsMutex());
        slots = std::exchange(lockSlots(), nullptr);
    }
    if (!slots)
        return;
    if (auto* mutex = static_cast<NamedMutex*>(slots->mutexes.get()))
        mutex->unlock();
    dropThisThreadsMutex(*slots);
    delete slots;  // cleans up every other thread's mutex object
}

}  // namespace tovelink

using namespace tovelink;
using hostlink::NamedMutex;

extern "C" int tovel_lock(int timeout_ms) {
    LockSlots& slots = ensureSlots();
    TovelPlugin* binding = plugin();
    if (!binding)
        return 0;
    if (remote::active())
        return remote::lock(timeout_ms);
    const std::string name = lockName(*binding);
    if (auto* current = static_cast<std::string*>(slots.names.get())) {
        if (strcasecmp(current->c_str(), name.c_str()) != 0) {
            if (auto* mutex = static_cast<NamedMutex*>(slots.mutexes.get()))
                mutex->unlock();
            dropThisThreadsMutex(slots);
        }
    }
    auto* mutex = static_cast<NamedMutex*>(slots.mutexes.get());
    // An object that can never lock gives way to a new one: the copy that a
    // child forked after the open inherited (its holds are the parent's, and
    // the child must wait for them like any other process), or one whose
    // lock file could not be made last time.
    if (mutex && !mutex->usable()) {
        dropThisThreadsMutex(slots);
        mutex = nullptr;
    }
    if (!mutex) {
        mutex = new NamedMutex(name, false);
        slots.mutexes.set(mutex);
        slots.names.set(new std::string(name));
    }
    if (!mutex->usable()) {
        raiseError(OwnError::NoLock, 0, mutex->problem().c_str());
        return 0;
    }
    if (mutex->lock(timeout_ms))
        return 1;
    // A lock file removed or replaced since the mutex was made, with no lock
    // file in its place now, is said as when it was so from the start.  A
    // wait without limit that ends without the lock otherwise could not have
    // it at all: that too is a failure its caller (netlaced's log, for one)
    // must be able to tell.
    if (!mutex->problem().empty())
        raiseError(OwnError::NoLock, 0, mutex->problem().c_str());
    else if (timeout_ms < 0)
        raiseError(OwnError::NoLock, 0, (mutex->objectName() + ": it could not be locked").c_str());
    return 0;
}

extern "C" int tovel_unlock(void) {
    LockSlots& slots = ensureSlots();
    if (!plugin())
        return 0;
    if (remote::active())
        return remote::simple("unlk", 1);
    if (auto* mutex = static_cast<NamedMutex*>(slots.mutexes.get()))
        mutex->unlock();
    return 0;
}
