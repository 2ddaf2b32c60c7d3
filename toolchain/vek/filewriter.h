// The threaded writer of the assembler's table files: a table's bytes are
// handed over in pieces while the next lines are being formed, and the file
// replaces its target only when whole.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomicfile.h"

namespace vek {

// A table's file is written by a thread of its own: the bytes go to the file,
// and the file is put in place (replacing a large file takes milliseconds on
// ext4, which frees the old file's blocks and writes the new one's out),
// while the next lines are being formed.  Nothing is reported from that
// thread; a failure is kept for the one who waits.
class FileWriter {
public:
    explicit FileWriter(const std::string& fileName) : file_(fileName) {}
    ~FileWriter() {
        if (worker_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                abandoned_ = true;
                closing_ = true;
            }
            changed_.notify_all();
            worker_.join();
        }
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool open(std::string* error) {
        if (!file_.open(error))
            return false;
        worker_ = std::thread([this] { run(); });
        return true;
    }

    // Queues a piece; waits while a few pieces are still unwritten, so that
    // memory stays bounded.  Returns a written piece (or an empty string) for
    // its room, to be overwritten.
    std::string hand(std::string piece) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pieces_.size() < kMaximumQueued; });
        pieces_.push_back(std::move(piece));
        std::string next;
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
        return next;
    }

    // No more pieces: the file is put in place once they are written.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the file to be in place; false (with the reason) when it
    // could not be written.
    bool wait(std::string* error) {
        worker_.join();
        *error = error_;
        return ok_;
    }

private:
    static constexpr size_t kMaximumQueued = 4;

    void run() {
        for (;;) {
            std::string piece;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !pieces_.empty() || closing_; });
                if (abandoned_)
                    return;  // the destructor of the AtomicFile removes the temporary file
                if (pieces_.empty())
                    break;
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            changed_.notify_all();
            file_.write(piece);
            // Kept at its size: the next writer overwrites it rather than
            // having it filled with zeros again.
            std::lock_guard<std::mutex> lock(mutex_);
            spare_.push_back(std::move(piece));
        }
        ok_ = file_.commit(&error_);
    }

    platform::AtomicFile file_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    std::vector<std::string> spare_;  // written pieces, kept for their room
    bool closing_ = false;
    bool abandoned_ = false;
    bool ok_ = false;
    std::string error_;
};

// The last file handed over may still be being written when its writer
// returns.  Its message keeps its place: anything written to standard error,
// and the next file's hand-over, first wait for it.
class PendingReplacement {
public:
    void start(std::unique_ptr<FileWriter> writer, std::string fileName) {
        settle();
        fileName_ = std::move(fileName);
        writer_ = std::move(writer);
        writer_->close();
    }

    // Waits for the pending file and reports its failure.
    void settle() {
        if (!writer_)
            return;
        std::string error;
        const bool ok = writer_->wait(&error);
        writer_.reset();
        if (ok)
            return;
        failed_ = true;
        const std::string text = "Unable to write " + fileName_ + ": " + error + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    // Settles; false when any file since the last call failed.
    bool finish() {
        settle();
        const bool ok = !failed_;
        failed_ = false;
        return ok;
    }

    ~PendingReplacement() { settle(); }
    PendingReplacement() = default;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;

private:
    std::unique_ptr<FileWriter> writer_;
    std::string fileName_;
    bool failed_ = false;
};

}  // namespace vek
