// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file in the target's folder and renames it
// over the target.  On failure the target is left as it was, the temporary
// file is removed and `error` (when given) says why.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr);

// Reads a whole file as bytes.  False (with `error`) when it cannot be read.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string* error = nullptr);

// The time a file or folder was created, in seconds since 1970 UTC, without
// following a symbolic link.  File systems that keep no creation time give
// the time of the last change of the contents instead.  Empty when the entry
// cannot be examined.
std::optional<int64_t> fileCreationTime(const std::filesystem::path& entry);

}  // namespace platform
