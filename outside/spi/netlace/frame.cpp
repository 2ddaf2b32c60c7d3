/*
 * Builds and reads the frames of the netlace TCP link, each a 32-bit little-endian length word
 * followed by that many bytes. Senders put the word and the body in one buffer and send it whole.
 * receiveFrame reads the word first and, only for frames from a far side, tells a sign of life or
 * a failure frame (top bit set) from an ordinary frame. The greeting helpers build and check the
 * "unlk" greeting and its answer, and failures are packed as code, address, then text.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

namespace netlace {

namespace {

// Least significant byte first: 0x01020304 goes out as 04 03 02 01.
void put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

// bytes[3] is widened before its shift by 24, so a top byte of 0x80 or more never lands in int's
// sign bit.
uint32_t get32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | static_cast<uint32_t>(bytes[3]) << 24;
}

bool sendLengthWord(platform::TcpStream& stream, uint32_t word, const std::vector<uint8_t>& bytes,
                    std::chrono::milliseconds timeout) {
    // Word and body share one buffer so that a single sendAll carries the whole frame.
    std::vector<uint8_t> frame;
    frame.reserve(4 + bytes.size());
    put32(frame, word);
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return stream.sendAll(frame.data(), frame.size(), timeout);
}

// "unlk", then the greeting's mark.
constexpr size_t kGreetingBytes = 4 + sizeof kGreeting;

}  // namespace

bool sendFrame(platform::TcpStream& stream, const void* bytes, size_t size, std::chrono::milliseconds timeout) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    return sendLengthWord(stream, static_cast<uint32_t>(size), std::vector<uint8_t>(begin, begin + size), timeout);
}

Received receiveFrame(platform::TcpStream& stream, std::vector<uint8_t>& bytes, uint32_t& length,
                      std::chrono::milliseconds timeout, bool fromFarSide) {
    uint8_t header[4];
    if (!stream.receiveAll(header, sizeof header, timeout))
        return Received::Closed;
    length = get32(header);
    Received kind = Received::Frame;
    // kAlive is tested before kFailure because 0xFFFFFFFF also has the failure bit set.
    if (fromFarSide && length == kAlive)
        return Received::Alive;
    // A failure word is taken only when its remaining length is at most 6 + kMostFailureText
    // (1029). For example, 0x80000010 is a 16-byte failure, while a larger word with the top bit
    // set falls through to TooLong and is left unread.
    if (fromFarSide && (length & kFailure) && (length & ~kFailure) <= 6 + kMostFailureText) {
        length &= ~kFailure;
        kind = Received::Failure;
    } else if (length > kMostFrameBytes) {
        return Received::TooLong;
    }
    bytes.resize(length);
    // An empty frame needs no read and returns its kind at once.
    return length == 0 || stream.receiveAll(bytes.data(), length, timeout) ? kind : Received::Closed;
}

std::vector<uint8_t> greeting(std::chrono::milliseconds silence) {
    std::vector<uint8_t> message{'u', 'n', 'l', 'k'};
    message.insert(message.end(), std::begin(kGreeting), std::end(kGreeting));
    // A negative silence becomes 0, and one past INT32_MAX milliseconds is capped so it fits the
    // 32-bit field.
    put32(message, static_cast<uint32_t>(std::clamp<long long>(silence.count(), 0, INT32_MAX)));
    return message;
}

std::optional<std::chrono::milliseconds> greetingOf(const uint8_t* message, size_t length) {
    // A greeting is exactly 12 bytes: "unlk", the four bytes of kGreeting, then the 32-bit wait.
    if (!message || length != kGreetingBytes + 4 || std::memcmp(message, "unlk", 4) != 0 ||
        std::memcmp(message + 4, kGreeting, sizeof kGreeting) != 0)
        return std::nullopt;
    return std::chrono::milliseconds(get32(message + kGreetingBytes));
}

std::vector<uint8_t> greetingAnswer() {
    // Two zero bytes form the result word 0, followed by kGreeting.
    std::vector<uint8_t> answer{0, 0};
    answer.insert(answer.end(), std::begin(kGreeting), std::end(kGreeting));
    return answer;
}

bool greetedBack(const std::vector<uint8_t>& reply) { return reply == greetingAnswer(); }

bool sendAlive(platform::TcpStream& stream, std::chrono::milliseconds timeout) {
    return sendLengthWord(stream, kAlive, {}, timeout);
}

std::chrono::milliseconds signsOfLifeEvery(std::chrono::milliseconds silence) {
    // A quarter of the silence, kept between 100 and 250 ms: 60 s gives 250 ms, and 200 ms gives
    // 100 ms.
    return std::clamp(silence / 4, std::chrono::milliseconds(100), std::chrono::milliseconds(250));
}

bool sendFailure(platform::TcpStream& stream, const FarFailure& failure, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> bytes;
    put32(bytes, static_cast<uint32_t>(failure.code));
    bytes.push_back(static_cast<uint8_t>(failure.address & 0xFF));
    bytes.push_back(static_cast<uint8_t>(failure.address >> 8));
    // The text is cut so that the length word never exceeds the 1029 that receiveFrame accepts.
    const size_t text = std::min(failure.text.size(), kMostFailureText);
    bytes.insert(bytes.end(), failure.text.begin(), failure.text.begin() + static_cast<long>(text));
    return sendLengthWord(stream, kFailure | static_cast<uint32_t>(bytes.size()), bytes, timeout);
}

std::optional<FarFailure> readFailure(const std::vector<uint8_t>& bytes) {
    // At least the 4-byte code and the 2-byte address must be present.
    if (bytes.size() < 6)
        return std::nullopt;
    FarFailure failure;
    failure.code = static_cast<int>(get32(bytes.data()));
    failure.address = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    const auto* text = reinterpret_cast<const char*>(bytes.data() + 6);
    // The text ends at its first NUL or at the end of the bytes, whichever comes first.
    failure.text.assign(text, strnlen(text, bytes.size() - 6));
    return failure;
}

}  // namespace netlace
