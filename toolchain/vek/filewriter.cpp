#include "filewriter.h"

#include <cstdio>

namespace vek {

std::string PieceStore::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty())
        return {};
    std::string room = std::move(spare_.back());
    spare_.pop_back();
    return room;
}

void PieceStore::give(std::string room) {
    if (room.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(room));
}

FileWriter::~FileWriter() {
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

bool FileWriter::open(std::string* error) {
    if (!file_.open(error))
        return false;
    worker_ = std::thread([this] { run(); });
    return true;
}

std::string FileWriter::hand(std::string piece, size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pieces_.size() < kMaximumQueued; });
    pieces_.push_back(Piece{std::move(piece), length});
    lock.unlock();
    changed_.notify_all();
    return store_.take();
}

void FileWriter::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
}

bool FileWriter::wait(std::string* error) {
    worker_.join();
    *error = error_;
    return ok_;
}

void FileWriter::run() {
    size_t unwritten = 0;  // bytes written since the last write-out began
    for (;;) {
        Piece piece;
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
        file_.write(std::string_view(piece.bytes.data(), piece.length));
        // Written out to the disk meanwhile rather than all at once when
        // the file is put in place (see AtomicFile::startWriteOut); every
        // few pieces, since each start costs a call of its own.
        unwritten += piece.length;
        if (unwritten >= kWriteOutBytes) {
            file_.startWriteOut();
            unwritten = 0;
        }
        // Kept at its size: the next piece overwrites it rather than having
        // it filled with zeros again.
        store_.give(std::move(piece.bytes));
    }
    ok_ = file_.commit(&error_);
}

void PendingReplacement::start(std::unique_ptr<FileWriter> writer, std::string fileName) {
    writer->close();
    pending_.push_back(Pending{std::move(writer), std::move(fileName)});
}

void PendingReplacement::settle() {
    for (Pending& file : pending_) {
        std::string error;
        if (file.writer->wait(&error))
            continue;
        failed_ = true;
        const std::string text = "Unable to write " + file.fileName + ": " + error + "\n";
        report_.write(text.data(), std::streamsize(text.size()));
    }
    pending_.clear();
}

bool PendingReplacement::finish() {
    settle();
    const bool ok = !failed_;
    failed_ = false;
    return ok;
}

}  // namespace vek
