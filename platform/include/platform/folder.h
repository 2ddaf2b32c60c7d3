// A folder opened where it lies, for files that are made, replaced, removed
// and looked at only inside it.
//
// The folders that programs keep in the runtime folder (the locks, the
// record of an adapter's multiplexer position) hold files that every program
// of the user trusts, and their writers replace files there and remove what
// is named like their temporaries.  A symbolic link in such a folder's own
// place would carry all of that to wherever it points, so it is not
// followed: the folder does not open.  Everything done through the open
// folder stays in the folder that was opened, even when its name is given
// to something else meanwhile.
#pragma once

#include "platform/files.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class Folder {
public:
    // Opens the folder; with `make`, the folder (and the folders above it)
    // is made first when missing.  The folders above it are taken as they
    // are.
    Folder(const std::filesystem::path& folder, bool make);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Why it did not open, as errno's value: ELOOP for a symbolic link in
    // its place, ENOTDIR for anything else that is not a folder, ENOENT when
    // it is not there.
    int error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    // The open folder, for the platform's functions that work inside it.
    int descriptor() const { return fd_; }

    // Removes the entry of that name, unless it is a folder; a link is
    // removed, not what it names.  False when nothing was removed.
    bool remove(const std::string& name) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    int error_ = 0;
};

// Reads a regular file of the folder as readRegularFile reads one by its
// path, but for a symbolic link at the name: it is not followed (what it
// names may lie anywhere) and counts as no regular file (NotAFile).
RegularFileRead readRegularFile(const Folder& folder, const std::string& name, std::string& bytes, size_t maxSize);

// Writes the bytes as writeFileAtomically writes them by a path, to the file
// of that name in the folder: its temporary file, the rename and the
// clean-up after a failure all happen in the folder that was opened.
bool writeFileAtomically(const Folder& folder, const std::string& name, std::string_view bytes,
                         std::string* error = nullptr, unsigned mode = 0);

}  // namespace platform
