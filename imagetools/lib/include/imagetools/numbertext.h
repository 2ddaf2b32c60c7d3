// Number and character texts shared by the upgrade-file tools: fixed-width
// hexadecimal forms of the messages and command-line files, and the
// conversions between the UTF-8 text that Linux hands us and the 8-bit and
// UTF-16 forms that the files hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/trapsets.h"

namespace imagetools {

// The value of a hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char32_t c);

// Four upper-case hexadecimal digits.
std::string Hex4(std::uint32_t value);
// A 32-bit value: Hex4 of the high half, then Hex4 of the low half.
std::string Hex8(std::uint32_t value);
// "ignore" for 0xFFFF (the USB "don't care" identifier), else Hex4.
std::string Hex4OrIgnore(std::uint32_t value);
// A 64-bit mask as its four words, most significant first, each as Hex4.
std::string MaskBits(std::uint64_t mask);
inline std::string MaskBits(TrapSetMask mask) { return MaskBits(mask.bits); }

// The characters of a text: UTF-8 sequences decoded, and every byte that is
// not part of a valid sequence taken as the character of that byte value, so
// no input is ever refused or lost.
std::vector<char32_t> decodeText(const std::string& text);
// UTF-8 of one character (surrogates and values past U+10FFFF give U+FFFD).
std::string encodeCharacter(char32_t c);
// The number of characters of a text as decodeText counts them.
std::size_t characterCount(const std::string& text);
// The first n characters of a text.
std::string firstCharacters(const std::string& text, std::size_t n);

// A C-style number: an optional sign, then 0x and hexadecimal digits, a
// leading 0 and octal digits, or decimal digits; leading blanks are skipped
// and whatever follows the number is ignored.  False when no digit is found.
bool readCNumber(const std::string& text, std::uint32_t& value);
// A decimal number (leading blanks, optional sign); false without a digit.
bool readDecimalNumber(const std::string& text, std::int32_t& value);

}  // namespace imagetools
