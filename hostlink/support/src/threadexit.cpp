#include "hostlink/threadexit.h"

#include "platform/process.h"

#include <cstdint>
#include <mutex>

namespace hostlink {

// Module-wide state.  It is never destroyed, since threads may still end
// while static objects are being destroyed at exit.
struct ThreadExitState {
    std::recursive_mutex lock;
    uint32_t users = 0;
    // Each creation of the registry is a new generation; a thread record of
    // an older generation was freed with its registry.
    uint64_t generation = 0;
    ThreadExitRegistry registry;
    ThreadExitRecord* records = nullptr;
};

namespace {

ThreadExitState& state() {
    static ThreadExitState* s = &platform::keptForLife<ThreadExitState>();
    return *s;
}

// The calling thread's record.  Plain values, so that they can be read
// safely whatever has already been destroyed at thread end.
thread_local ThreadExitRecord* threadRecordOfThread = nullptr;
thread_local uint64_t threadRecordGeneration = 0;

// Runs the thread's clean-ups when a thread ends that never ran them itself.
struct ThreadEndHook {
    ~ThreadEndHook() { ThreadExitRegistry::runThreadEndCleanups(); }
};
thread_local ThreadEndHook threadEndHook;

// What cleaning up one entry takes, read under the lock: once an entry is
// out of its slot's list the slot's owner may free the slot at any time.
struct PendingCleanup {
    void (*cleanup)(void*) = nullptr;
    void* value = nullptr;
};

PendingCleanup pendingCleanup(const ThreadExitEntry* entry) {
    if (!entry->slot)
        return {};
    return {entry->slot->cleanup, entry->value};
}

void runCleanup(const PendingCleanup& pending) {
    if (pending.cleanup && pending.value) {
        try {
            pending.cleanup(pending.value);
        } catch (...) {
            // A failing clean-up must not keep the others from running.
        }
    }
}

void unlinkFromSlot(ThreadExitEntry* entry) {
    if (entry->linkInSlot) {
        *entry->linkInSlot = entry->nextOfSlot;
        if (entry->nextOfSlot)
            entry->nextOfSlot->linkInSlot = entry->linkInSlot;
    }
    entry->nextOfSlot = nullptr;
    entry->linkInSlot = nullptr;
}

void unlinkFromThread(ThreadExitEntry* entry) {
    if (ThreadExitRecord* record = entry->thread) {
        for (ThreadExitEntry** link = &record->entries; *link; link = &(*link)->nextOfThread) {
            if (*link == entry) {
                *link = entry->nextOfThread;
                break;
            }
        }
    }
    entry->nextOfThread = nullptr;
    entry->thread = nullptr;
}

void unlinkRecord(ThreadExitRecord* record) {
    if (record->link) {
        *record->link = record->next;
        if (record->next)
            record->next->link = record->link;
    }
    record->next = nullptr;
    record->link = nullptr;
}

// The calling thread's record if it belongs to the live registry.
ThreadExitRecord* currentRecord(ThreadExitState& s) {
    if (threadRecordOfThread && threadRecordGeneration == s.generation && s.users != 0)
        return threadRecordOfThread;
    return nullptr;
}

}  // namespace

ThreadExitRegistry* ThreadExitRegistry::acquire() {
    ThreadExitState& s = state();
    std::lock_guard guard(s.lock);
    if (s.users++ == 0)
        ++s.generation;
    return &s.registry;
}

void ThreadExitRegistry::release() {
    ThreadExitState& s = state();
    std::lock_guard guard(s.lock);
    if (s.users == 0 || --s.users != 0)
        return;
    // The last user: free every list.
    while (ThreadExitRecord* record = s.records) {
        while (ThreadExitEntry* entry = record->entries) {
            record->entries = entry->nextOfThread;
            unlinkFromSlot(entry);
            delete entry;
        }
        unlinkRecord(record);
        delete record;
    }
}

void ThreadExitRegistry::lock() { state().lock.lock(); }

void ThreadExitRegistry::unlock() { state().lock.unlock(); }

ThreadExitRecord* ThreadExitRegistry::threadRecord(bool create) {
    ThreadExitState& s = state();
    std::lock_guard guard(s.lock);
    if (ThreadExitRecord* record = currentRecord(s))
        return record;
    if (!create || s.users == 0)
        return nullptr;
    (void)&threadEndHook;  // makes sure this thread's hook exists
    auto* record = new ThreadExitRecord;
    record->next = s.records;
    if (record->next)
        record->next->link = &record->next;
    record->link = &s.records;
    s.records = record;
    threadRecordOfThread = record;
    threadRecordGeneration = s.generation;
    return record;
}

ThreadExitEntry* ThreadExitRegistry::addEntry(ThreadExitSlot& slot, void* value) {
    ThreadExitState& s = state();
    std::lock_guard guard(s.lock);
    ThreadExitRecord* record = threadRecord(true);
    if (!record)
        return nullptr;
    auto* entry = new ThreadExitEntry;
    entry->slot = &slot;
    entry->value = value;
    entry->thread = record;
    entry->nextOfThread = record->entries;
    record->entries = entry;
    entry->nextOfSlot = slot.entries;
    if (entry->nextOfSlot)
        entry->nextOfSlot->linkInSlot = &entry->nextOfSlot;
    entry->linkInSlot = &slot.entries;
    slot.entries = entry;
    return entry;
}

ThreadExitEntry* ThreadExitRegistry::findEntry(const ThreadExitSlot& slot) {
    ThreadExitState& s = state();
    std::lock_guard guard(s.lock);
    ThreadExitRecord* record = currentRecord(s);
    if (!record)
        return nullptr;
    for (ThreadExitEntry* entry = record->entries; entry; entry = entry->nextOfThread) {
        if (entry->slot == &slot)
            return entry;
    }
    return nullptr;
}

void ThreadExitRegistry::unlinkEntry(ThreadExitEntry* entry) {
    std::lock_guard guard(state().lock);
    unlinkFromSlot(entry);
    unlinkFromThread(entry);
}

void ThreadExitRegistry::discardSlot(ThreadExitSlot& slot) {
    ThreadExitState& s = state();
    for (;;) {
        ThreadExitEntry* entry;
        PendingCleanup pending;
        {
            std::lock_guard guard(s.lock);
            entry = slot.entries;
            if (!entry)
                return;
            pending = pendingCleanup(entry);
            unlinkFromSlot(entry);
            unlinkFromThread(entry);
        }
        runCleanup(pending);
        delete entry;
    }
}

void ThreadExitRegistry::runThreadEndCleanups() {
    ThreadExitState& s = state();
    for (;;) {
        ThreadExitEntry* entry;
        PendingCleanup pending;
        {
            std::lock_guard guard(s.lock);
            ThreadExitRecord* record = currentRecord(s);
            if (!record)
                return;
            entry = record->entries;
            if (!entry) {
                unlinkRecord(record);
                delete record;
                threadRecordOfThread = nullptr;
                return;
            }
            record->entries = entry->nextOfThread;
            entry->nextOfThread = nullptr;
            entry->thread = nullptr;
            pending = pendingCleanup(entry);
            unlinkFromSlot(entry);
        }
        runCleanup(pending);
        delete entry;
    }
}

}  // namespace hostlink
