// What the two ends read from and make of tovelink's remote messages: the
// set-variable items of a "sequ" message (netlaced keeps the adapter
// settings each peer chose for itself; netlace gives a new connection the
// settings the far side kept for the old one), and replies cut to a frame.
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

// The adapter settings that decide which chip a peer's accesses reach and
// how (SPIMUL, SPICLOCK, ...): each peer keeps its own, and the transport is
// given them before each of its operations, in this order.
inline constexpr const char* kPeerOwnVariables[] = {"SPIMUL",         "SPISHIFTPERIOD",  "SPICLOCK",    "SPICMDBITS",
                                                    "SPICMDREADBITS", "SPICMDWRITEBITS", "SPIMAXCLOCK", "TANGLEMODE"};
bool peerOwnVariable(const std::string& name);

// The settings the far side keeps for one connection and drops with it:
// the adapter settings above and tovelink's own variables (test flags,
// trace switches, shift-period mode), but for those it refuses.  A
// program's new connection must be given them again.
bool connectionVariable(const std::string& name);

// A "sequ" message that sets these variables, in order.
std::vector<uint8_t> setVariablesMessage(const std::vector<SetVariable>& variables);

// Settings that would change the chip of every peer at once, and the name of
// the lock that keeps them apart: SIMCHIP gives the transport another chip,
// SPIPORT another adapter (pinlace names its lock after the adapter, so a
// peer on another adapter would be kept apart from nobody, and a far lock
// taken on one adapter would go when another peer's operation names the
// other).  No peer sets them: netlaced serves the adapter of its own
// --options, one netlaced an adapter.
bool sharedChipVariable(const std::string& name);

// Settings a far side refuses from any peer, failing the whole message: the
// trace file (a peer never names files on the far host; tovelink's far side
// refuses it) and the shared chip settings above (netlaced refuses them).
bool refusedByFarSide(const std::string& name);

// The longest text a near side keeps from a "cmnd" or "getv" reply.
inline constexpr size_t kMostReplyText = 255;

// The reply to send for `message`: a text reply cut to what the near side
// keeps, and never more than a frame holds (a reply that would be is
// answered with result 1 alone).
std::vector<uint8_t> fitReply(const uint8_t* message, size_t length, const uint8_t* reply, size_t replyLength);

}  // namespace netlace
