// What the two ends read from and make of tovelink's remote messages: the
// set-variable items of a "sequ" message (netlaced keeps the adapter
// settings each peer chose for itself; netlace gives a new connection the
// settings the far side kept for the old one), and replies cut to a frame.
// What each name is over REMOTE, and how a reply is read, is
// tovelink/remotewire.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netlace {

struct SetVariable {
    std::string name;  // as the peer spelled it
    std::string value;  // an item without a value travels as an empty text
};

// The set-variable items of a "sequ" message, in order; none for other
// messages, and none when the message is malformed (the far side's tovelink
// refuses it whole).
std::vector<SetVariable> setVariables(const uint8_t* message, size_t length);

// A "sequ" message that sets these variables, in order.
std::vector<uint8_t> setVariablesMessage(const std::vector<SetVariable>& variables);

// The longest text a near side keeps from a "cmnd" or "getv" reply.
inline constexpr size_t kMostReplyText = 255;

// The reply to send for `message`: a text reply cut to what the near side
// keeps, and never more than a frame holds (a reply that would be is
// answered with result 1 alone).
std::vector<uint8_t> fitReply(const uint8_t* message, size_t length, const uint8_t* reply, size_t replyLength);

}  // namespace netlace
