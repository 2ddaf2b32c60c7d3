// A thread-local value with a clean-up callback.
//
// Each thread that stores a value gets an entry; the entry's clean-up runs
// when the thread ends or when the slot is destroyed, whichever comes first.
// All slots of the process share one registry whose mutex guards every list;
// it is never held while a clean-up callback runs.
#pragma once

#include <list>

namespace tovelink {

class ThreadSlot {
public:
    using Cleanup = void (*)(void* value);

    explicit ThreadSlot(Cleanup cleanup);
    // Runs the clean-up on every thread's value.
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // Replaces this thread's value (the old one is not cleaned up).
    void set(void* value);
    // This thread's value, or null.
    void* get() const;

    struct Entry;

private:
    Cleanup cleanup_;
    std::list<Entry*> entries_;
    friend struct ThreadEntries;
};

}  // namespace tovelink
