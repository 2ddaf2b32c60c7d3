// Whole-file reading and writing in the gzip format of the Vek libraries.
#pragma once

#include <string>
#include <string_view>

namespace vekstow {

enum class ReadOutcome { Read, NotOpened, Damaged };

// Reads a file through zlib's gzip reader: compressed content is inflated,
// a plain file is read as it stands.  `bytes` holds what could be read.
ReadOutcome readGzipFile(const std::string& path, std::string& bytes, std::string* problem = nullptr);

// One gzip stream as the kit's libraries hold it: the fixed ten-byte header
// (no name, time 0, operating system 11), deflate data at level 2, the
// CRC-32 and length trailer.
std::string gzipCompress(std::string_view content);

}  // namespace vekstow
