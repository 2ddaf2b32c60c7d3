#include "chunkwriter.h"

namespace dorasm::link {

size_t ChunkOrder::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return mayTake() || taken_ >= count_; });
    return taken_ < count_ ? taken_++ : kNone;
}

ChunkOrder::Step ChunkOrder::next(size_t& chunk) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (written_ == count_)
            return Finished;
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
        taken_ = count_;
    }
    changed_.notify_all();
}

}  // namespace dorasm::link
