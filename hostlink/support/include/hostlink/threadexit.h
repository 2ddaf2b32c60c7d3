// Clean-ups that run when a thread ends.
//
// A thread-local value slot (tovelink's ThreadSlot, for example) keeps one
// value per thread and must clean each up when its thread ends.  The registry
// keeps, for every thread, the list of its entries; each entry also sits in
// the list of the slot it belongs to, so that a slot can clean up the values
// of every thread when it is destroyed.  The lists are guarded by the
// registry's lock, which is held only while lists change, never while a
// clean-up runs.
//
// The thread record of a thread is a thread_local object: its destructor runs
// the thread's clean-ups when the thread ends, whatever started the thread.
// Threadable runs them itself, right after the thread's body returns.
#pragma once

#include <cstdint>

namespace hostlink {

class ThreadExitRegistry;
struct ThreadExitRecord;

// What a slot supplies: its clean-up function and the head of its entries.
struct ThreadExitSlot {
    void (*cleanup)(void* value) = nullptr;
    struct ThreadExitEntry* entries = nullptr;
};

// One value of one thread in one slot.
struct ThreadExitEntry {
    ThreadExitSlot* slot = nullptr;
    void* value = nullptr;
    ThreadExitEntry* nextOfThread = nullptr;
    ThreadExitRecord* thread = nullptr;
    ThreadExitEntry* nextOfSlot = nullptr;
    ThreadExitEntry** linkInSlot = nullptr;  // the pointer that points to this entry
};

// The entries of one thread.
struct ThreadExitRecord {
    ThreadExitEntry* entries = nullptr;
    ThreadExitRecord* next = nullptr;
    ThreadExitRecord** link = nullptr;  // the pointer that points to this record
};

class ThreadExitRegistry {
public:
    // The registry of the process, created by its first user; every acquire
    // is matched by a release.  When the last user goes, every list is freed
    // (without running clean-ups).
    static ThreadExitRegistry* acquire();
    void release();

    // The registry lock (recursive), for callers that change lists.
    void lock();
    void unlock();

    // The calling thread's record; created (and linked, under the lock) when
    // missing and `create` is set, otherwise null when missing.
    ThreadExitRecord* threadRecord(bool create);

    // Links a new entry for the calling thread into the slot's list and the
    // thread's list, under the lock.  Null when the registry has no users.
    ThreadExitEntry* addEntry(ThreadExitSlot& slot, void* value);
    // The calling thread's entry in the slot, or null.
    ThreadExitEntry* findEntry(const ThreadExitSlot& slot);
    // Unlinks an entry from both lists; the caller holds the lock and frees
    // the entry (with `delete`) afterwards.
    void unlinkEntry(ThreadExitEntry* entry);
    // Discards every entry of the slot: each is unlinked under the lock, its
    // value cleaned up without the lock (an exception is swallowed) and the
    // entry freed.
    void discardSlot(ThreadExitSlot& slot);

    // Runs and frees the calling thread's clean-ups, then its record.  A
    // clean-up that throws is ignored and the next one runs.
    static void runThreadEndCleanups();

private:
    ThreadExitRegistry() = default;
    friend struct ThreadExitState;
};

}  // namespace hostlink
