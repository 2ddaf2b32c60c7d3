// The threads a link keeps busy beside its own: one group, sized once for
// the run, that every parallel step hands its work to (the moving of the
// items after prefix removal, the map made beside the output, the chunks
// of both writers' lines).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dorasm::link {

// Up to `helpers` threads, started as work comes and kept until the group
// goes.  Work is handed in as Tasks: what a step waits for.  A task no
// thread has taken yet when its step waits is run by the waiting thread
// itself, so a step never waits for a thread to come free (nor for one
// that could not be started), and a step running on one of the group's
// threads may hand on work of its own.
class TaskGroup {
public:
    explicit TaskGroup(unsigned helpers);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // The threads the group may start beside the one that hands it work.
    unsigned helpers() const { return helpers_; }

    // The work of one step: tasks handed to the group, then waited for.
    class Tasks {
    public:
        explicit Tasks(TaskGroup& group) : group_(group) {}
        // Waits, so that no task outlives what it refers to.
        ~Tasks() { finish(); }
        Tasks(const Tasks&) = delete;
        Tasks& operator=(const Tasks&) = delete;
        void run(std::function<void()> task);
        // Waits for every task handed in, running those not yet taken;
        // then raises the first failure of any, if one failed.
        void wait();

    private:
        friend class TaskGroup;
        struct Entry {
            std::function<void()> task;
            bool taken = false;
        };
        void finish();
        // Runs a task taken from the queue; notes its end and failure.
        void runEntry(const std::shared_ptr<Entry>& entry);
        TaskGroup& group_;
        std::vector<std::shared_ptr<Entry>> entries_;
        size_t running_ = 0;  // taken and not yet ended (under the group's lock)
        std::exception_ptr failure_;
    };

private:
    struct Queued {
        Tasks* owner;
        std::shared_ptr<Tasks::Entry> entry;
    };
    void post(Tasks& owner, std::shared_ptr<Tasks::Entry> entry);
    void work();

    const unsigned helpers_;
    std::mutex mutex_;
    std::condition_variable work_;  // work queued, or the group closing
    std::condition_variable done_;  // a task ended
    std::deque<Queued> queue_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
    bool closing_ = false;
};

}  // namespace dorasm::link
