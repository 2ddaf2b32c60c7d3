#include "platform/errorcapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<ErrorCapture> ErrorCapture::start(std::string* error) {
    const auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return nullptr;
    };
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail("pipe");
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    FILE* original = saved >= 0 ? ::fdopen(saved, "w") : nullptr;
    std::fflush(stderr);
    if (!original || ::dup2(ends[1], 2) < 0) {
        const int code = errno;
        if (original)
            std::fclose(original);
        else if (saved >= 0)
            ::close(saved);
        ::close(ends[0]);
        ::close(ends[1]);
        errno = code;
        return fail(original ? "dup2" : "standard error");
    }
    ::close(ends[1]);
    // Taken without waiting: the reader asks only when told there is output,
    // and drains the rest at the end.
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<ErrorCapture>(new ErrorCapture(ends[0], original));
}

ErrorCapture::~ErrorCapture() {
    giveBack();
    std::fclose(original_);
    ::close(read_);
}

void ErrorCapture::giveBack() {
    if (givenBack_)
        return;
    givenBack_ = true;
    std::fflush(stderr);
    ::dup2(::fileno(original_), 2);
}

namespace {

// A writer that never ends its line still has it taken in pieces this long.
constexpr size_t kLongestLine = 4096;
// What one call takes at most while writers go on, so that it returns.
constexpr int kMostReads = 16;

}  // namespace

std::vector<std::string> ErrorCapture::take(bool all) {
    char buffer[4096];
    for (int reads = 0; all || reads < kMostReads; ++reads) {
        const ssize_t n = ::read(read_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // nothing waiting, or the end
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = pending_.find('\n', start);
        if (end == std::string::npos && pending_.size() - start < kLongestLine)
            break;
        const size_t length = std::min(end == std::string::npos ? kLongestLine : end - start, kLongestLine);
        lines.push_back(pending_.substr(start, length));
        start += length + (end == start + length ? 1 : 0);
    }
    pending_.erase(0, start);
    if (all && !pending_.empty()) {
        lines.push_back(pending_);
        pending_.clear();
    }
    return lines;
}

}  // namespace platform
