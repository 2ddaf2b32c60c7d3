#include "hostlink/namedmutex.h"

#include "hostlink/text.h"

#include "platform/filelock.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hostlink {

std::string namedMutexObjectName(const std::string& name) {
    std::string object = "zyk_mutex_";
    object.reserve(object.size() + name.size());
    for (char c : name) {
        switch (c) {
        case '.':
        case '\\':
        case '/':
        case '"':
        case '*': object += '-'; break;
        default: object += c;
        }
    }
    return object;
}

// The process's view of one named mutex, shared by every object of that name.
// Everything in it is guarded by the table's mutex, except that the thread
// recorded as `owner` while `acquiring` is set may take the file lock without
// it (the other threads wait on `released` meanwhile).
struct NamedMutex::Shared {
    explicit Shared(const std::filesystem::path& lockFile) : key(lockFile.string()), file(lockFile) {}

    const std::string key;  // the lock file: one entry per system object
    platform::FileLock file;
    std::condition_variable released;
    std::thread::id owner;  // the owning thread; none when free in this process
    bool acquiring = false;  // the owner is still waiting for the file lock
    unsigned holds = 0;  // takes of the owning thread, one per object
    unsigned users = 0;  // objects of this process that use it
    bool inherited = false;  // copied into a child process by fork: unusable
    // Counts the times the mutex went from free to owned in this process.  An
    // object remembers the ownership it took part in, so that an object whose
    // thread abandoned the mutex cannot release a later owner's hold.
    uint64_t ownership = 0;
};

namespace {

using Shared = NamedMutex::Shared;

struct Table {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<Shared>> byFile;
    // Entries copied into a forked child.  Their lock files are shared with
    // the parent, so releasing them here would release the parent's lock:
    // they are kept, unused, for the life of the child.
    std::vector<std::shared_ptr<Shared>> inherited;
};

Table& table();

// The table is held across fork, so that the child gets a consistent copy
// and can forget it at once.  A child created by fork starts with a copy of
// the parent's table; none of its threads own anything and its lock files
// belong to the parent.  The child's copies of the lock descriptors are
// closed (without releasing), so that a lock of a parent that dies is not kept
// alive by its children.
void lockTableForFork() { table().lock.lock(); }
void unlockTableInParent() { table().lock.unlock(); }
void forgetTableInChild() {
    Table& t = table();
    for (auto& [file, shared] : t.byFile) {
        shared->inherited = true;
        shared->file.dropInheritedCopy();
        t.inherited.push_back(shared);
    }
    t.byFile.clear();
    t.lock.unlock();
}

// Never destroyed: threads may still end (and abandon their mutexes) while
// static objects are being destroyed at exit.
Table& table() {
    static Table* t = [] {
        auto* created = &platform::keptForLife<Table>();
        platform::registerForkHandlers(lockTableForFork, unlockTableInParent, forgetTableInChild);
        return created;
    }();
    return *t;
}

void dropIfUnused(Table& t, const std::shared_ptr<Shared>& shared) {
    if (shared->users != 0 || shared->holds != 0 || shared->owner != std::thread::id())
        return;
    auto it = t.byFile.find(shared->key);
    if (it != t.byFile.end() && it->second == shared)
        t.byFile.erase(it);
}

// The mutexes the calling thread owns, abandoned when the thread ends.  The
// flag is trivially destructible, so it can be read safely after the list has
// gone at thread end.
thread_local bool ownedListGone = false;

struct OwnedByThread {
    std::vector<std::shared_ptr<Shared>> entries;
    ~OwnedByThread() {
        ownedListGone = true;
        if (entries.empty())
            return;
        Table& t = table();
        std::lock_guard guard(t.lock);
        const auto me = std::this_thread::get_id();
        for (auto& shared : entries) {
            if (shared->inherited || shared->owner != me || shared->acquiring)
                continue;
            shared->holds = 0;
            shared->owner = std::thread::id();
            shared->file.unlock();
            shared->released.notify_all();
            dropIfUnused(t, shared);
        }
    }
};

thread_local OwnedByThread ownedByThread;

void rememberOwned(const std::shared_ptr<Shared>& shared) {
    if (!ownedListGone)
        ownedByThread.entries.push_back(shared);
}

void forgetOwned(const std::shared_ptr<Shared>& shared) {
    if (ownedListGone)
        return;
    auto& entries = ownedByThread.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry == shared; }),
                  entries.end());
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name, bool takeNow) : objectName_(namedMutexObjectName(name)) {
    Table& t = table();
    {
        std::lock_guard guard(t.lock);
        const std::filesystem::path lockFile = platform::lockFilePath(objectName_);
        auto found = t.byFile.find(lockFile.string());
        if (found == t.byFile.end()) {
            auto made = std::make_shared<Shared>(lockFile);
            if (made->file.valid()) {
                found = t.byFile.emplace(made->key, made).first;
            } else {
                // A lock file that cannot be opened is a mutex that cannot be
                // created: this object never holds anything.
                problem_ = made->file.problem();
            }
        }
        // An entry of the table is used as it is: its lock file, opened once,
        // is the owner's to look at while the owner takes it.
        if (found != t.byFile.end()) {
            shared_ = found->second;
            ++shared_->users;
        }
    }
    if (takeNow)
        lock(0);
}

NamedMutex::NamedMutex(const std::wstring& name, bool takeNow) : NamedMutex(toNarrow(name), takeNow) {}

NamedMutex::~NamedMutex() {
    while (holds_ != 0) {
        const unsigned before = holds_;
        unlock();
        if (holds_ >= before)
            break;  // the release was refused: keep what cannot be given back
    }
    if (!shared_)
        return;
    Table& t = table();
    std::lock_guard guard(t.lock);
    --shared_->users;
    if (!shared_->inherited)
        dropIfUnused(t, shared_);
}

bool NamedMutex::usable() const {
    if (!shared_)
        return false;
    std::lock_guard guard(table().lock);
    return !shared_->inherited;
}

bool NamedMutex::lock(int timeoutMs) {
    if (!shared_)
        return false;
    Table& t = table();
    std::unique_lock guard(t.lock);
    problem_.clear();
    if (shared_->inherited)
        return false;  // copied into a forked child: the holds are the parent's
    if (holds_ != 0) {
        ++holds_;
        return true;
    }
    using SteadyClock = std::chrono::steady_clock;
    const bool unlimited = timeoutMs < 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    const auto me = std::this_thread::get_id();
    const auto none = std::thread::id();

    if (shared_->owner == me && !shared_->acquiring) {
        // This thread owns the mutex through another object.
        ++shared_->holds;
        holds_ = 1;
        ownership_ = shared_->ownership;
        return true;
    }
    while (shared_->owner != none) {
        if (unlimited) {
            shared_->released.wait(guard);
        } else if (shared_->released.wait_until(guard, deadline) == std::cv_status::timeout) {
            if (shared_->owner != none)
                return false;
        }
    }

    // Free in this process: take the file lock, which other processes may
    // hold.  The table is not held meanwhile; other threads wait for us.
    shared_->owner = me;
    shared_->acquiring = true;
    guard.unlock();
    std::chrono::milliseconds remaining(-1);
    if (!unlimited) {
        // Rounded up: a wait cut short by a fraction of a millisecond would
        // give up before the time the caller asked for.
        remaining = std::max(std::chrono::milliseconds(0),
                             std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()));
    }
    // A lock file found replaced is opened again under the table's lock,
    // which the fork handlers hold: a child never gets a copy of a
    // descriptor the table does not know of yet (see forgetTableInChild).
    const bool taken = shared_->file.lock(remaining, &t.lock);
    guard.lock();
    shared_->acquiring = false;
    if (!taken) {
        // A lock file that could not be made again when the lock found
        // another in its place (or none) says so, as one that could not be
        // made at first.
        problem_ = shared_->file.problem();
        shared_->owner = none;
        shared_->released.notify_all();
        return false;
    }
    shared_->holds = 1;
    ++shared_->ownership;
    holds_ = 1;
    ownership_ = shared_->ownership;
    rememberOwned(shared_);
    return true;
}

void NamedMutex::unlock() {
    if (holds_ == 0)
        return;
    if (--holds_ != 0)
        return;
    if (!releaseOnce())
        holds_ = 1;
}

bool NamedMutex::releaseOnce() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    if (shared_->inherited || shared_->owner != std::this_thread::get_id() || shared_->acquiring ||
        shared_->ownership != ownership_)
        return false;
    if (--shared_->holds == 0) {
        shared_->owner = std::thread::id();
        shared_->file.unlock();
        forgetOwned(shared_);
        shared_->released.notify_all();
    }
    return true;
}

}  // namespace hostlink
