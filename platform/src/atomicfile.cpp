#include "platform/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace platform {

namespace {

// Six letters and digits at random, for a temporary file's name; the create
// passes over a name that is taken.
std::string temporarySuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = kLetters[generator() % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool AtomicFile::open(std::string* error, unsigned mode) {
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    // The temporary file is made as a plain create would make the target
    // (0666 less the umask, which the kernel applies), or owner-only until it
    // has the mode asked for.  Reading the umask would mean setting it, for a
    // moment, for every thread of the process.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = (folder / ("." + target_.filename().string() + "." + temporarySuffix())).string();
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode != 0 ? 0600 : 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        if (error)
            *error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (mode != 0)
        fchmod(fd_, static_cast<mode_t>(mode));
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
