// The machine the kernel services run on: its clock, the system thread that
// runs DPCs, timers, work items and device completions, the object names
// (devices, symbolic links, device interfaces), the pool with its tags, the
// registry, and faults a test can inject.
//
// Tasks run at dispatch level (DPCs, timers, device completions: they never
// wait) or at passive level (work items, port cycles: they may wait, each on
// a thread of its own, as the kernel's system worker threads do).
//
// Two ways to run:
// - Threaded: one system thread runs the dispatch-level tasks as their time
//   comes on a real clock, and each passive-level task gets a thread;
//   requests arrive from any thread (a daemon, tests with threads).
// - Manual: nothing runs by itself.  The owner runs ready tasks and moves a
//   TestClock forward (runFor, runUntil), so that minutes of device time
//   pass in milliseconds.  Passive-level tasks still run on threads of their
//   own, but take turns with the owner: exactly one thread runs at any time,
//   and a wait hands the turn on to whatever can go on, so every run is the
//   same.  Which ready task runs next can be chosen (setChooser), so that
//   races happen in the order a test asks for.  A wait that nothing is left
//   to end stops the machine.  A manual machine is driven from one thread.
#pragma once

#include "kernel/wdm.h"

#include "platform/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kernel {

class Registry;

// The pool: every block with its tag.  A block freed with another tag, or
// freed twice, stops the machine; blocks left behind are listed.
class PoolTracker {
public:
    struct Block {
        ULONG tag;
        SIZE_T size;
    };
    PVOID allocate(SIZE_T size, ULONG tag);
    void free(PVOID block, ULONG tag);
    // The blocks allocated and not freed, by tag ("HCIr" 6, ...).
    std::map<std::string, size_t> outstanding() const;
    size_t outstandingCount() const;
    // The next `count` allocations with this tag (0: any tag) fail.
    void failNext(ULONG tag, unsigned count);
    static std::string tagText(ULONG tag);

private:
    mutable std::mutex lock_;
    std::map<PVOID, Block> blocks_;
    std::map<ULONG, unsigned> failures_;
};

// Faults injected into kernel services by name ("IoCreateSymbolicLink",
// "IoCreateDevice", "IoRegisterDeviceInterface", "MmGetSystemAddressForMdlSafe"
// and "PoRequestPowerIrp"): the next `count` calls fail.
class Faults {
public:
    void failNext(const std::string& service, unsigned count = 1);
    bool shouldFail(const std::string& service);

private:
    std::mutex lock_;
    std::map<std::string, unsigned> pending_;
};

// Names of the object manager: devices ("\Device\zyk0"), symbolic links
// ("\DosDevices\zyk0" to a device name) and device interfaces
// ("\??\USB#...#{guid}", enabled or not).  A hook hears of every link and
// enabled interface that appears or goes (the daemon serves each as a
// socket); a hook that refuses a new link fails its creation.
class ObjectNames {
public:
    using LinkHook = std::function<NTSTATUS(const std::string& name, bool created)>;
    void setLinkHook(LinkHook hook);

    NTSTATUS addDevice(const std::string& name, DEVICE_OBJECT* device);
    void removeDevice(const std::string& name);
    NTSTATUS addLink(const std::string& link, const std::string& target);
    NTSTATUS removeLink(const std::string& link);
    void addInterface(const std::string& link, DEVICE_OBJECT* physicalDevice);
    NTSTATUS enableInterface(const std::string& link, bool enable);
    void removeInterfacesOf(DEVICE_OBJECT* physicalDevice);

    // The device a user opens by a name: "zyk0" is the link \DosDevices\zyk0,
    // "\\?\USB#..." an enabled interface.  Null when nothing has that name;
    // the device is the top of the named device's stack, referenced.
    DEVICE_OBJECT* openUserName(const std::string& name);
    // The names users can open now (links under \DosDevices\, and enabled
    // interfaces as "\\?\...").
    std::vector<std::string> userNames() const;
    bool hasLink(const std::string& link) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, DEVICE_OBJECT*> devices_;
    std::map<std::string, std::string> links_;
    struct Interface {
        DEVICE_OBJECT* physicalDevice;
        bool enabled;
    };
    std::map<std::string, Interface> interfaces_;
    LinkHook hook_;
};

class Machine {
public:
    enum class Mode { Threaded, Manual };
    using TaskId = uint64_t;
    using Task = std::function<void()>;

    // Threaded on the given clock.
    Machine(platform::Clock& clock, const std::filesystem::path& registryFile);
    // Manual, in the simulated time of `clock`.
    Machine(platform::TestClock& clock, const std::filesystem::path& registryFile);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine the calling thread runs code of; null outside any.
    static Machine* current();
    // Makes this the calling thread's machine for a scope.
    class Scope {
    public:
        explicit Scope(Machine& machine);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Machine* previous_;
    };

    Mode mode() const { return mode_; }
    platform::Clock& clock() { return clock_; }
    std::chrono::nanoseconds now() const { return clock_.now(); }

    // A task that runs at the given level as soon as the system thread gets
    // to it, or once its time has come.
    // A tracked task counts for flush() until it has run or is cancelled.
    TaskId post(Task task, KIRQL irql = DISPATCH_LEVEL, bool tracked = false);
    TaskId at(std::chrono::nanoseconds time, Task task, KIRQL irql = DISPATCH_LEVEL, bool tracked = false);
    // The task the calling thread runs now (0 outside any).
    static TaskId currentTask();
    // False when it has run (or is running) already.
    bool cancel(TaskId id);
    bool isPending(TaskId id) const;

    // Manual mode.  Lets one ready task (or a waiting thread that may go on)
    // run, without moving time; false when nothing is ready.
    bool runOne();
    // Runs until nothing is ready; the number of steps.
    size_t runReady();
    // Runs tasks as the time passes, up to now + span.
    void runFor(std::chrono::nanoseconds span);
    // Runs until the condition holds (true) or `limit` of time has passed.
    bool runUntil(const std::function<bool()>& condition, std::chrono::nanoseconds limit);
    // Chooses which of `count` ready tasks runs next (default: the oldest).
    void setChooser(std::function<size_t(size_t count)> choose);

    // Waits until `ready` (called under the dispatcher lock) holds, or the
    // deadline passes; in manual mode the turn goes to others meanwhile.
    bool wait(const std::function<bool()>& ready, std::optional<std::chrono::nanoseconds> deadline);
    // The lock under which events change; wakes the waiters after a change.
    std::mutex& dispatcherLock() { return dispatcher_; }
    void signalled();

    // Returns once every tracked task posted before the call has run.
    void flush();
    // The lock of DPC and timer state (taken before the task queues' lock).
    std::mutex& timerLock() { return timerLock_; }

    PoolTracker& pool() { return pool_; }
    Faults& faults() { return faults_; }
    ObjectNames& names() { return names_; }
    Registry& registry() { return *registry_; }
    std::mutex& cancelSpinLock() { return cancelLock_; }

    // Work items and device objects still alive (for leak checks).
    std::atomic<int>& liveWorkItems() { return workItems_; }
    std::atomic<int>& liveDevices() { return devices_; }

    // A broken rule of the driver model: reports it and stops the process.
    [[noreturn]] void bugCheck(const std::string& what);

private:
    struct Entry {
        TaskId id;
        KIRQL irql;
        Task task;
    };
    // A thread taking turns in a manual machine.
    struct Context;

    void workerLoop();
    // Moves the tasks whose time has come to the ready queue (lock held).
    void promoteDue();
    // Takes the next ready task (lock held).
    bool takeReady(Entry& entry);
    void runEntry(Entry& entry);
    // A passive-level task on a thread of its own (threaded mode).
    void runOnThread(Entry entry);
    std::optional<std::chrono::nanoseconds> nextTime() const;
    void advanceTo(std::chrono::nanoseconds time);

    // Manual mode: the calling thread's context (the owner's made on first
    // use); one step of whoever holds the turn: a ready task runs (a
    // passive one on a new thread that gets the turn), or a waiting thread
    // that may go on gets the turn, or the time moves to the next timed task
    // (not beyond `limit`).  False when nothing can go on.
    Context* myContext();
    bool step(Context* self, std::optional<std::chrono::nanoseconds> limit);
    void handTo(Context* from, Context* to, std::unique_lock<std::mutex>& baton);
    void reapContexts();

    Mode mode_;
    platform::Clock& clock_;
    platform::TestClock* testClock_ = nullptr;

    mutable std::mutex lock_;  // the task queues
    std::condition_variable changed_;
    std::deque<Entry> ready_;
    std::multimap<std::chrono::nanoseconds, Entry> timed_;
    std::map<TaskId, std::chrono::nanoseconds> timedIndex_;
    std::atomic<TaskId> nextId_{1};
    std::function<size_t(size_t)> chooser_;
    bool stopping_ = false;
    std::thread worker_;
    std::thread::id workerId_;
    // Threaded mode: the threads of passive-level tasks.
    std::mutex passiveLock_;
    std::condition_variable passiveDone_;
    std::vector<std::thread> passiveThreads_;
    std::vector<std::thread::id> passiveFinished_;
    int passiveRunning_ = 0;
    // Manual mode: the contexts and who holds the turn.
    std::mutex baton_;
    std::vector<std::unique_ptr<Context>> contexts_;
    Context* owner_ = nullptr;

    std::mutex dispatcher_;  // events, tracked_
    std::condition_variable dispatcherChanged_;
    std::set<TaskId> tracked_;
    std::mutex cancelLock_;
    std::mutex timerLock_;

    PoolTracker pool_;
    Faults faults_;
    ObjectNames names_;
    std::unique_ptr<Registry> registry_;
    std::atomic<int> workItems_{0};
    std::atomic<int> devices_{0};
};

// Text in UTF-8 and counted UTF-16, for names crossing between the kernel's
// strings and the rest of the program.
std::string toUtf8(const UNICODE_STRING& text);
std::string toUtf8(const WCHAR* text);
std::u16string toUtf16(const std::string& text);

}  // namespace kernel
