#include "platform/folder.h"

#include "filesat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

// Times a folder is made again when something removes it between its making
// and its open (a clean-up of the runtime folder at work).
constexpr int kMostFolderMakings = 100;

}  // namespace

Folder::Folder(const std::filesystem::path& folder, bool make) : path_(folder.empty() ? "." : folder) {
    for (int attempt = 0; attempt < kMostFolderMakings; ++attempt) {
        if (make) {
            std::error_code ignored;
            std::filesystem::create_directories(path_, ignored);
        }
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0) {
            error_ = 0;
            return;
        }
        error_ = errno;
        // The open says only that a link is no folder: say what it is.
        struct stat info {};
        if (error_ == ENOTDIR && ::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            error_ = ELOOP;
        if (!make || error_ != ENOENT)
            return;
    }
}

Folder::~Folder() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Folder::remove(const std::string& name) const { return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), 0) == 0; }

RegularFileRead readRegularFile(const Folder& folder, const std::string& name, std::string& bytes, size_t maxSize) {
    if (!folder.valid()) {
        bytes.clear();
        return readFailure(folder.error());
    }
    return readRegularFileAt(folder.descriptor(), name.c_str(), bytes, maxSize, false);
}

}  // namespace platform
