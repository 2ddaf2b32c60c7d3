// The daemon's wire format: a frame is a 32-bit payload length followed by
// the payload; numbers travel in the machine's byte order (both ends are on
// one machine), texts as a 32-bit length (0xFFFFFFFF: none) and the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sim::wire {

enum class Op : uint8_t {
    Sequence = 1,
    RunState = 2,
    VxcmdInit = 3,
    Vxcmd = 4,
    ChipSelect = 5,
    Command = 6,
    Variable = 7,
    Shutdown = 8,
    TangleExchange = 9,
    PortBytes = 10,
    // A sequence of settings a program gives the chip again on a new
    // connection (Chip::giveAgain): laid out as Sequence.
    GiveAgain = 11,
};

// The wire format's version, part of the daemon's socket and lock names: a
// daemon left running by an older build (it lingers until its idle time
// ends) is never reached by a plug-in that speaks another format.  Raise it
// whenever a frame's layout or the operations change.
inline constexpr int kVersion = 4;

inline constexpr uint32_t kMaxFrame = 64u << 20;
inline constexpr uint32_t kNoText = 0xFFFFFFFFu;

class Writer {
public:
    // Room for the frame length, filled in by frame().
    Writer() : bytes_(4, 0) {}
    template <typename T>
    void put(T value) {
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }
    void putWords(const uint16_t* words, size_t count) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 2 * count);
        if (count)
            std::memcpy(bytes_.data() + at, words, 2 * count);
    }
    void putBytes(const uint8_t* bytes, size_t count) {
        if (count)
            bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
    void putText(const char* text) {
        if (!text) {
            put<uint32_t>(kNoText);
            return;
        }
        const uint32_t length = static_cast<uint32_t>(std::strlen(text));
        put(length);
        bytes_.insert(bytes_.end(), text, text + length);
    }
    void putText(const std::string& text) { putText(text.c_str()); }
    // The finished frame.
    std::vector<uint8_t>& frame() {
        const uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
        std::memcpy(bytes_.data(), &length, 4);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    template <typename T>
    T get() {
        T value{};
        if (!take(sizeof value))
            return value;
        std::memcpy(&value, at_ - sizeof value, sizeof value);
        return value;
    }
    bool getWords(uint16_t* words, size_t count) {
        if (!take(2 * count))
            return false;
        if (count)
            std::memcpy(words, at_ - 2 * count, 2 * count);
        return true;
    }
    bool getBytes(uint8_t* bytes, size_t count) {
        if (!take(count))
            return false;
        if (count)
            std::memcpy(bytes, at_ - count, count);
        return true;
    }
    std::optional<std::string> getText() {
        const uint32_t length = get<uint32_t>();
        if (!ok_ || length == kNoText)
            return std::nullopt;
        if (!take(length))
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(at_ - length), length);
    }

private:
    bool take(size_t size) {
        if (!ok_ || static_cast<size_t>(end_ - at_) < size) {
            ok_ = false;
            return false;
        }
        at_ += size;
        return true;
    }
    const uint8_t* at_;
    const uint8_t* end_;
    bool ok_ = true;
};

}  // namespace sim::wire
