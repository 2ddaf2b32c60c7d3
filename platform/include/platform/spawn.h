// Starting a detached background program (a daemon).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Starts `program` with `args` in a session of its own, detached from the
// caller: standard input and output go to /dev/null and no other descriptor
// of the caller is inherited (so a lock the caller holds through a
// descriptor is never kept alive by the daemon).  The caller is not its
// parent and need not wait for it.  False (with `error`) when it could not
// be started.
bool spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::string* error = nullptr);

}  // namespace platform
