// A whole file written piece by piece, for writers whose output is too large
// to hold in memory at once: the pieces go to a temporary file beside the
// target, which replaces the target only when commit() succeeds.  A file that
// is never committed leaves the target as it was.
#pragma once

#include "platform/folder.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    // A target in an open folder: the temporary file, the rename and its
    // clean-up all happen in that folder, whatever its name is given to
    // meanwhile.  An invalid folder fails the open.
    AtomicFile(const Folder& folder, const std::string& name);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; false (with `error`) when it cannot.  A
    // `mode` other than 0 (0600 for a secret) is the new file's mode from its
    // creation on; 0 gives what a plain create would.
    bool open(std::string* error = nullptr, unsigned mode = 0);
    // Appends bytes; false once anything has failed.
    bool write(std::string_view bytes);
    // Starts writing the bytes so far out to the disk and returns without
    // waiting.  A file renamed over an existing one is otherwise written out
    // by the rename itself (ext4 does so to keep the replacement safe across
    // a crash), which takes milliseconds for a large file; started piece by
    // piece while the rest is being formed, that work is done by commit().
    // Only a hint: it changes nothing that is written and never fails.
    void startWriteOut();
    // Closes the temporary file and renames it over the target.
    bool commit(std::string* error = nullptr);

    // Removes the temporary files that writes of the target left behind
    // when their program died before its commit.  Only for a caller that
    // knows no write of the target is under way (every writer holds a lock
    // that the caller holds now): the temporary file of a write under way
    // looks the same.
    static void removeLeftovers(const std::filesystem::path& target);
    static void removeLeftovers(const Folder& folder, const std::string& name);

private:
    std::filesystem::path target_;  // as the messages name it
    // The folder the names below are taken in: an open folder of the
    // object's own, or the current folder (AT_FDCWD) with names that are
    // paths.
    int folder_;
    int folderError_ = 0;  // why the open folder given was not open
    std::string targetName_;
    std::string temp_;
    int fd_ = -1;
    int errno_ = 0;  // the first failure, kept for the message
    std::string failure_;
};

}  // namespace platform
