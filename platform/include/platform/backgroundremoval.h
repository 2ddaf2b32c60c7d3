// Removing a large file, for writers that cannot wait for it.
// The call that drops a file's last name also frees its storage (its cached
// pages and its blocks), which takes milliseconds for a file of tens of
// megabytes.  A BackgroundRemoval drops the name at once, exactly as the
// plain call would, but keeps the file itself open a little longer and lets
// it go on a thread of its own, so the freeing is done there while the
// caller goes on.  Nothing is left under any name: the file the thread
// holds has none (a network file system may show it under a hidden name of
// its own until then), and the kernel lets it go with the process whatever
// ends it.  wait() (and the destructor) return once every such file is gone.
#pragma once

#include <filesystem>
#include <thread>
#include <vector>

namespace platform {

class BackgroundRemoval {
public:
    BackgroundRemoval() = default;
    // Waits for the files handed over.
    ~BackgroundRemoval();
    BackgroundRemoval(const BackgroundRemoval&) = delete;
    BackgroundRemoval& operator=(const BackgroundRemoval&) = delete;

    // Removes the name as std::remove does (a file, a symbolic link or an
    // empty folder) before it returns; the file's storage is freed on the
    // thread.  False (with errno set) when the name cannot be removed.
    bool remove(const std::filesystem::path& path);
    // Returns once every file handed over is freed.  (All calls come from
    // the owner's thread.)
    void wait();

private:
    // Opens what `path` names (not following a last symbolic link) just to
    // keep it: -1 when there is nothing to keep.
    static int keep(const std::filesystem::path& path);
    // Lets a kept file go: on the thread once its name is gone, here when
    // the name stays (which frees nothing).
    void letGo(int kept, bool nameGone);

    std::vector<std::thread> threads_;
};

}  // namespace platform
