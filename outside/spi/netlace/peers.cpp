#include "peers.h"

#include "frame.h"

#include <cstring>

namespace netlace {

std::vector<uint8_t> fitReply(const uint8_t* message, size_t length, const uint8_t* reply, size_t replyLength) {
    std::vector<uint8_t> out(reply, reply + replyLength);
    const bool text = length >= 4 && (std::memcmp(message, "cmnd", 4) == 0 || std::memcmp(message, "getv", 4) == 0);
    // Result word, text, its zero.
    constexpr size_t kMostTextReply = 2 + kMostReplyText + 1;
    if (text && out.size() > kMostTextReply) {
        out.resize(kMostTextReply);
        out.back() = 0;
    }
    if (out.size() > kMostFrameBytes)
        out = {1, 0};
    return out;
}

}  // namespace netlace
