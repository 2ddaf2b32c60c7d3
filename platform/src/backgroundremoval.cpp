#include "platform/backgroundremoval.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace platform {

BackgroundRemoval::~BackgroundRemoval() { wait(); }

int BackgroundRemoval::keep(const std::filesystem::path& path) {
    // A path-only descriptor needs no right to read the file, and holds it
    // as well as any other: the kernel frees an unnamed file when the last
    // descriptor on it is closed, on the thread that closes it.
    return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void BackgroundRemoval::letGo(int kept, bool nameGone) {
    if (kept < 0)
        return;
    if (nameGone) {
        try {
            threads_.emplace_back([kept] { ::close(kept); });
            return;
        } catch (const std::exception&) {
            // No thread to be had: freed here, as a plain removal would.
        }
    }
    ::close(kept);
}

bool BackgroundRemoval::remove(const std::filesystem::path& path) {
    const int kept = keep(path);
    const bool removed = std::remove(path.c_str()) == 0;
    const int error = errno;
    letGo(kept, removed);
    errno = error;
    return removed;
}

void BackgroundRemoval::wait() {
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

}  // namespace platform
