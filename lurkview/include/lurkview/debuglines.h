// The chip's debug text, gathered into lines per stream.
//
// Debug text (channel 11, key -1) and the VM's character messages (one key
// per character stream) arrive a few bytes at a time.  Each stream has a
// buffer of its own; a line is shown once a line feed or a zero byte ends
// it, and text after the last line end waits for the next bytes of the same
// stream.  Bytes are made visible as they are added: a backslash doubles,
// printable ASCII stays, any other byte (carriage returns too) becomes
// "\0x" and two lower-case hexadecimal digits.  A stream that never ends
// its line is shown in lines of kLongestLine characters, so that a chip
// sending endless text keeps no more than that waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace lurkview {

class DebugLines {
public:
    static constexpr int32_t kDebugKey = -1;
    // The most shown text a line gathers before it is shown without its end.
    static constexpr size_t kLongestLine = 65536;

    // Adds the bytes of one stream; each line they end is appended to
    // `finished` with its line end "\r\n".
    void add(int32_t key, const uint8_t* bytes, size_t count, std::vector<std::string>& finished);
    // The text waiting for its line end on a stream.
    std::string pending(int32_t key) const;

private:
    std::unordered_map<int32_t, std::string> buffers_;
};

}  // namespace lurkview
