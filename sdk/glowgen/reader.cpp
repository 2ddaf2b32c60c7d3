// The reader of LED descriptions.
#include <algorithm>

#include "pattern.h"

namespace glowgen {

namespace {

// The reader takes a line in pieces of at most this many characters.
constexpr size_t kLinePiece = 255;

// Cuts the text after each newline, keeping the newline, and also every 255 characters, so a
// longer line is read as several lines. A 300-character line plus its newline becomes pieces of
// 255 and 46 characters. Error numbers count these pieces.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        size_t length = newline == std::string::npos ? text.size() - pos : newline + 1 - pos;
        length = std::min(length, kLinePiece);
        lines.push_back(text.substr(pos, length));
        pos += length;
    }
    return lines;
}

// Splits at spaces and tabs and drops empty words. It stops at the first CR or LF, and returns as
// soon as `most` words are collected.
std::vector<std::string> wordsOf(const std::string& line, size_t most) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line) {
        if (c == '\n' || c == '\r')
            break;
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
        if (words.size() >= most)
            return words;
    }
    if (!word.empty() && words.size() < most)
        words.push_back(word);
    return words;
}

void debug_print(const std::string&) {}

// led 0 and led 1 go to slots 14 and 15 and mark the special pins as used. A pio number must match
// a slot's decimal text exactly, so 08 or 16 fail, as does a missing name. A later binding of a
// slot replaces the earlier name.
void extractPio(LedDescription& d, const std::string& line, int number, bool isLed) {
    std::string id = GetWord(line, 2);
    if (isLed) {
        if (id != "0" && id != "1")
            throw GlowgenError{"led pin defined - out of range", number};
        id = id == "0" ? "14" : "15";
        d.gSpecialLEDsUsed = true;
    }
    const std::string name = GetWord(line, 3);
    for (int slot = 0; slot < kLedSlots; ++slot) {
        if (id == std::to_string(slot) && !name.empty()) {
            d.gLedNames[static_cast<size_t>(slot)] = name;
            debug_print("Found pio " + id + " " + name);
            return;
        }
    }
    throw GlowgenError{"extractPIO", number};
}

// One step line of a pattern.
void extractEntry(const LedDescription& d, const std::vector<std::string>& words, int number, Pattern_c& pattern) {
    if (words[0] == "pattern" || words[0].starts_with('#'))
        throw GlowgenError{"patterns must be separated by blank line", number};
    int state = -1;
    // The last ON or OFF on the line decides the state. It needs one more word for the time, which
    // is kept as text without any check.
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == "ON" || words[i] == "OFF")
            state = static_cast<int>(i);
    if (state < 0 || static_cast<size_t>(state) + 1 >= words.size())
        throw GlowgenError{"entry needs ON or OFF followed by a time", number};
    if (pattern.entry_count >= kMaxEntries)
        throw GlowgenError{"too many entries in pattern (at most " + std::to_string(kMaxEntries) + ")", number};
    unsigned mask = 0;
    // Words before the state that name no bound LED add nothing. With led 1 BLUE and led 0 RED,
    // BLUE RED gives 1<<15 | 1<<14 = 0xC000.
    for (int i = 0; i < state; ++i)
        for (int slot = 0; slot < kLedSlots; ++slot)
            if (d.gLedNames[static_cast<size_t>(slot)] == words[static_cast<size_t>(i)])
                mask |= 1u << slot;
    pattern.AddEntry(mask, words[static_cast<size_t>(state)], words[static_cast<size_t>(state) + 1]);
}

}  // namespace

std::string GetWord(const std::string& line, int n) {
    const auto words = wordsOf(line, static_cast<size_t>(n));
    return words.size() >= static_cast<size_t>(n) ? words[static_cast<size_t>(n) - 1] : std::string();
}

LedDescription extract(const std::string& text) {
    LedDescription d;
    const std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string first = GetWord(lines[i], 1);
        if (first == "pio" || first == "led") {
            extractPio(d, lines[i], number, first == "led");
        } else if (first == "pattern") {
            const std::string name = GetWord(lines[i], 2);
            if (name.empty())
                throw GlowgenError{"pattern needs a name", number};
            // The 51st pattern is refused before its steps are read.
            if (d.gPatterns.size() >= static_cast<size_t>(kMaxPatterns))
                throw GlowgenError{"too many patterns (at most " + std::to_string(kMaxPatterns) + ")", number};
            const std::string repeat = GetWord(lines[i], 3);
            // The third word is kept as written; a pattern line without one gets OFF.
            Pattern_c pattern(name, repeat.empty() ? "OFF" : repeat);
            // The steps run up to a line without words or the end.
            while (++i < lines.size()) {
                // Step lines are read up to 18 words each. The inner loop consumes the empty line
                // that ends the block, so the outer loop resumes after it. A pattern line followed
                // directly by an empty line gives a pattern with no steps.
                const auto words = wordsOf(lines[i], 18);
                if (words.empty())
                    break;
                extractEntry(d, words, static_cast<int>(i) + 1, pattern);
            }
            d.gPatterns.push_back(std::move(pattern));
        }
    }
    return d;
}

void Pattern_c::AddEntry(unsigned mask, const std::string& state, const std::string& time) {
    pattern_entries.push_back(PatternEntry{mask, state, time});
    // entry_count tracks the size of pattern_entries, and extractEntry checks it against the limit
    // of 32.
    ++entry_count;
}

}  // namespace glowgen
