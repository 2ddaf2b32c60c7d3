// What netlaced makes of the replies it sends: a reply cut to a frame.  What
// each name is over REMOTE, the layout of a "sequ" message and how a reply
// is read are tovelink/remotewire.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netlace {

// The longest text a near side keeps from a "cmnd" or "getv" reply.
inline constexpr size_t kMostReplyText = 255;

// The reply to send for `message`: a text reply cut to what the near side
// keeps, and never more than a frame holds (a reply that would be is
// answered with its kind's failed result word alone).
std::vector<uint8_t> fitReply(const uint8_t* message, size_t length, const uint8_t* reply, size_t replyLength);

}  // namespace netlace
