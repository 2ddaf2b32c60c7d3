#include "frame.h"

namespace netlace {

bool sendFrame(platform::TcpStream& stream, const void* bytes, size_t size, std::chrono::milliseconds timeout) {
    const uint8_t length[4] = {static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>((size >> 8) & 0xFF),
                               static_cast<uint8_t>((size >> 16) & 0xFF), static_cast<uint8_t>((size >> 24) & 0xFF)};
    std::vector<uint8_t> frame(length, length + 4);
    frame.insert(frame.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return stream.sendAll(frame.data(), frame.size(), timeout);
}

Received receiveFrame(platform::TcpStream& stream, std::vector<uint8_t>& bytes, uint32_t& length,
                      std::chrono::milliseconds timeout) {
    uint8_t header[4];
    if (!stream.receiveAll(header, sizeof header, timeout))
        return Received::Closed;
    length = static_cast<uint32_t>(header[0] | header[1] << 8 | header[2] << 16) | static_cast<uint32_t>(header[3])
                                                                                       << 24;
    if (length > kMostFrameBytes)
        return Received::TooLong;
    bytes.resize(length);
    return length == 0 || stream.receiveAll(bytes.data(), length, timeout) ? Received::Frame : Received::Closed;
}

}  // namespace netlace
