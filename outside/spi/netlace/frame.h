// The framing between netlace and netlaced: each message and each reply
// travels as a 32-bit little-endian length, then that many bytes (tovelink's
// remote messages, see tovelink/tovelink.h).  No frame is longer than a
// message buffer: 32768 bytes.
#pragma once

#include "platform/tcpsocket.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace netlace {

inline constexpr size_t kMostFrameBytes = 32768;
// The TCP port netlaced listens on unless told otherwise.
inline constexpr uint16_t kDefaultPort = 7259;

bool sendFrame(platform::TcpStream& stream, const void* bytes, size_t size, std::chrono::milliseconds timeout);

enum class Received { Frame, Closed, TooLong };
// Receives one frame into `bytes`; a length above kMostFrameBytes is
// refused unread (`length` tells it).
Received receiveFrame(platform::TcpStream& stream, std::vector<uint8_t>& bytes, uint32_t& length,
                      std::chrono::milliseconds timeout);

}  // namespace netlace
