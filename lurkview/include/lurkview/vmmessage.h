// VM messages typed by the user: a word message ("5 1 2", "7 \"abc\" 9") or a
// byte stream ("3 1 2 3"), parsed into the words that go to the chip.
//
// Numbers are read as wcstoul reads them with base 0 (decimal, 0x hex, 0
// octal, an optional sign) and cut to 16 bits; quoted strings give one byte
// per character.  A word message is [length, id, words...], a string's
// bytes packed two to a word; a byte stream is [length, (1 or 2) * 256 +
// stream number, bytes packed two to a word], 1 when the last word carries
// one byte.  Parsing stops at the first token that is neither; what was read
// before it is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lurkview {

class VmMessageBuilder {
public:
    // Empties the message and reserves word 0 for the length.
    void start();
    void addWord(uint16_t value);
    // Fills the pending half word, or starts a new word with the byte low.
    void addByte(uint8_t value);
    // Whether a half word was pending; clears it.
    bool closeHalfWord();
    // Sets word 0 to the number of words and gives them.
    std::vector<uint16_t> finish();
    size_t size() const { return words_.size(); }
    // Adds to a word already there (the byte stream's id).
    void addToWord(size_t index, uint16_t value) { words_[index] = static_cast<uint16_t>(words_[index] + value); }

private:
    std::vector<uint16_t> words_;
    bool half_ = false;
};

// Reads a number at `position` (moved past it); false when none was read.
bool parseNumber(const std::wstring& text, size_t& position, uint16_t& value);
// Reads a quoted string of at most 254 characters (moved past its closing
// quote); false when there is none.
bool parseQuotedString(const std::wstring& text, size_t& position, std::wstring& value);

void parseWordMessage(const std::wstring& text, VmMessageBuilder& builder);
void parseByteStream(const std::wstring& text, VmMessageBuilder& builder);

// "0x%04X " for each word.
std::string wordsText(const std::vector<uint16_t>& words);

}  // namespace lurkview
