// The framing between netlace and netlaced: each message and each reply
// travels as a 32-bit little-endian length, then that many bytes (tovelink's
// remote messages, see tovelink/tovelink.h).  No frame is longer than a
// message buffer: 32768 bytes.
//
// Beside the replies, a far side sends two kinds of frame to a near side
// that asked for them, told apart by a length word no reply has:
// - a sign of life (kAlive, the length word alone): the far side is still at
//   the message, waiting for its transport's lock or performing it; they go
//   as often as signsOfLifeEvery says while it is (four a second at least),
//   so that a near side tells a far host that waits, for its chip or its
//   lock, from one that went silent, within a second;
// - the far side's failure (kFailure plus the length of what follows: the
//   32-bit error code, the 16-bit chip address, then the text), just before
//   the reply to a message that ran and failed, with what the far side's
//   tovelink said of it.
// A near side asks for them on each new connection, before any message,
// with its greeting: an "unlk" message followed by kGreeting and the time it
// waits for a sign of life (32-bit, in milliseconds).  A far side of this
// build answers with the result word 0 and kGreeting; one of an older build
// takes it for an unlock, which a new connection (holding nothing) answers
// with the result word 0 alone, and never sends either kind.  A near side of
// an older build never greets, and gets neither.
#pragma once

#include "platform/tcpsocket.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netlace {

inline constexpr size_t kMostFrameBytes = 32768;
// The TCP port netlaced listens on unless told otherwise.
inline constexpr uint16_t kDefaultPort = 7259;

inline constexpr uint32_t kAlive = 0xFFFFFFFFu;
inline constexpr uint32_t kFailure = 0x80000000u;
inline constexpr uint8_t kGreeting[] = {'w', 'h', 'y', '1'};
// The far side's failure text is tovelink's error text: at most this long.
inline constexpr size_t kMostFailureText = 1023;

bool sendFrame(platform::TcpStream& stream, const void* bytes, size_t size, std::chrono::milliseconds timeout);

enum class Received { Frame, Closed, TooLong, Alive, Failure };
// Receives one frame into `bytes`; a length above kMostFrameBytes is
// refused unread (`length` tells it).  With `fromFarSide` (a near side that
// greeted) a sign of life and a failure are frames of their own, the
// failure's bytes in `bytes`; otherwise their length words are too long.
Received receiveFrame(platform::TcpStream& stream, std::vector<uint8_t>& bytes, uint32_t& length,
                      std::chrono::milliseconds timeout, bool fromFarSide = false);

// The near side's greeting, and the wait for a sign of life it names (none
// when the message is no greeting).
std::vector<uint8_t> greeting(std::chrono::milliseconds silence);
std::optional<std::chrono::milliseconds> greetingOf(const uint8_t* message, size_t length);
// A far side's answer to it, and whether a reply is that answer.
std::vector<uint8_t> greetingAnswer();
bool greetedBack(const std::vector<uint8_t>& reply);

// What the far side's tovelink said of a message that failed.
struct FarFailure {
    int code = 0;
    uint16_t address = 0;
    std::string text;
};
bool sendAlive(platform::TcpStream& stream, std::chrono::milliseconds timeout);
// How often a far side sends its signs of life to a near side that waits
// `silence` for one: four in that time, four a second at least.
std::chrono::milliseconds signsOfLifeEvery(std::chrono::milliseconds silence);
bool sendFailure(platform::TcpStream& stream, const FarFailure& failure, std::chrono::milliseconds timeout);
// The failure a failure frame's bytes hold; none when they cannot be read.
std::optional<FarFailure> readFailure(const std::vector<uint8_t>& bytes);

}  // namespace netlace
