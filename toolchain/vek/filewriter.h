// The threaded writer of the assembler's table files: a table's bytes are
// handed over in pieces while the next lines are being formed, and the file
// replaces its target only when whole.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomicfile.h"

namespace vek {

// The rooms of written pieces, kept for the next pieces of any table of the
// run: a fresh room costs a page fault for every page it touches, a reused
// one nothing.  Shared by the assembling thread and every table's writer.
class PieceStore {
public:
    // A spare room (at the size it had), or an empty string.
    std::string take();
    void give(std::string room);

private:
    std::mutex mutex_;
    std::vector<std::string> spare_;
};

// A table's file is written by a thread of its own: the bytes go to the file,
// and the file is put in place (replacing a large file takes milliseconds on
// ext4, which frees the old file's blocks and writes the new one's out),
// while the next lines are being formed.  Nothing is reported from that
// thread; a failure is kept for the one who waits.
class FileWriter {
public:
    FileWriter(const std::string& fileName, PieceStore& store) : file_(fileName), store_(store) {}
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates the temporary file and starts the thread; false (with the
    // reason) when the file could not be created.
    bool open(std::string* error);
    // Queues the first `length` bytes of a piece; waits while a few pieces
    // are still unwritten, so that memory stays bounded.  Returns a spare
    // room from the store (see PieceStore::take), to be overwritten: its
    // bytes are never cleared again.
    std::string hand(std::string piece, size_t length);
    // No more pieces: the file is put in place once they are written.
    void close();
    // Waits for the file to be in place; false (with the reason) when it
    // could not be written.
    bool wait(std::string* error);

private:
    static constexpr size_t kMaximumQueued = 4;
    static constexpr size_t kWriteOutBytes = size_t(1) << 18;
    void run();

    platform::AtomicFile file_;
    PieceStore& store_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Piece {
        std::string bytes;
        size_t length;
    };
    std::deque<Piece> pieces_;
    bool closing_ = false;
    bool abandoned_ = false;
    bool ok_ = false;
    std::string error_;
};

// The files handed over may still be being written when their writers
// return: each is put in place by its own thread (a rename over a large
// file of the same name takes milliseconds on ext4, which writes the new
// one out first), so the next table is formed meanwhile.  Their messages
// keep their places: anything written to standard error first waits for
// them, and their failures are reported in the order they were handed over.
class PendingReplacement {
public:
    // Failures are reported to `report`, which outlives this.
    explicit PendingReplacement(std::ostream& report) : report_(report) {}
    ~PendingReplacement() { settle(); }
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;

    // Lets this file be put in place, beside any still pending.
    void start(std::unique_ptr<FileWriter> writer, std::string fileName);
    // Waits for the pending files and reports their failures.
    void settle();
    // Settles; false when any file since the last call failed.
    bool finish();

    // The rooms of the run's table pieces.
    PieceStore pieces;

private:
    struct Pending {
        std::unique_ptr<FileWriter> writer;
        std::string fileName;
    };
    std::vector<Pending> pending_;
    bool failed_ = false;
    std::ostream& report_;
};

}  // namespace vek
