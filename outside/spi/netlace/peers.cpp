#include "peers.h"

#include "frame.h"

#include <cstring>

namespace netlace {

namespace {

// Reads the little-endian fields of a message, as tovelink's far side does.
struct Fields {
    const uint8_t* data;
    size_t length;
    size_t at;
    bool ok = true;

    unsigned word() {
        if (at + 2 > length) {
            ok = false;
            return 0;
        }
        const unsigned value = data[at] | (data[at + 1] << 8);
        at += 2;
        return value;
    }
    // A text with its zero, padded to an even length.
    std::string text() {
        const auto* start = reinterpret_cast<const char*>(data + at);
        const size_t n = at < length ? strnlen(start, length - at) : 0;
        if (at + n >= length) {
            ok = false;
            return {};
        }
        at += n + 1;
        if ((n + 1) & 1)
            ++at;
        return std::string(start, n);
    }
};

}  // namespace

std::vector<SetVariable> setVariables(const uint8_t* message, size_t length) {
    if (!message || length < 6 || std::memcmp(message, "sequ", 4) != 0)
        return {};
    Fields in{message, length, 4};
    const unsigned count = in.word();
    std::vector<SetVariable> found;
    for (unsigned i = 0; i < count && in.ok; ++i) {
        const unsigned kind = in.word();
        if (kind == 0 || kind == 1) {
            in.word();
            const unsigned words = in.word();
            if (kind == 1)
                in.at += 2u * words;
        } else if (kind == 2) {
            std::string name = in.text();
            std::string value = in.text();
            found.push_back({std::move(name), std::move(value)});
        }
    }
    if (!in.ok || in.at > length)
        return {};
    return found;
}

std::vector<uint8_t> setVariablesMessage(const std::vector<SetVariable>& variables) {
    std::vector<uint8_t> message{'s', 'e', 'q', 'u'};
    const auto put16 = [&](unsigned value) {
        message.push_back(static_cast<uint8_t>(value & 0xFF));
        message.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    };
    // A text with its zero, padded to an even length.
    const auto putText = [&](const std::string& text) {
        message.insert(message.end(), text.begin(), text.end());
        message.push_back(0);
        if ((text.size() + 1) & 1)
            message.push_back(0);
    };
    put16(static_cast<unsigned>(variables.size()));
    for (const SetVariable& variable : variables) {
        put16(2);
        putText(variable.name);
        putText(variable.value);
    }
    return message;
}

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
