/*
 * Simulates the kernel services a driver runs against: a tagged pool that records every live
 * block, counted fault injection, a name space of devices, symbolic links and device interfaces,
 * and a Machine that runs posted and timed tasks. In threaded mode a worker thread takes tasks off
 * the queue, running dispatch-level ones itself and passive-level ones on threads of their own. In
 * manual mode a test drives the machine through runOne, runReady, runFor, runUntil and wait on a
 * test clock, and only the context holding the turn runs. Timed tasks move to the ready queue once
 * due; a tracked task's id stays in tracked_ until it ends or is cancelled, and waiters are woken
 * through signalled. Text helpers convert between UTF-16 and UTF-8.
 */
#include "kernel/machine.h"

#include "kernel/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kernel {
namespace {

// Set by Scope for the running thread; Machine::current returns null outside any Scope, which is
// how PoolTracker::free decides between bugCheck and a direct abort.
thread_local Machine* currentMachine = nullptr;
// Id of the task this thread is running, or 0 outside any task; runEntry saves and restores it, so
// a task run inline from inside another puts the outer id back.
thread_local Machine::TaskId currentTaskId = 0;

}  // namespace

// The thread's interrupt request level lives with the spin locks (wdm.cpp).
KIRQL& threadIrql();

// --- the pool ---------------------------------------------------------------

PVOID PoolTracker::allocate(SIZE_T size, ULONG tag) {
    std::lock_guard<std::mutex> guard(lock_);
    // Failures armed for this exact tag are used first; tag 0 arms failures for any tag. Each
    // failed allocation uses up one count, and the entry goes when its count reaches zero, so
    // failNext(t, 2) makes the next two allocations with tag t return null.
    for (ULONG which : {tag, 0u}) {
        auto failure = failures_.find(which);
        if (failure != failures_.end() && failure->second > 0) {
            if (--failure->second == 0)
                failures_.erase(failure);
            return nullptr;
        }
    }
    // A zero-byte request still gets a distinct block so it can be tracked and freed like any
    // other; the fill below then writes no bytes.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    std::memset(block, 0xCD, size);  // never cleared: a driver that reads it first sees this
    // Recording the tag lets free check that the same tag releases the block, and lets outstanding
    // report live blocks by tag.
    blocks_[block] = Block{tag, size};
    return block;
}

void PoolTracker::free(PVOID block, ULONG tag) {
    std::string fault;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = blocks_.find(block);
        // Not found covers both a pointer never allocated here and one already freed, since a
        // successful free erases the record; either way the block is not passed to std::free.
        if (it == blocks_.end()) {
            fault = "BAD_POOL_CALLER: a block the pool does not hold (freed twice?) freed with tag \"" + tagText(tag) +
                    "\"";
        } else if (it->second.tag != tag) {
            fault = "BAD_POOL_CALLER: a block allocated with tag \"" + tagText(it->second.tag) +
                    "\" freed with tag \"" + tagText(tag) + "\"";
        } else {
            blocks_.erase(it);
        }
    }
    // Both faults end the process, through the machine's bugCheck inside a Scope or by printing
    // and aborting here, so std::free below runs only for a block whose record matched.
    if (!fault.empty()) {
        if (Machine* machine = Machine::current())
            machine->bugCheck(fault);
        std::fprintf(stderr, "kernel: %s\n", fault.c_str());
        std::abort();
    }
    std::free(block);
}

// Counts live blocks per tag text, so tags that differ only in unprintable bytes are counted
// together; the map keeps the report sorted by tag.
std::map<std::string, size_t> PoolTracker::outstanding() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<std::string, size_t> byTag;
    for (const auto& entry : blocks_)
        ++byTag[tagText(entry.second.tag)];
    return byTag;
}

size_t PoolTracker::outstandingCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_.size();
}

// A count of zero disarms the tag; a nonzero count replaces any count left from before rather than
// adding to it.
void PoolTracker::failNext(ULONG tag, unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count)
        failures_[tag] = count;
    else
        failures_.erase(tag);
}

// Reads the tag lowest byte first, so 0x44434241 gives ABCD; a byte outside printable ASCII
// becomes '?', whether char is signed or not.
std::string PoolTracker::tagText(ULONG tag) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// --- faults -------------------------------------------------------------------

void Faults::failNext(const std::string& service, unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count)
        pending_[service] = count;
    else
        pending_.erase(service);
}

// Returns true once for each count armed by failNext for this service, then false; the entry is
// erased when its last count is used.
bool Faults::shouldFail(const std::string& service) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pending_.find(service);
    if (it == pending_.end())
        return false;
    if (--it->second == 0)
        pending_.erase(it);
    return true;
}

// --- object names ---------------------------------------------------------------

namespace {
constexpr const char* kDosDevices = "\\DosDevices\\";
constexpr const char* kGlobalRoot = "\\??\\";
// User-mode interface names start with this four-character prefix, and interfaces are stored under
// kGlobalRoot, also four characters, in its place; openUserName and userNames swap one for the
// other with substr(4).
constexpr const char* kUserInterfacePrefix = "\\\\?\\";
}  // namespace

void ObjectNames::setLinkHook(LinkHook hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_ = std::move(hook);
}

// A name holds one device; a second addDevice with the same name fails and leaves the first
// mapping in place.
NTSTATUS ObjectNames::addDevice(const std::string& name, DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!devices_.emplace(name, device).second)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

void ObjectNames::removeDevice(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    devices_.erase(name);
}

// The hook runs outside the lock, so it may call back into ObjectNames; the link is already
// visible while it runs and is taken out again if the hook fails.
NTSTATUS ObjectNames::addLink(const std::string& link, const std::string& target) {
    LinkHook hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!links_.emplace(link, target).second)
            return STATUS_OBJECT_NAME_COLLISION;
        hook = hook_;
    }
    const NTSTATUS status = hook ? hook(link, true) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> guard(lock_);
        links_.erase(link);
    }
    return status;
}

// The hook's status is ignored here, since the link is already gone when it runs.
NTSTATUS ObjectNames::removeLink(const std::string& link) {
    LinkHook hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!links_.erase(link))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        hook = hook_;
    }
    if (hook)
        hook(link, false);
    return STATUS_SUCCESS;
}

// Registering again replaces the entry and leaves it disabled, without calling the hook.
void ObjectNames::addInterface(const std::string& link, DEVICE_OBJECT* physicalDevice) {
    std::lock_guard<std::mutex> guard(lock_);
    interfaces_[link] = Interface{physicalDevice, false};
}

// Asking for the state it already has succeeds without calling the hook. The state changes before
// the hook runs; a failed enable is turned back to disabled, and a failed disable stays disabled.
NTSTATUS ObjectNames::enableInterface(const std::string& link, bool enable) {
    LinkHook hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = interfaces_.find(link);
        if (it == interfaces_.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (it->second.enabled == enable)
            return STATUS_SUCCESS;
        it->second.enabled = enable;
        hook = hook_;
    }
    const NTSTATUS status = hook ? hook(link, enable) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status) && enable) {
        std::lock_guard<std::mutex> guard(lock_);
        // Looked up again because the entry may have been removed while the lock was released for
        // the hook.
        auto it = interfaces_.find(link);
        if (it != interfaces_.end())
            it->second.enabled = false;
    }
    return status;
}

// Only interfaces that were enabled are reported to the hook as disabled, once per link, after the
// lock is released.
void ObjectNames::removeInterfacesOf(DEVICE_OBJECT* physicalDevice) {
    std::vector<std::string> enabled;
    LinkHook hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = interfaces_.begin(); it != interfaces_.end();) {
            if (it->second.physicalDevice == physicalDevice) {
                if (it->second.enabled)
                    enabled.push_back(it->first);
                it = interfaces_.erase(it);
            } else {
                ++it;
            }
        }
        hook = hook_;
    }
    if (hook)
        for (const std::string& link : enabled)
            hook(link, false);
}

DEVICE_OBJECT* ObjectNames::openUserName(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    DEVICE_OBJECT* device = nullptr;
    if (name.rfind(kUserInterfacePrefix, 0) == 0) {
        auto it = interfaces_.find(kGlobalRoot + name.substr(4));
        if (it == interfaces_.end() || !it->second.enabled)
            return nullptr;
        device = it->second.physicalDevice;
    } else {
        auto link = links_.find(kDosDevices + name);
        if (link == links_.end())
            return nullptr;
        auto it = devices_.find(link->second);
        if (it == devices_.end())
            return nullptr;
        device = it->second;
    }
    // The names lock keeps the device from going before it is referenced.
    return IoGetAttachedDeviceReference(device);
}

// The inverse of openUserName: links outside the DosDevices prefix and disabled interfaces are
// left out; links come first in name order, then interfaces.
std::vector<std::string> ObjectNames::userNames() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    const std::string dos = kDosDevices;
    for (const auto& link : links_)
        if (link.first.rfind(dos, 0) == 0)
            names.push_back(link.first.substr(dos.size()));
    for (const auto& entry : interfaces_)
        if (entry.second.enabled)
            names.push_back(kUserInterfacePrefix + entry.first.substr(4));
    return names;
}

bool ObjectNames::hasLink(const std::string& link) const {
    std::lock_guard<std::mutex> guard(lock_);
    return links_.count(link) != 0;
}

// --- the machine ------------------------------------------------------------------

struct Machine::Context {
    // Thread that runs this context; a fiber sets this itself once its thread starts, which is how
    // myContext finds it.
    std::thread::id thread;
    std::condition_variable turn;  // the turn came to this context
    // While it has given up its turn: whether it may go on (null: only when
    // handed the turn back).
    std::function<bool()> resumable;
    // Set by handTo while the context waits for the turn to come back; step only hands the turn to
    // parked contexts.
    bool parked = false;
    // Set by a fiber under baton_ once its task has run; reapContexts then joins it and drops it.
    bool finished = false;
    Context* resumer = nullptr;  // who to hand the turn to at the end
    std::thread fiber;  // a passive-level task's own thread
};

// The worker starts at once and runs until the destructor sets stopping_; its id lets wait refuse
// to block on it.
Machine::Machine(platform::Clock& clock, const std::filesystem::path& registryFile)
    : mode_(Mode::Threaded), clock_(clock), registry_(std::make_unique<Registry>(registryFile)) {
    worker_ = std::thread([this] { workerLoop(); });
    workerId_ = worker_.get_id();
}

// Manual mode starts no thread: tasks run only inside runOne, runReady, runFor, runUntil or wait,
// and time moves only through the test clock.
Machine::Machine(platform::TestClock& clock, const std::filesystem::path& registryFile)
    : mode_(Mode::Manual), clock_(clock), testClock_(&clock), registry_(std::make_unique<Registry>(registryFile)) {}

Machine::~Machine() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Setting stopping_ under lock_ and then notifying wakes the worker however it is waiting,
        // so the join below can finish.
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
    {
        // Passive threads still running are awaited first; once passiveRunning_ is zero, each has
        // ended its task and can be joined.
        std::unique_lock<std::mutex> guard(passiveLock_);
        passiveDone_.wait(guard, [this] { return passiveRunning_ == 0; });
        for (std::thread& thread : passiveThreads_)
            thread.join();
    }
    // Threads of a manual machine still waiting for a turn that will never
    // come are left (they can only wake by being handed one).
    std::lock_guard<std::mutex> guard(baton_);
    // Fibers whose task finished are joined; those still parked are detached.
    for (auto& context : contexts_) {
        if (!context->fiber.joinable())
            continue;
        if (context->finished)
            context->fiber.join();
        else
            context->fiber.detach();
    }
    for (auto& context : contexts_)
        if (!context->finished && context->fiber.get_id() != std::thread::id())
            (void)context.release();
}

Machine* Machine::current() { return currentMachine; }

Machine::TaskId Machine::currentTask() { return currentTaskId; }

// Scopes nest: each restores the machine that was current before it.
Machine::Scope::Scope(Machine& machine) : previous_(currentMachine) { currentMachine = &machine; }

Machine::Scope::~Scope() { currentMachine = previous_; }

// A tracked id enters tracked_ before the task is queued, so a flush that can see the task also
// sees its id; it leaves when the task ends (runEntry) or is cancelled.
Machine::TaskId Machine::post(Task task, KIRQL irql, bool tracked) {
    const TaskId id = nextId_++;
    if (tracked) {
        std::lock_guard<std::mutex> guard(dispatcher_);
        tracked_.insert(id);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready_.push_back(Entry{id, irql, std::move(task)});
    }
    changed_.notify_all();
    return id;
}

// The time is an absolute reading of the machine's clock. timedIndex_ maps the id back to its time
// so cancel can find it in the multimap, where several tasks may share one time.
Machine::TaskId Machine::at(std::chrono::nanoseconds time, Task task, KIRQL irql, bool tracked) {
    const TaskId id = nextId_++;
    if (tracked) {
        std::lock_guard<std::mutex> guard(dispatcher_);
        tracked_.insert(id);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        timed_.emplace(time, Entry{id, irql, std::move(task)});
        timedIndex_[id] = time;
    }
    changed_.notify_all();
    return id;
}

// Only a task still queued can be cancelled; one already taken, running or done is not found and
// false is returned. A cancelled tracked task counts as ended, so waiters are woken to test again.
bool Machine::cancel(TaskId id) {
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find_if(ready_.begin(), ready_.end(), [id](const Entry& e) { return e.id == id; });
        if (it != ready_.end()) {
            ready_.erase(it);
            found = true;
        } else if (auto index = timedIndex_.find(id); index != timedIndex_.end()) {
            auto range = timed_.equal_range(index->second);
            for (auto entry = range.first; entry != range.second; ++entry)
                if (entry->second.id == id) {
                    timed_.erase(entry);
                    break;
                }
            timedIndex_.erase(index);
            found = true;
        }
    }
    if (found) {
        std::lock_guard<std::mutex> guard(dispatcher_);
        tracked_.erase(id);
    }
    if (found)
        signalled();
    return found;
}

bool Machine::isPending(TaskId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (timedIndex_.count(id))
        return true;
    return std::any_of(ready_.begin(), ready_.end(), [id](const Entry& e) { return e.id == id; });
}

// Called with lock_ held. Every entry due at or before now moves to the back of the ready queue in
// time order; with tasks at 5 and 8 and now 6, only the first moves.
void Machine::promoteDue() {
    const auto now = clock_.now();
    while (!timed_.empty() && timed_.begin()->first <= now) {
        timedIndex_.erase(timed_.begin()->second.id);
        ready_.push_back(std::move(timed_.begin()->second));
        timed_.erase(timed_.begin());
    }
}

// Called with lock_ held. Without a chooser the oldest ready task is taken; a chooser gets the
// queue length and its answer is clamped to the last index, so choosing 9 from three tasks takes
// the third.
bool Machine::takeReady(Entry& entry) {
    promoteDue();
    if (ready_.empty())
        return false;
    size_t index = 0;
    if (chooser_ && ready_.size() > 1)
        index = std::min(chooser_(ready_.size()), ready_.size() - 1);
    entry = std::move(ready_[index]);
    ready_.erase(ready_.begin() + static_cast<long>(index));
    return true;
}

// Runs the task with this machine current and the thread's task id and interrupt level set from
// the entry, then restores the previous values so calls can nest. A task must leave the interrupt
// level as it found it. A tracked id leaves tracked_ only after the task returns, then waiters are
// signalled.
void Machine::runEntry(Entry& entry) {
    Scope scope(*this);
    const TaskId previousTask = currentTaskId;
    const KIRQL previousIrql = threadIrql();
    currentTaskId = entry.id;
    threadIrql() = entry.irql;
    entry.task();
    if (threadIrql() != entry.irql)
        bugCheck("IRQL_NOT_LESS_OR_EQUAL: a task returned at another interrupt level (a spin lock still held?)");
    threadIrql() = previousIrql;
    currentTaskId = previousTask;
    bool wasTracked;
    {
        std::lock_guard<std::mutex> guard(dispatcher_);
        wasTracked = tracked_.erase(entry.id) != 0;
    }
    if (wasTracked)
        signalled();
}

// --- threaded mode ----------------------------------------------------------------

void Machine::runOnThread(Entry entry) {
    // Every passive-level task gets a fresh thread. A thread records its id in passiveFinished_ as
    // its last step, and is joined here when the next one starts.
    std::lock_guard<std::mutex> guard(passiveLock_);
    // Threads that have ended are joined as new ones start.
    for (std::thread::id finished : passiveFinished_) {
        auto it = std::find_if(passiveThreads_.begin(), passiveThreads_.end(),
                               [finished](const std::thread& t) { return t.get_id() == finished; });
        if (it != passiveThreads_.end()) {
            it->join();
            passiveThreads_.erase(it);
        }
    }
    passiveFinished_.clear();
    // Counted before the thread starts so the destructor cannot see zero while a thread is about
    // to run.
    ++passiveRunning_;
    passiveThreads_.emplace_back([this, entry = std::move(entry)]() mutable {
        runEntry(entry);
        std::lock_guard<std::mutex> guard(passiveLock_);
        passiveFinished_.push_back(std::this_thread::get_id());
        --passiveRunning_;
        passiveDone_.notify_all();
    });
}

void Machine::workerLoop() {
    // lock_ is held except while a task runs, so post and at can queue meanwhile.
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        Entry entry;
        if (takeReady(entry)) {
            guard.unlock();
            // Dispatch-level tasks run on the worker itself, in turn; anything lower runs on its
            // own thread, where wait is allowed.
            if (entry.irql >= DISPATCH_LEVEL)
                runEntry(entry);
            else
                runOnThread(std::move(entry));
            guard.lock();
            continue;
        }
        // With no timed task the worker sleeps until notified; otherwise until the earliest time
        // or a notification. A time already reached loops straight back to takeReady, which
        // promotes it.
        if (timed_.empty()) {
            changed_.wait(guard);
        } else {
            const auto wait = timed_.begin()->first - clock_.now();
            if (wait.count() > 0)
                changed_.wait_for(guard, wait);
        }
    }
}

// --- manual mode ------------------------------------------------------------------------

Machine::Context* Machine::myContext() {
    // Each thread that drives a manual machine gets one context, found again on later calls.
    // owner_ stays set once any context exists, so a thread other than a fiber arriving after that
    // bug-checks.
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(baton_);
    for (auto& context : contexts_)
        if (context->thread == me && !context->finished)
            return context.get();
    auto context = std::make_unique<Context>();
    context->thread = me;
    if (owner_)
        bugCheck("a manual machine driven from a second thread while another has the turn");
    owner_ = context.get();
    contexts_.push_back(std::move(context));
    return owner_;
}

// Called with baton_ held by from. Passes the turn to to and blocks until some context hands it
// back; to records from as its resumer, to which a fiber returns the turn when its task ends.
void Machine::handTo(Context* from, Context* to, std::unique_lock<std::mutex>& baton) {
    to->resumer = from;
    from->parked = true;
    owner_ = to;
    to->turn.notify_one();
    from->turn.wait(baton, [&] { return owner_ == from; });
    from->parked = false;
}

// Called with baton_ held. Joins and drops fibers whose task has finished.
void Machine::reapContexts() {
    for (auto it = contexts_.begin(); it != contexts_.end();) {
        if ((*it)->finished && (*it)->fiber.joinable()) {
            (*it)->fiber.join();
            it = contexts_.erase(it);
        } else {
            ++it;
        }
    }
}

// Makes one unit of progress and says whether it did: run one ready task, hand the turn to a
// context that may go on, or move the test clock to the next timed task if no later than limit (no
// limit: any time). False means none of these was possible.
bool Machine::step(Context* self, std::optional<std::chrono::nanoseconds> limit) {
    Entry entry;
    bool took;
    {
        std::lock_guard<std::mutex> guard(lock_);
        took = takeReady(entry);
    }
    // Dispatch-level tasks run inline on the calling thread without touching the turn.
    if (took && entry.irql >= DISPATCH_LEVEL) {
        runEntry(entry);
        return true;
    }
    std::unique_lock<std::mutex> baton(baton_);
    reapContexts();
    if (took) {
        // A passive-level task: a thread of its own, which has the turn.
        auto context = std::make_unique<Context>();
        Context* fiber = context.get();
        contexts_.push_back(std::move(context));
        // The fiber waits for the turn before running, so it never runs beside the context that
        // started it; when its task ends it hands the turn to the context that last handed it the
        // turn.
        fiber->fiber = std::thread([this, fiber, entry = std::move(entry)]() mutable {
            {
                std::unique_lock<std::mutex> guard(baton_);
                fiber->thread = std::this_thread::get_id();
                fiber->turn.wait(guard, [&] { return owner_ == fiber; });
            }
            runEntry(entry);
            std::lock_guard<std::mutex> guard(baton_);
            fiber->finished = true;
            owner_ = fiber->resumer;
            fiber->resumer->turn.notify_one();
        });
        handTo(self, fiber, baton);
        return true;
    }
    // No task is ready: a parked context whose resumable test now passes, such as a fiber whose
    // wait condition came true, gets the turn. A context with no resumable test resumes only when
    // a fiber ends and hands it back.
    for (auto& context : contexts_) {
        Context* other = context.get();
        if (other != self && other->parked && !other->finished && other->resumable && other->resumable()) {
            handTo(self, other, baton);
            return true;
        }
    }
    baton.unlock();
    const auto next = nextTime();
    // Example: with limit 100 and the next timed task at 120, nothing moves and false is returned;
    // at 90 the clock moves to 90 and a later step runs the task.
    if (next && (!limit || *next <= *limit)) {
        advanceTo(*next);
        return true;
    }
    return false;
}

// With limit now(), a timed task that is not yet due stays unrun.
bool Machine::runOne() { return step(myContext(), now()); }

// Making self always resumable lets a fiber that waits hand the turn back here; the loop stops
// when nothing can run at the current time. The count includes hand-offs, not only tasks.
size_t Machine::runReady() {
    Context* self = myContext();
    self->resumable = [] { return true; };
    size_t count = 0;
    while (step(self, now()))
        ++count;
    self->resumable = nullptr;
    return count;
}

std::optional<std::chrono::nanoseconds> Machine::nextTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (timed_.empty())
        return std::nullopt;
    return timed_.begin()->first;
}

// Only a test clock can be moved, and only forward: a time already passed leaves it as it is.
void Machine::advanceTo(std::chrono::nanoseconds time) {
    if (!testClock_)
        return;
    const auto now = testClock_->now();
    if (time > now)
        testClock_->advance(time - now);
}

// The first pass runs everything up to end, moving the clock from one timed task to the next; the
// clock then moves to end, and the second pass lets contexts whose resumable test depends on time,
// such as waits with a deadline at end, go on.
void Machine::runFor(std::chrono::nanoseconds span) {
    Context* self = myContext();
    const auto end = now() + span;
    self->resumable = [] { return true; };
    while (step(self, end)) {
    }
    advanceTo(end);
    while (step(self, end)) {
    }
    self->resumable = nullptr;
}

// Returns whether condition held when the loop stopped. While a fiber has the turn, this context
// resumes as soon as condition holds or time reaches end; if nothing can run before end, the clock
// moves to end and condition is tested once more.
bool Machine::runUntil(const std::function<bool()>& condition, std::chrono::nanoseconds limit) {
    Context* self = myContext();
    const auto end = now() + limit;
    self->resumable = [&] { return condition() || now() >= end; };
    bool met = false;
    for (;;) {
        if ((met = condition()))
            break;
        if (!step(self, end)) {
            advanceTo(end);
            met = condition();
            break;
        }
    }
    self->resumable = nullptr;
    return met;
}

void Machine::setChooser(std::function<size_t(size_t)> choose) {
    std::lock_guard<std::mutex> guard(lock_);
    chooser_ = std::move(choose);
}

// Taking and dropping dispatcher_ before notifying means a waiter that tested its condition under
// that lock is already waiting when the notification comes.
void Machine::signalled() {
    { std::lock_guard<std::mutex> guard(dispatcher_); }
    dispatcherChanged_.notify_all();
}

bool Machine::wait(const std::function<bool()>& ready, std::optional<std::chrono::nanoseconds> deadline) {
    // ready is always tested with dispatcher_ held, the lock under which tracked_ changes.
    auto test = [&] {
        std::lock_guard<std::mutex> guard(dispatcher_);
        return ready();
    };
    // Threaded mode blocks the calling thread on dispatcherChanged_, woken by signalled; the
    // deadline is a reading of the machine's clock and wait_for sleeps for the difference.
    if (mode_ == Mode::Threaded) {
        if (std::this_thread::get_id() == workerId_)
            bugCheck("a wait on the system thread, which runs dispatch-level tasks only");
        std::unique_lock<std::mutex> guard(dispatcher_);
        while (!ready()) {
            if (!deadline) {
                dispatcherChanged_.wait(guard);
                continue;
            }
            const auto left = *deadline - clock_.now();
            if (left.count() <= 0)
                return false;
            dispatcherChanged_.wait_for(guard, left);
        }
        return true;
    }
    Context* self = myContext();
    // The previous resumable test is saved and put back, since a wait can run inside runUntil,
    // runFor or another wait on the same context.
    auto previous = std::move(self->resumable);
    self->resumable = [&] { return test() || (deadline && now() >= *deadline); };
    bool met = false;
    for (;;) {
        if ((met = test()))
            break;
        if (deadline && now() >= *deadline)
            break;
        // Nothing can run before the deadline: the clock jumps to it and the next pass ends the
        // loop. With no deadline that state can never change, so it is a bug check.
        if (!step(self, deadline)) {
            if (!deadline)
                bugCheck("a wait that nothing is left to end (every task has run and no time is due)");
            advanceTo(*deadline);
        }
    }
    self->resumable = std::move(previous);
    return met;
}

// Waits for every tracked task that existed at the call to end or be cancelled; tasks posted later
// are not waited for. The calling task is left out, since it cannot end while it waits.
void Machine::flush() {
    std::set<TaskId> before;
    {
        std::lock_guard<std::mutex> guard(dispatcher_);
        before = tracked_;
        if (currentTaskId)
            before.erase(currentTaskId);
    }
    wait(
        [&] {
            for (TaskId id : before)
                if (tracked_.count(id))
                    return false;
            return true;
        },
        std::nullopt);
}

// Never returns: the process aborts after the message is flushed.
void Machine::bugCheck(const std::string& what) {
    std::fprintf(stderr, "kernel: bug check: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// --- text ----------------------------------------------------------------------

std::string toUtf8(const WCHAR* text) {
    std::string out;
    for (const WCHAR* p = text; p && *p; ++p) {
        uint32_t c = *p;
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. p[1] is at worst the terminator,
        // which fails the test; a lone surrogate is written as three bytes of its own value. A
        // null pointer gives an empty string.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string toUtf8(const UNICODE_STRING& text) {
    // Length counts bytes, so half of it is the number of code units; the copy adds the terminator
    // the pointer version needs. A null Buffer gives an empty string.
    std::u16string copy(text.Buffer ? text.Buffer : u"", text.Buffer ? text.Length / 2 : 0);
    return toUtf8(copy.c_str());
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        uint32_t c = byte;
        // The lead byte alone decides how many bytes follow, and its mask keeps only its payload
        // bits: for C3 A9, extra is 1, c starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9. A
        // sequence cut short by the end of the text uses the bytes present.
        size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        if (extra) {
            c = byte & (0x3F >> extra);
            for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
                c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        }
        i += extra + 1;
        // Code points above 0xFFFF are split into a surrogate pair, the reverse of toUtf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace kernel
