/*
 * Converts between narrow and wide strings through the current C locale, falling back to a
 * byte-per-character mapping when conversion fails, and wraps wide-character classification and
 * printf-style formatting.
 */
#include "hostlink/text.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace hostlink {

std::wstring toWide(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    std::mbstate_t state{};
    const char* next = text.data();
    const char* end = text.data() + text.size();
    bool failed = false;
    while (next < end) {
        wchar_t c = 0;
        const size_t used = std::mbrtowc(&c, next, static_cast<size_t>(end - next), &state);
        // Either an invalid sequence or one left incomplete at the end of the text abandons the
        // locale conversion for the whole string.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            failed = true;
            break;
        }
        wide += c;
        next += used == 0 ? 1 : used;  // an embedded NUL is one byte
    }
    if (!failed)
        return wide;
    wide.clear();
    // The fallback widens each byte with sign extension through 16 bits, so byte 0xE9 becomes -23
    // and then 0xFFE9, while bytes below 0x80 keep their value.
    for (char byte : text)
        wide += static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(byte))));
    return wide;
}

std::string toNarrow(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    bool failed = false;
    for (wchar_t c : text) {
        const size_t used = std::wcrtomb(buffer, c, &state);
        if (used == static_cast<size_t>(-1)) {
            failed = true;
            break;
        }
        narrow.append(buffer, used);
    }
    if (!failed)
        return narrow;
    narrow.clear();
    // The fallback keeps only the low eight bits of each wide character, so 0x20AC becomes 0xAC.
    for (wchar_t c : text)
        narrow += static_cast<char>(static_cast<unsigned char>(c & 0xFF));
    return narrow;
}

size_t wideTextLength(const wchar_t* text) { return text ? std::wcslen(text) : 0; }

bool isWideSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

wchar_t lowerWideChar(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

std::string formatText(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut off, since vsnprintf writes the terminating NUL
    // within the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace hostlink
