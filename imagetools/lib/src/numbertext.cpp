/*
 * Text and number helpers: fixed-width uppercase hexadecimal formatting, a lenient UTF-8 decoder
 * and encoder used to count and cut text by characters, and readers for C-style and decimal
 * integers. Decoding never fails: a byte that does not start a complete, shortest-form, in-range
 * sequence is returned as a character with its own value, so every input byte is consumed exactly
 * once. The number readers share one digit loop that stops at the first character not valid for
 * the base, and values wrap modulo 2^32 instead of failing on overflow.
 */
#include "imagetools/numbertext.h"

namespace imagetools {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Non-hex characters map to 99, which is above every base used, so readDigits stops on them
// without a separate check.
int digitValue(char32_t c) {
    const int v = hexDigitValue(c);
    return v < 0 ? 99 : v;
}

// Digits of one base from pos on; returns how many were taken.
std::size_t readDigits(const std::string& text, std::size_t pos, unsigned base, std::uint32_t& value) {
    std::size_t n = 0;
    value = 0;
    while (pos + n < text.size() && digitValue(text[pos + n]) < int(base)) {
        // Accumulates in 32 bits, so a long digit run wraps silently; value stays 0 when no digit
        // is taken.
        value = value * base + std::uint32_t(digitValue(text[pos + n]));
        ++n;
    }
    return n;
}

}  // namespace

int hexDigitValue(char32_t c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Always four digits, most significant first; bits above the low 16 are ignored, e.g. 0x12345
// gives "2345".
std::string Hex4(std::uint32_t value) {
    std::string text(4, '0');
    for (int k = 3; k >= 0; --k, value >>= 4)
        text[std::size_t(k)] = kHexDigits[value & 0xF];
    return text;
}

std::string Hex8(std::uint32_t value) { return Hex4(value >> 16) + Hex4(value & 0xFFFF); }

// Any value whose low 16 bits are all ones, 0xFFFF and 0x1FFFF alike, prints as "ignore".
std::string Hex4OrIgnore(std::uint32_t value) { return (value & 0xFFFF) == 0xFFFF ? "ignore" : Hex4(value); }

// Sixteen hex digits, with the top 16 bits of the mask first.
std::string MaskBits(std::uint64_t mask) {
    return Hex4(std::uint32_t(mask >> 48) & 0xFFFF) + Hex4(std::uint32_t(mask >> 32) & 0xFFFF) +
           Hex4(std::uint32_t(mask >> 16) & 0xFFFF) + Hex4(std::uint32_t(mask) & 0xFFFF);
}

namespace {

// One character at byte i: a valid UTF-8 sequence, or the byte by itself.
char32_t decodeOne(const std::string& text, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(text[i]);
    length = 1;
    std::size_t need = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (b < 0x80)
        return b;
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF leave need at 0 and fall back to the raw byte; 0xC0 and
    // 0xC1 could only begin overlong two-byte forms.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        c = b & 0x1F;
        least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        c = b & 0x0F;
        least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        c = b & 0x07;
        least = 0x10000;
    }
    // A sequence cut off by the end of the text also falls back to one byte, so the caller
    // advances by 1 and tries the next byte as a fresh start.
    if (need == 0 || i + need > text.size())
        return b;
    for (std::size_t k = 1; k < need; ++k) {
        const auto t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80)
            return b;
        c = (c << 6) | (t & 0x3F);
    }
    // Rejects overlong forms, values beyond U+10FFFF and UTF-16 surrogates; e.g. E0 80 80 decodes
    // to 0, below 0x800, so only the byte 0xE0 is returned.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return b;
    length = need;
    return c;
}

}  // namespace

std::vector<char32_t> decodeText(const std::string& text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    // decodeOne sets length to at least 1, so the loop always advances.
    for (std::size_t i = 0, length = 0; i < text.size(); i += length)
        out.push_back(decodeOne(text, i, length));
    return out;
}

std::string encodeCharacter(char32_t c) {
    // Surrogates and values above U+10FFFF cannot be encoded and are replaced by U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = 0xFFFD;
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::size_t characterCount(const std::string& text) { return decodeText(text).size(); }

// Returns the byte prefix holding the first n characters as decodeText counts them, so a
// multi-byte character is never split; an n beyond the character count returns the whole text.
std::string firstCharacters(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t taken = 0, length = 0; i < text.size() && taken < n; i += length, ++taken)
        decodeOne(text, i, length);
    return text.substr(0, i);
}

namespace {

// Leading blanks and an optional sign; returns where the digits start.
std::size_t skipBlanksAndSign(const std::string& text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace

bool readCNumber(const std::string& text, std::uint32_t& value) {
    bool negative = false;
    const std::size_t i = skipBlanksAndSign(text, negative);
    std::uint32_t v = 0;
    // Hexadecimal needs at least one digit after "0x"; "0x" alone falls to the octal branch, which
    // reads the "0", stops at 'x' and gives 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        readDigits(text, i + 2, 16, v) > 0) {
        // hexadecimal
    } else if (i < text.size() && text[i] == '0') {
        // A leading 0 means octal and always succeeds: "010" gives 8, and "09" gives 0 because 9
        // is not an octal digit.
        readDigits(text, i, 8, v);
    } else if (readDigits(text, i, 10, v) == 0) {
        return false;
    }
    // Negation is done in unsigned arithmetic, so "-0x10" gives 0xFFFFFFF0.
    value = negative ? 0u - v : v;
    return true;
}

bool readDecimalNumber(const std::string& text, std::int32_t& value) {
    bool negative = false;
    const std::size_t i = skipBlanksAndSign(text, negative);
    std::uint32_t v = 0;
    if (readDigits(text, i, 10, v) == 0)
        return false;
    // "-5" gives -5; magnitudes too large for 32 bits have already wrapped in readDigits before
    // the conversion to signed.
    value = static_cast<std::int32_t>(negative ? 0u - v : v);
    return true;
}

}  // namespace imagetools
