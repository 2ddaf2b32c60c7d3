#include "taskgroup.h"

#include <system_error>
#include <utility>

namespace dorasm::link {

TaskGroup::TaskGroup(unsigned helpers) : helpers_(helpers) {}

TaskGroup::~TaskGroup() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void TaskGroup::post(Tasks& owner, std::shared_ptr<Tasks::Entry> entry) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({&owner, std::move(entry)});
        // A thread more only when none is waiting for work, up to the bound.
        if (idle_ == 0 && threads_.size() < helpers_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // (the threads there are, and the waiting step, take the work)
            }
        }
    }
    work_.notify_one();
}

void TaskGroup::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty())
            return;  // closing
        Queued q = std::move(queue_.front());
        queue_.pop_front();
        // A task its step ran itself is gone with the step.
        if (q.entry->taken)
            continue;
        q.entry->taken = true;
        ++q.owner->running_;
        lock.unlock();
        q.owner->runEntry(q.entry);
        lock.lock();
    }
}

void TaskGroup::Tasks::run(std::function<void()> task) {
    auto entry = std::make_shared<Entry>();
    entry->task = std::move(task);
    entries_.push_back(entry);
    group_.post(*this, std::move(entry));
}

void TaskGroup::Tasks::runEntry(const std::shared_ptr<Entry>& entry) {
    std::exception_ptr failed;
    try {
        entry->task();
    } catch (...) {
        failed = std::current_exception();
    }
    // Told under the lock: once it is let go, the waiting step may end and
    // take this object with it.
    std::lock_guard lock(group_.mutex_);
    if (failed && !failure_)
        failure_ = failed;
    --running_;
    group_.done_.notify_all();
}

void TaskGroup::Tasks::finish() {
    for (const std::shared_ptr<Entry>& entry : entries_) {
        {
            std::lock_guard lock(group_.mutex_);
            if (entry->taken)
                continue;
            entry->taken = true;
            ++running_;
        }
        runEntry(entry);
    }
    entries_.clear();
    std::unique_lock lock(group_.mutex_);
    group_.done_.wait(lock, [&] { return running_ == 0; });
}

void TaskGroup::Tasks::wait() {
    finish();
    std::exception_ptr failed;
    {
        std::lock_guard lock(group_.mutex_);
        failed = std::exchange(failure_, nullptr);
    }
    if (failed)
        std::rethrow_exception(failed);
}

}  // namespace dorasm::link
