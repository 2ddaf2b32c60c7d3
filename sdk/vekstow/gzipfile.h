// Whole-file reading and writing in the gzip format of the Vek libraries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vekstow {

enum class ReadOutcome { Read, NotOpened, Damaged, TooLarge };

// The most a library (or a module file) holds once unpacked: far more than
// any library of text modules, and a bound on what a small file that
// inflates without end (a gzip bomb) costs.
inline constexpr size_t kMaxUnpackedBytes = size_t(64) << 20;

// Reads a file through zlib's gzip reader: compressed content is inflated,
// a plain file is read as it stands.  `bytes` holds what could be read;
// reading stops with TooLarge past kMaxUnpackedBytes.
ReadOutcome readGzipFile(const std::string& path, std::string& bytes, std::string* problem = nullptr);

// One gzip stream as the kit's libraries hold it: the fixed ten-byte header
// (no name, time 0, operating system 11), deflate data at level 2, the
// CRC-32 and length trailer.
std::string gzipCompress(std::string_view content);

}  // namespace vekstow
