// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file in the target's folder and renames it
// over the target.  On failure the target is left as it was, the temporary
// file is removed and `error` (when given) says why.  A `mode` other than 0
// (0600 for a secret) is the new file's mode from its creation on; 0 gives
// what a plain create would.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr, unsigned mode = 0);

// Reads a whole file as bytes.  False (with `error`) when it cannot be read.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string* error = nullptr);

}  // namespace platform
