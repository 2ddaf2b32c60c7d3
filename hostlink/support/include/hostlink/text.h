// Conversions between narrow and wide text.
#pragma once

#include <string>

namespace hostlink {

// Narrow to wide by the C library's multibyte conversion (the current
// locale).  When the conversion fails, each byte is widened by sign
// extension to 16 bits: bytes from 0x80 become 0xFF80 and above.
std::wstring toWide(const std::string& text);
// Wide to narrow by the C library's conversion.  When it fails, the low byte
// of each character is kept.
std::string toNarrow(const std::wstring& text);
// Length of a terminated wide text in characters (0 for null).
size_t wideTextLength(const wchar_t* text);
// Whether a character is of the wide blank class.
bool isWideSpace(wchar_t c);
// The lower-case form of one wide character.
wchar_t lowerWideChar(wchar_t c);
// A text laid out as printf would, cut at 511 characters.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hostlink
