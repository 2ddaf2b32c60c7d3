// A critical section held on the heap and used through its pointer, and the
// scope guard that every locked region of the library is left through.
//
// Like the Windows object it stands for, a critical section may be entered
// again by the thread that holds it.
#pragma once

#include <mutex>

namespace hostlink {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Allocates and initialises a section; destroy() frees it.
    static CriticalSection* create() { return new CriticalSection; }
    static void destroy(CriticalSection* section) { delete section; }
    static void enter(CriticalSection* section) { section->enter(); }
    static void leave(CriticalSection* section) { section->leave(); }

    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }

    // For std::lock_guard and std::unique_lock.
    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex_;
};

// Enters a section for the length of a scope, so that leaving the scope by
// any road (an exception too) leaves the section.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection* section) : section_(section) { section_->enter(); }
    explicit CriticalSectionLock(CriticalSection& section) : CriticalSectionLock(&section) {}
    ~CriticalSectionLock() { section_->leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection* section_;
};

}  // namespace hostlink
