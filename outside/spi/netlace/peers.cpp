/*
 * Fits a reply to what the near side keeps: a text reply is cut to its result word, at most
 * kMostReplyText characters and a zero, and any reply over kMostFrameBytes becomes its kind's
 * failed result word alone.
 */
#include "peers.h"

#include "frame.h"

#include "tovelink/remotewire.h"

namespace netlace {

std::vector<uint8_t> fitReply(const uint8_t* message, size_t length, const uint8_t* reply, size_t replyLength) {
    std::vector<uint8_t> out(reply, reply + replyLength);
    const auto kind = tovelink::remote::replyShape(message, length).kind;
    const bool text = kind == tovelink::remote::ReplyKind::Text;
    // Result word, text, its zero.
    constexpr size_t kMostTextReply = 2 + kMostReplyText + 1;
    if (text && out.size() > kMostTextReply) {
        out.resize(kMostTextReply);
        // The cut can land inside the text, so the last byte is set to zero to keep it terminated.
        out.back() = 0;
    }
    if (out.size() > kMostFrameBytes) {
        const uint16_t failed = tovelink::remote::failedResult(kind);
        // The word goes low byte first, so 0x1234 is sent as 0x34, 0x12.
        out = {static_cast<uint8_t>(failed & 0xFF), static_cast<uint8_t>(failed >> 8)};
    }
    return out;
}

}  // namespace netlace
