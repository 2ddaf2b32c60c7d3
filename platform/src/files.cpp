#include "platform/files.h"

#include "platform/atomicfile.h"
#include "platform/process.h"

#include "filesat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

namespace platform {

namespace {
// A piece of a file read at once: large enough that a file of many
// megabytes takes few calls, small enough to stay in the processor's cache.
constexpr size_t kTextPiece = 65536;
}  // namespace

namespace {
// The bytes, whole, in place of the file's target.
bool writeWhole(AtomicFile& file, std::string_view bytes, std::string* error, unsigned mode) {
    if (!file.open(error, mode))
        return false;
    file.write(bytes);
    return file.commit(error);
}
}  // namespace

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error,
                         unsigned mode) {
    AtomicFile file(target);
    return writeWhole(file, bytes, error, mode);
}

bool writeFileAtomically(const Folder& folder, const std::string& name, std::string_view bytes, std::string* error,
                         unsigned mode) {
    AtomicFile file(folder, name);
    return writeWhole(file, bytes, error, mode);
}

bool writeInPlace(const std::filesystem::path& file, uint64_t offset, std::string_view bytes, std::string* error) {
    auto fail = [&](const std::string& what, int code) {
        if (error)
            *error = what + " " + file.string() + ": " + std::strerror(code);
        return false;
    };
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open", errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("cannot write", EINVAL);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("cannot write", code);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        return fail("cannot write", errno);
    return true;
}

namespace {

// The files createOwnFile made in this process, by device and inode.  Each
// is held open (a descriptor of its own), so that its inode cannot be freed
// and given to another file, which would then pass for one of these.
// A leaf, quiesced across fork (process.h).
std::mutex& ownFilesLock() {
    static std::mutex& lock = mutexKeptAfterFork(AfterFork::Quiesce);
    return lock;
}
// Never destroyed: another thread may make a file while the program ends.
std::set<std::pair<dev_t, ino_t>>& ownFiles() {
    static auto& files = keptForLife<std::set<std::pair<dev_t, ino_t>>>();
    return files;
}

}  // namespace

std::FILE* createOwnFile(const std::filesystem::path& file, std::string* error) {
    auto fail = [&](const std::string& why) -> std::FILE* {
        if (error)
            *error = "cannot create " + file.string() + ": " + why;
        return nullptr;
    };
    std::lock_guard<std::mutex> guard(ownFilesLock());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Only a regular file that this process made is written again; the
        // check is made on the opened file, so a name swapped meanwhile
        // cannot pass it.
        fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(errno == ELOOP ? "it is a symbolic link" : "it exists already");
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ownFiles().count({info.st_dev, info.st_ino})) {
            ::close(fd);
            return fail("it exists already");
        }
        if (::ftruncate(fd, 0) != 0) {
            const int saved = errno;
            ::close(fd);
            return fail(std::strerror(saved));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else if (fd < 0) {
        return fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    } else {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && ::fcntl(fd, F_DUPFD_CLOEXEC, 0) >= 0)
            ownFiles().insert({info.st_dev, info.st_ino});
    }
    std::FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        const int saved = errno;
        ::close(fd);
        return fail(std::strerror(saved));
    }
    return stream;
}

bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string* error) {
    const size_t unbounded = std::numeric_limits<size_t>::max();
    const BoundedText got = readBoundedText(file, bytes, unbounded, unbounded);
    if (got.outcome == TextRead::Read)
        return true;
    if (error)
        *error = (got.opened ? "cannot read " : "cannot open ") + file.string() + ": " + got.error;
    return false;
}

RegularFileRead readFailure(int code) {
    RegularFileRead result;
    result.outcome = code == ENOENT ? FileRead::Missing : FileRead::CannotRead;
    result.error = std::strerror(code);
    return result;
}

RegularFileRead readRegularFileAt(int folder, const char* name, std::string& bytes, size_t maxSize, bool followLink) {
    RegularFileRead result;
    bytes.clear();
    auto refuse = [&](FileRead outcome, std::string why) {
        result.outcome = outcome;
        result.error = std::move(why);
        bytes.clear();
        return result;
    };
    auto failed = [&](int code) {
        bytes.clear();
        return readFailure(code);
    };
    auto notAFile = [&](const struct stat& info) {
        return S_ISDIR(info.st_mode) ? refuse(FileRead::NotAFile, std::strerror(EISDIR))
                                     : refuse(FileRead::NotAFile, "not a regular file");
    };
    auto tooLarge = [&] { return refuse(FileRead::TooLarge, "larger than " + std::to_string(maxSize) + " bytes"); };
    // The kind is looked at before the open: opening a device may already do
    // something (a terminal, a tape), and opening a FIFO waits for a writer.
    struct stat info {};
    if (::fstatat(folder, name, &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
    if (!S_ISREG(info.st_mode))
        return notAFile(info);
    // Something else put in its place since cannot make the open wait, and
    // the look at the opened file sees it; a link put there is not followed
    // when none is.
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ELOOP && !followLink)
            return refuse(FileRead::NotAFile, "not a regular file");
        return failed(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0)
        return failed(errno);
    if (!S_ISREG(info.st_mode))
        return notAFile(info);
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxSize)
        return tooLarge();
    bytes.reserve(static_cast<size_t>(info.st_size));
    // Pieces no larger than the bound (and one byte, to see a file grow
    // past it): a small file read again and again costs no large buffer.
    const size_t pieceSize = maxSize < kTextPiece ? maxSize + 1 : kTextPiece;
    std::unique_ptr<char[]> piece(new char[pieceSize]);
    for (;;) {
        const ssize_t n = ::read(fd, piece.get(), pieceSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            break;
        if (static_cast<size_t>(n) > maxSize - bytes.size())
            return tooLarge();
        bytes.append(piece.get(), static_cast<size_t>(n));
    }
    return result;
}

RegularFileRead readRegularFile(const std::filesystem::path& file, std::string& bytes, size_t maxSize) {
    return readRegularFileAt(AT_FDCWD, file.c_str(), bytes, maxSize, true);
}

bool FileBuffer::read(const std::filesystem::path& file, std::string* error) {
    auto fail = [&](bool opened, int code) {
        if (error)
            *error = (opened ? "cannot read " : "cannot open ") + file.string() + ": " + std::strerror(code);
        size_ = 0;
        return false;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(false, errno);
    // Room for a regular file's size and one byte more (to see its end in
    // one read); a file of any other kind, or one that grows, is read on.
    struct stat info {};
    size_t wanted = 65536;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0)
        wanted = static_cast<size_t>(info.st_size) + 1;
    size_ = 0;
    for (;;) {
        if (size_ + 1 > room_ || (size_ == 0 && wanted > room_)) {
            const size_t room = std::max(wanted, room_ * 2);
            std::unique_ptr<char[]> more(new char[room]);  // left as it is: the file fills it
            std::copy(data_.get(), data_.get() + size_, more.get());
            data_ = std::move(more);
            room_ = room;
        }
        const ssize_t n = ::read(fd, data_.get() + size_, room_ - size_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return fail(true, code);
        }
        if (n == 0)
            break;
        size_ += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

namespace {
// The line feeds among the bytes, sixteen at a time where the processor
// compares sixteen at once (every x86-64 does), then one at a time.
size_t countLineFeeds(const char* bytes, size_t length) {
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Each lane counts down by one for a line feed (a match is all ones);
    // the lanes are added up before any of them can wrap.
    const __m128i feed = _mm_set1_epi8('\n');
    while (i + 16 <= length) {
        __m128i lanes = _mm_setzero_si128();
        for (size_t run = 0; run < 255 && i + 16 <= length; ++run, i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, feed));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < length; ++i)
        count += bytes[i] == '\n' ? 1 : 0;
    return count;
}
}  // namespace

BoundedTextReader::~BoundedTextReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool BoundedTextReader::open(const std::filesystem::path& file) {
    result_ = BoundedText();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        result_.outcome = errno == ENOENT ? TextRead::Missing : TextRead::CannotRead;
        result_.error = std::strerror(errno);
        return false;
    }
    result_.opened = true;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected_ = std::min(static_cast<size_t>(info.st_size), maxSize_);
    buffer_.reset(new char[kTextPiece]);
    return true;
}

bool BoundedTextReader::next(std::string_view& piece) {
    if (fd_ < 0)
        return false;
    auto stop = [this](TextRead outcome) {
        result_.outcome = outcome;
        ::close(fd_);
        fd_ = -1;
        return false;
    };
    ssize_t n = 0;
    do
        n = ::read(fd_, buffer_.get(), kTextPiece);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        result_.error = std::strerror(errno);
        return stop(TextRead::CannotRead);
    }
    if (n == 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Line lengths, a line feed at a time (skipped when unbounded).  When
    // even the line so far and the whole piece stay within the bound, the
    // piece's lines are only counted and its last line measured.
    const char* const begin = buffer_.get();
    const size_t length = static_cast<size_t>(n);
    const bool bounded = maxLine_ != std::numeric_limits<size_t>::max();
    const bool withinBound = length <= maxLine_ - lineLength_;  // lineLength_ never passes maxLine_
    if (bounded && withinBound) {
        lines_ += countLineFeeds(begin, length);
        const char* last = static_cast<const char*>(::memrchr(begin, '\n', length));
        lineLength_ = last ? static_cast<size_t>(begin + length - (last + 1)) : lineLength_ + length;
    }
    for (const char *at = begin, *end = begin + length; bounded && !withinBound && at < end;) {
        const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        lineLength_ += static_cast<size_t>((feed ? feed : end) - at);
        if (lineLength_ > maxLine_) {
            result_.line = lines_;
            return stop(TextRead::LineTooLong);
        }
        if (!feed)
            break;
        lineLength_ = 0;
        ++lines_;
        at = feed + 1;
    }
    if (total_ + length > maxSize_)
        return stop(TextRead::TooLarge);
    total_ += length;
    piece = std::string_view(begin, length);
    return true;
}

BoundedText readBoundedText(const std::filesystem::path& file, std::string& bytes, size_t maxLine, size_t maxSize) {
    BoundedTextReader reader(maxLine, maxSize);
    if (!reader.open(file))
        return reader.result();
    bytes.clear();
    // One allocation for a regular file, instead of growing step by step.
    bytes.reserve(reader.expectedSize());
    for (std::string_view piece; reader.next(piece);)
        bytes.append(piece);
    if (reader.result().outcome != TextRead::Read)
        bytes.clear();
    return reader.result();
}

bool examineEntry(const std::filesystem::path& entry, EntryInfo& info, int* error) {
    struct statx data {};
    if (statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_TYPE | STATX_SIZE,
              &data) != 0) {
        if (error)
            *error = errno;
        return false;
    }
    info.folder = S_ISDIR(data.stx_mode);
    info.size = data.stx_size;
    info.created = static_cast<int64_t>((data.stx_mask & STATX_BTIME) ? data.stx_btime.tv_sec : data.stx_mtime.tv_sec);
    return true;
}

}  // namespace platform
