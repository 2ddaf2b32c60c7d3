/*
 * Turns a line-oriented script into ChatterSteps and plays them back. parseChatter reads the
 * keywords debug, words, chars, bytes, pause and repeat. Each step becomes either a unit of bytes
 * for a channel or a pause, with word messages encoded as little-endian 16-bit words led by their
 * own count. Chatter::load reads a file and parses it. play is called again and again with a
 * 32-bit millisecond clock; it sends the steps that are due through the callback, honours pauses,
 * a backlog limit and an optional rate, and returns the time it next wants to be called.
 */
#include "sim/chatter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

constexpr int kChannelDebug = 11;
constexpr int kChannelVm = 13;
constexpr uint16_t kCharacterId = 128;

bool readNumber(const std::string& token, uint32_t limit, uint32_t& value) {
    // Signs are rejected because strtoull would accept and negate a leading minus. Base 0 takes 0x
    // hex and leading-zero octal, the whole token must be used, and the limit is inclusive.
    if (token.empty() || token[0] == '-' || token[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(token.c_str(), &end, 0);
    if (errno || !end || *end || n > limit)
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& text, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(static_cast<uint8_t>(text[i]));
            continue;
        }
        // A trailing lone backslash fails, and \x needs exactly two hex digits, so "\x4g" fails.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back(0); break;
        case '\\': out.push_back('\\'); break;
        case 'x': {
            const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            out.push_back(static_cast<uint8_t>(high * 16 + low));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

std::vector<uint8_t> wordBytes(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (uint16_t w : words) {
        // Each word is sent low byte first, so 0x1234 becomes 34 12.
        bytes.push_back(static_cast<uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

// The rest of a line after the keyword and one blank.
std::string restAfter(const std::string& line, size_t keywordEnd) {
    // Exactly one separator is skipped, so extra blanks stay in the text: "debug  hi" gives " hi".
    return keywordEnd + 1 <= line.size() ? line.substr(keywordEnd + 1) : std::string();
}

}  // namespace

bool parseChatter(const std::string& text, std::vector<ChatterStep>& steps, uint32_t& repeat, std::string* error) {
    steps.clear();
    repeat = 1;
    bool repeatSeen = false;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    int lastMeaningful = 0;  // the last line that plays or repeats
    // Prefixes the current line number and returns false, so each caller can write return
    // fail(...).
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        // Blank lines and lines starting with # are skipped and never become lastMeaningful.
        if (start == std::string::npos || line[start] == '#')
            continue;
        line.erase(0, start);
        size_t keywordEnd = line.find_first_of(" \t");
        if (keywordEnd == std::string::npos)
            keywordEnd = line.size();
        const std::string keyword = line.substr(0, keywordEnd);
        std::istringstream args(line.substr(keywordEnd));
        std::vector<std::string> tokens;
        for (std::string token; args >> token;)
            tokens.push_back(token);
        lastMeaningful = number;
        ChatterStep step;
        if (keyword == "debug") {
            step.channel = kChannelDebug;
            if (!unescape(restAfter(line, keywordEnd), step.bytes))
                return fail("bad escape in the debug text");
            if (step.bytes.empty())
                return fail("debug needs a text");
            steps.push_back(std::move(step));
        } else if (keyword == "words") {
            // words[0] reserves the slot for the count, which includes itself. For example, "words
            // 5 1 2" gives {4, 5, 1, 2}, sent as 04 00 05 00 01 00 02 00.
            std::vector<uint16_t> words{0};
            for (size_t i = 0; i < tokens.size(); ++i) {
                uint32_t value = 0;
                if (!readNumber(tokens[i], i == 0 ? 127 : 0xFFFF, value))
                    return fail(i == 0 ? "a word message id is 0 to 127" : "a word is 0 to 0xFFFF");
                words.push_back(static_cast<uint16_t>(value));
            }
            if (words.size() < 2)
                return fail("words needs a message id");
            words[0] = static_cast<uint16_t>(words.size());
            step.channel = kChannelVm;
            step.bytes = wordBytes(words);
            steps.push_back(std::move(step));
        } else if (keyword == "chars") {
            uint32_t key = 0;
            if (tokens.empty() || !readNumber(tokens[0], 0xFFFF, key))
                return fail("chars needs a stream key 0 to 0xFFFF");
            // The search starts past the keyword, so the text starts one blank after the key,
            // wherever the key's digits also appear.
            const size_t keyEnd = line.find(tokens[0], keywordEnd) + tokens[0].size();
            std::vector<uint8_t> characters;
            if (!unescape(restAfter(line, keyEnd), characters))
                return fail("bad escape in the characters");
            if (characters.empty())
                return fail("chars needs a text");
            for (uint8_t c : characters) {
                ChatterStep one;
                one.channel = kChannelVm;
                // Each character becomes its own four-word unit: count, kCharacterId, key and the
                // character.
                one.bytes = wordBytes({4, kCharacterId, static_cast<uint16_t>(key), c});
                steps.push_back(std::move(one));
            }
        } else if (keyword == "bytes") {
            uint32_t stream = 0;
            if (tokens.empty() || !readNumber(tokens[0], 255, stream))
                return fail("bytes needs a stream number 0 to 255");
            std::vector<uint8_t> data;
            for (size_t i = 1; i < tokens.size(); ++i) {
                uint32_t value = 0;
                if (!readNumber(tokens[i], 255, value))
                    return fail("a byte is 0 to 255");
                data.push_back(static_cast<uint8_t>(value));
            }
            // The high byte of the id is 1 for an odd byte count and 2 for an even one, including
            // none. For example, "bytes 3 10 20 30" gives {4, 0x0103, 0x140A, 0x001E}.
            const uint16_t id = static_cast<uint16_t>(((data.size() % 2 ? 1 : 2) << 8) | stream);
            std::vector<uint16_t> words{0, id};
            for (size_t i = 0; i < data.size(); i += 2)
                words.push_back(static_cast<uint16_t>(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0)));
            words[0] = static_cast<uint16_t>(words.size());
            step.channel = kChannelVm;
            step.bytes = wordBytes(words);
            steps.push_back(std::move(step));
        } else if (keyword == "pause") {
            // A pause may be at most 3600000 ms, one hour.
            if (tokens.size() != 1 || !readNumber(tokens[0], 3600000, step.pauseMs))
                return fail("pause needs milliseconds");
            steps.push_back(std::move(step));
        } else if (keyword == "repeat") {
            if (repeatSeen)
                return fail("repeat is given once");
            // repeat 0 is accepted, and finished then never reports the end.
            if (tokens.size() != 1 || !readNumber(tokens[0], 0xFFFFFFFFu, repeat))
                return fail("repeat needs a count");
            repeatSeen = true;
        } else {
            return fail("unknown keyword \"" + keyword + "\"");
        }
    }
    // A round must send a unit or wait: one that does neither would be
    // played again at once, for ever with "repeat 0", and hold the link's
    // thread.  A file with nothing to play is only a silent chip.
    const bool acts = std::any_of(steps.begin(), steps.end(),
                                  [](const ChatterStep& s) { return s.channel >= 0 || s.pauseMs > 0; });
    // An empty or comment-only file passes. A file whose only meaningful lines are "repeat" or
    // "pause 0" fails, and the error is reported at the last of those lines.
    if (lastMeaningful && !acts) {
        number = lastMeaningful;
        return fail("a round that neither sends nor waits (every pause is 0 and nothing is sent)");
    }
    return true;
}

Chatter::Chatter(std::vector<ChatterStep> steps, uint32_t repeat, uint32_t unitsPerSecond)
    : steps_(std::move(steps)), repeat_(repeat), unitsPerSecond_(unitsPerSecond) {}

std::unique_ptr<Chatter> Chatter::load(const std::filesystem::path& file, uint32_t unitsPerSecond, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + file.string();
        return nullptr;
    }
    std::ostringstream text;
    // The whole file is read at once and the error is prefixed with its path.
    text << in.rdbuf();
    std::vector<ChatterStep> steps;
    uint32_t repeat = 1;
    std::string why;
    if (!parseChatter(text.str(), steps, repeat, &why)) {
        if (error)
            *error = file.string() + ": " + why;
        return nullptr;
    }
    return std::make_unique<Chatter>(std::move(steps), repeat, unitsPerSecond);
}

void Chatter::restart(uint32_t now) {
    position_ = 0;
    round_ = 0;
    waitUntil_ = now;
    rateStart_ = now;
    rateCount_ = 0;
}

// With no steps, playback is over at once. With repeat_ 0 it never ends.
bool Chatter::finished() const { return steps_.empty() || (repeat_ != 0 && round_ >= repeat_); }

uint32_t Chatter::play(uint32_t now, size_t backlog, const Send& send) {
    constexpr uint32_t kIdle = 1000;
    // Steps in a row that neither sent nor waited: a whole round of them
    // (steps made without the file's checks) ends this call, so that the
    // caller's loop always gets its turn.
    size_t idleSteps = 0;
    while (!finished()) {
        // The signed difference survives the wrap of the 32-bit clock: with now 5 and waitUntil_
        // 0xFFFFFFF0 it is 21, so the wait is over.
        if (static_cast<int32_t>(now - waitUntil_) < 0)
            return waitUntil_;
        const ChatterStep& step = steps_[position_];
        if (step.channel < 0) {
            // A zero pause leaves waitUntil_ at now, so the loop goes straight on to the next
            // step.
            waitUntil_ = now + step.pauseMs;
            if (step.pauseMs == 0)
                ++idleSteps;
        } else {
            // backlog is increased for every send in this call, so a burst stops at the limit even
            // before the caller learns of it.
            if (backlog >= kBacklogLimit)
                return now + kIdle;  // acknowledgements wake the caller first
            if (unitsPerSecond_) {
                // Unit n is due n * 1000 / rate ms after rateStart_, so at 4 units per second the
                // units go out at 0, 250, 500 and 750 ms.
                const uint32_t due = rateStart_ + static_cast<uint32_t>(rateCount_ * 1000 / unitsPerSecond_);
                if (static_cast<int32_t>(now - due) < 0)
                    return due;
                ++rateCount_;
            }
            send(step.channel, step.bytes);
            ++sent_;
            ++backlog;
            idleSteps = 0;
        }
        if (++position_ == steps_.size()) {
            position_ = 0;
            ++round_;
        }
        // idleSteps is cleared by every send, so only a full round of zero pauses in a row ends
        // the call.
        if (idleSteps >= steps_.size())
            return now + kIdle;
    }
    return now + kIdle;
}

}  // namespace sim
