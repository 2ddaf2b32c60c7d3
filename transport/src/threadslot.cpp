#include "threadslot.h"

#include "platform/process.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tovelink {

struct ThreadEntries;

struct ThreadSlot::Entry {
    ThreadSlot* slot;
    void* value;
    ThreadEntries* thread;
};

namespace {
// Held only while lists change (a leaf), so it is quiesced across fork
// (platform/process.h): a forked child gets the lists whole.
std::mutex& registryMutex() {
    // Never destroyed: outlives every thread's clean-up.
    static std::mutex& mutex = platform::mutexKeptAfterFork(platform::AfterFork::Quiesce);
    return mutex;
}
}  // namespace

namespace {
// Set once this thread's entries are gone.  The main thread's end comes
// before the process's exit handlers, and a library closed from one of them
// still asks for its slots: the thread then has no values and keeps none.
thread_local bool tThreadEnded = false;
}  // namespace

// The calling thread's entries; its destructor runs at thread end.
struct ThreadEntries {
    std::vector<ThreadSlot::Entry*> entries;

    ~ThreadEntries() {
        for (;;) {
            ThreadSlot::Entry* entry = nullptr;
            ThreadSlot::Cleanup cleanup = nullptr;
            {
                std::lock_guard<std::mutex> guard(registryMutex());
                if (entries.empty())
                    break;
                entry = entries.back();
                entries.pop_back();
                entry->slot->entries_.remove(entry);
                // Taken while the slot is known to exist: once the mutex is
                // released the slot may be destroyed by another thread.
                cleanup = entry->slot->cleanup_;
            }
            try {
                cleanup(entry->value);
            } catch (...) {
            }
            delete entry;
        }
        tThreadEnded = true;
    }

    ThreadSlot::Entry* find(const ThreadSlot* slot) const {
        for (auto* entry : entries)
            if (entry->slot == slot)
                return entry;
        return nullptr;
    }
};

namespace {
thread_local ThreadEntries tThreadEntries;
}

ThreadSlot::ThreadSlot(Cleanup cleanup) : cleanup_(cleanup) {}

ThreadSlot::~ThreadSlot() {
    for (;;) {
        Entry* entry = nullptr;
        {
            std::lock_guard<std::mutex> guard(registryMutex());
            if (entries_.empty())
                break;
            entry = entries_.front();
            entries_.pop_front();
            auto& list = entry->thread->entries;
            list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        }
        try {
            cleanup_(entry->value);
        } catch (...) {
        }
        delete entry;
    }
}

void ThreadSlot::set(void* value) {
    std::lock_guard<std::mutex> guard(registryMutex());
    if (tThreadEnded)
        return;
    if (Entry* entry = tThreadEntries.find(this)) {
        entry->value = value;
        return;
    }
    auto* entry = new Entry{this, value, &tThreadEntries};
    entries_.push_back(entry);
    tThreadEntries.entries.push_back(entry);
}

void* ThreadSlot::get() const {
    std::lock_guard<std::mutex> guard(registryMutex());
    if (tThreadEnded)
        return nullptr;
    Entry* entry = tThreadEntries.find(this);
    return entry ? entry->value : nullptr;
}

}  // namespace tovelink
