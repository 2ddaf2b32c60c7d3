#include "platform/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool AtomicFile::open(std::string* error) {
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    temp_ = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) {
        if (error)
            *error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes 0600 files; give the new file what a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

bool AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0 || errno_)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errno_ = errno;
            failure_ = "cannot write " + target_.string();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void AtomicFile::startWriteOut() {
    if (fd_ >= 0 && !errno_)
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool AtomicFile::commit(std::string* error) {
    auto fail = [&](const std::string& what, int code) {
        if (error)
            *error = what + ": " + std::strerror(code);
        ::unlink(temp_.c_str());
        return false;
    };
    if (fd_ < 0) {
        if (error)
            *error = "cannot write " + target_.string() + ": not open";
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (errno_) {
        ::close(fd);
        return fail(failure_, errno_);
    }
    if (::close(fd) != 0)
        return fail("cannot write " + target_.string(), errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail("cannot replace " + target_.string(), errno);
    return true;
}

}  // namespace platform
