/*
 * Builds the words of a VM message from what the user types, and writes words back out as text. A
 * message is started, then fed numbers either as whole words or as bytes packed two to a word, low
 * byte first; finishing writes the word count into word 0. The parsers read a first number, then
 * numbers and quoted strings until anything else. For a byte stream they also mark in word 1 how
 * many bytes the last word holds.
 */
#include "lurkview/vmmessage.h"

#include "hostlink/text.h"

#include <cstdio>

namespace lurkview {

// Word 0 is kept free for the length that finish writes in.
void VmMessageBuilder::start() {
    words_.assign(1, 0);
    half_ = false;
}

void VmMessageBuilder::addWord(uint16_t value) {
    half_ = false;
    words_.push_back(value);
}

// The first byte of a pair goes into a new word's low half, and the second is ORed into its high
// half: bytes 'a' then 'b' give 0x6261.
void VmMessageBuilder::addByte(uint8_t value) {
    if (half_)
        words_.back() = static_cast<uint16_t>(words_.back() | value << 8);
    else
        words_.push_back(value);
    half_ = !half_;
}

// Reports whether the last word holds a single byte, and makes the next byte start a new word.
bool VmMessageBuilder::closeHalfWord() {
    const bool was = half_;
    half_ = false;
    return was;
}

// Without a start the builder is empty and the result is the single word 1.
std::vector<uint16_t> VmMessageBuilder::finish() {
    if (words_.empty())
        words_.push_back(0);
    words_[0] = static_cast<uint16_t>(words_.size());
    return words_;
}

namespace {

// Letters count as digits 10 to 35, so the base check in the number loop rejects them above the
// base; 99 marks anything else.
int digitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'Z')
        return c - L'A' + 10;
    return 99;
}

void skipSpace(const std::wstring& text, size_t& position) {
    while (position < text.size() && hostlink::isWideSpace(text[position]))
        ++position;
}

}  // namespace

// As a 32-bit wcstoul with base 0 reads it: an overflow gives 0xFFFFFFFF, a
// minus sign the two's complement; the word is the low 16 bits.
bool parseNumber(const std::wstring& text, size_t& position, uint16_t& value) {
    size_t p = position;
    skipSpace(text, p);
    bool negative = false;
    if (p < text.size() && (text[p] == L'+' || text[p] == L'-')) {
        negative = text[p] == L'-';
        ++p;
    }
    unsigned base = 10;
    // A leading 0 means octal and is itself read as a digit. It turns hex only when 0x is followed
    // by a hex digit, so "0x" alone reads as 0 and stops at the x.
    if (p < text.size() && text[p] == L'0') {
        base = 8;
        if (p + 1 < text.size() && (text[p + 1] == L'x' || text[p + 1] == L'X') && p + 2 < text.size() &&
            digitValue(text[p + 2]) < 16) {
            base = 16;
            p += 2;
        }
    }
    const size_t digitsStart = p;
    uint64_t n = 0;
    bool overflow = false;
    for (; p < text.size() && digitValue(text[p]) < static_cast<int>(base); ++p) {
        n = n * base + static_cast<unsigned>(digitValue(text[p]));
        // Capping at 0xFFFFFFFF also keeps n * base within 64 bits.
        if (n > 0xFFFFFFFFull) {
            overflow = true;
            n = 0xFFFFFFFFull;
        }
    }
    // With no digits the position is left unchanged, so the caller can try a quoted string at the
    // same place.
    if (p == digitsStart)
        return false;
    uint32_t result = static_cast<uint32_t>(n);
    if (!overflow && negative)
        result = 0u - result;
    value = static_cast<uint16_t>(result & 0xFFFF);
    position = p;
    return true;
}

bool parseQuotedString(const std::wstring& text, size_t& position, std::wstring& value) {
    constexpr size_t kLongest = 254;
    if (position >= text.size() || text[position] != L'"')
        return false;
    const size_t close = text.find(L'"', position + 1);
    // There are no escapes: the string runs to the next quote, and at most 254 characters may lie
    // between the quotes.
    if (close == std::wstring::npos || close - position - 1 > kLongest)
        return false;
    value = text.substr(position + 1, close - position - 1);
    position = close + 1;
    return true;
}

namespace {

// Both forms: the first number, then numbers and strings until something
// else or the end.  `byteStream` decides how numbers and strings are added.
void parseMessage(const std::wstring& text, VmMessageBuilder& builder, bool byteStream) {
    builder.start();
    size_t position = 0;
    uint16_t first = 0;
    if (!parseNumber(text, position, first))
        return;
    // A byte stream's first number keeps only its low byte; the count of bytes in the last word is
    // added to word 1 at the end.
    builder.addWord(byteStream ? static_cast<uint16_t>(first & 0xFF) : first);
    for (;;) {
        skipSpace(text, position);
        if (position >= text.size())
            break;
        uint16_t number = 0;
        std::wstring string;
        if (parseNumber(text, position, number)) {
            if (byteStream)
                builder.addByte(static_cast<uint8_t>(number & 0xFF));
            else
                builder.addWord(number);
        } else if (parseQuotedString(text, position, string)) {
            for (wchar_t c : string)
                builder.addByte(static_cast<uint8_t>(c & 0xFF));
            // In a word message an odd last byte closes its word, so the next number starts a new
            // one: "abc" gives 0x6261, 0x63.
            if (!byteStream)
                builder.closeHalfWord();
        } else {
            break;
        }
    }
    // This runs after a stop too. Word 1 gets 0x100 when the last word holds one byte and 0x200
    // when it holds two: "3 1 2 3" gives 0x103, 0x201, 3.
    if (byteStream)
        builder.addToWord(1, builder.closeHalfWord() ? 0x100 : 0x200);
}

}  // namespace

void parseWordMessage(const std::wstring& text, VmMessageBuilder& builder) { parseMessage(text, builder, false); }

void parseByteStream(const std::wstring& text, VmMessageBuilder& builder) { parseMessage(text, builder, true); }

std::string wordsText(const std::vector<uint16_t>& words) {
    std::string text;
    char item[16];
    for (uint16_t w : words) {
        std::snprintf(item, sizeof item, "0x%04X ", w);
        text += item;
    }
    return text;
}

}  // namespace lurkview
