// Starting a detached background program (a daemon).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The end of a detached program, seen by its starter: the program holds,
// as its descriptor 3, the only writing end of a pipe whose reading end
// this object holds.
class DetachedEnd {
public:
    DetachedEnd() = default;
    ~DetachedEnd();
    DetachedEnd(const DetachedEnd&) = delete;
    DetachedEnd& operator=(const DetachedEnd&) = delete;

    // Waits at most `timeout` for the program to end: true once it has
    // (or when nothing is watched).
    bool waitFor(std::chrono::milliseconds timeout);

private:
    friend bool spawnDetached(const std::filesystem::path&, const std::vector<std::string>&, std::string*,
                              DetachedEnd*);
    int fd_ = -1;
};

// Starts `program` with `args` in a session of its own, detached from the
// caller: standard input and output go to /dev/null and no other descriptor
// of the caller is inherited (so a lock the caller holds through a
// descriptor is never kept alive by the daemon).  The caller is not its
// parent and need not wait for it; with `end` it can see it end.  False
// (with `error`) when it could not be started.
bool spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::string* error = nullptr, DetachedEnd* end = nullptr);

}  // namespace platform
