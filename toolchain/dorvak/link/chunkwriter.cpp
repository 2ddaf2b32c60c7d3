/*
 * Coordinates the threads that make chunks with the one thread that writes them, through one mutex
 * and condition variable. taken_ counts chunks handed out, written_ counts chunks written, and
 * made_ marks by buffer which chunks are ready. Each change of state notifies all waiters after
 * the lock is released.
 */
#include "chunkwriter.h"

namespace dorasm::link {

size_t ChunkOrder::take() {
    std::unique_lock lock(mutex_);
    // Waits until a buffer frees or every chunk is taken. For example, with held 4 and written_ 2,
    // chunks below 6 may be taken.
    changed_.wait(lock, [&] { return mayTake() || taken_ >= count_; });
    return taken_ < count_ ? taken_++ : kNone;
}

ChunkOrder::Step ChunkOrder::next(size_t& chunk) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (written_ == count_ || failure_)
            return Finished;
        // Writing the next chunk in order comes before making another, so buffers free up as early
        // as possible.
        if (made_[written_ % held_]) {
            chunk = written_;
            return Write;
        }
        if (mayTake()) {
            chunk = taken_++;
            return Make;
        }
        changed_.wait(lock);
    }
}

void ChunkOrder::made(size_t chunk) {
    {
        std::lock_guard lock(mutex_);
        made_[chunk % held_] = true;
    }
    changed_.notify_all();
}

void ChunkOrder::written() {
    {
        std::lock_guard lock(mutex_);
        made_[written_ % held_] = false;
        ++written_;
    }
    changed_.notify_all();
}

void ChunkOrder::stop() {
    {
        std::lock_guard lock(mutex_);
        // Marking every chunk as taken makes take() return kNone and stops next() from offering
        // Make.
        taken_ = count_;
    }
    changed_.notify_all();
}

void ChunkOrder::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = std::move(error);
        taken_ = count_;
    }
    changed_.notify_all();
}

void ChunkOrder::rethrowFailure() {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace dorasm::link
