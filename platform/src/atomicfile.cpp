#include "platform/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace platform {

namespace {

// A temporary file's name: the target's name behind a dot, a dot, and six
// letters and digits at random; the create passes over a name that is taken.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kSuffixLength = 6;

std::string temporaryPrefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }

std::string temporarySuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    std::string suffix(kSuffixLength, ' ');
    for (char& c : suffix)
        c = kLetters[generator() % (sizeof kLetters - 1)];
    return suffix;
}

bool isTemporaryOf(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kSuffixLength && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of(kLetters, prefix.size()) == std::string::npos;
}

std::filesystem::path folderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : ".";
}

// Removes the temporary files whose names start with `prefix` (see
// temporaryPrefix) from the open folder (a descriptor the call keeps).
void removeLeftoversIn(int folder, const std::string& prefix) {
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        // Whatever lies under such a name goes, but for a folder (unlink
        // leaves one as it is), and a link is removed, not what it names.
        if (isTemporaryOf(entry->d_name, prefix))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target)
    : target_(std::move(target)), folder_(AT_FDCWD), targetName_(target_.string()) {}

AtomicFile::AtomicFile(const Folder& folder, const std::string& name)
    : target_(folder.path() / name),
      folder_(folder.valid() ? ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0) : -1),
      folderError_(folder.valid() ? 0 : folder.error()),
      targetName_(name) {
    if (folder_ < 0 && folderError_ == 0)
        folderError_ = errno;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlinkat(folder_, temp_.c_str(), 0);
    }
    if (folder_ >= 0)
        ::close(folder_);
}

bool AtomicFile::open(std::string* error, unsigned mode) {
    const std::filesystem::path folder = folderOf(target_);
    if (folder_ != AT_FDCWD && folder_ < 0) {
        if (error)
            *error = "cannot create a file in " + folder.string() + ": " + std::strerror(folderError_);
        return false;
    }
    // The temporary file is made as a plain create would make the target
    // (0666 less the umask, which the kernel applies), or owner-only until it
    // has the mode asked for.  Reading the umask would mean setting it, for a
    // moment, for every thread of the process.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string name = temporaryPrefix(target_) + temporarySuffix();
        temp_ = folder_ == AT_FDCWD ? (folder / name).string() : name;
        fd_ = ::openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode != 0 ? 0600 : 0666);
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
        ::unlinkat(folder_, temp_.c_str(), 0);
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
    if (::renameat(folder_, temp_.c_str(), folder_, targetName_.c_str()) != 0)
        return fail("cannot replace " + target_.string(), errno);
    return true;
}

void AtomicFile::removeLeftovers(const std::filesystem::path& target) {
    const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    removeLeftoversIn(folder, temporaryPrefix(target));
    ::close(folder);
}

void AtomicFile::removeLeftovers(const Folder& folder, const std::string& name) {
    if (folder.valid())
        removeLeftoversIn(folder.descriptor(), temporaryPrefix(name));
}

}  // namespace platform
