// IntValue and FloatValue: two's complement 64-bit arithmetic with a sticky
// overflow mark, and the texts the object files and messages show.
#include "dorasm/values.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dorasm/linksym.h"
#include "dorasm/messages.h"

namespace dorasm {
namespace {

// The largest positive 64-bit value; an overflow that is too large clamps to it, and its two's
// complement plus one, ~kLargest + 1, equals kSignBit, the most negative value.
constexpr uint64_t kLargest = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kSignBit = 0x8000000000000000ull;

// Two's complement magnitude read as unsigned, so kSignBit maps to 2^63 itself and fits; for
// example 0xFFFFFFFFFFFFFFFF (-1) gives 1.
uint64_t magnitudeOf(uint64_t bits) { return (bits & kSignBit) ? (~bits + 1) : bits; }

}  // namespace

IntValue IntValue::fromInt64(int64_t value) {
    IntValue result;
    result.setInt64(value);
    return result;
}

int64_t IntValue::value() const { return int64_t(bits()); }

void IntValue::set(int32_t value) { setInt64(value); }

// Besides setting the bits this clears the sticky overflow mark, which setBits leaves alone; it is
// the way an overflowed value becomes usable again.
void IntValue::setInt64(int64_t value) {
    setBits(uint64_t(value));
    overflow_ = false;
}

// Splits the 64 bits into the unsigned low word and the signed high word; value() and bits() put
// them back together.
void IntValue::setBits(uint64_t bits) {
    low_ = uint32_t(bits);
    high_ = int32_t(uint32_t(bits >> 32));
}

// Clamps to the nearest bound and marks the value. Every later operation on it returns early, so
// the mark and the clamped bits survive a whole expression.
void IntValue::setOverflow(bool tooLarge) {
    overflow_ = true;
    setBits(tooLarge ? kLargest : ~kLargest + 1);
}

// A negative result may reach a magnitude of 2^63, the most negative value, but a positive one
// only kLargest. For example, magnitude 2^63 with negative false overflows high.
void IntValue::setMagnitude(uint64_t magnitude, bool negative) {
    if (negative) {
        if (magnitude > kSignBit)
            return setOverflow(false);
        setBits(~magnitude + 1);
    } else {
        if (magnitude > kLargest)
            return setOverflow(true);
        setBits(magnitude);
    }
}

// A left operand already in overflow stays as it is; an overflowed right operand is copied over,
// mark included.
IntValue& IntValue::add(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    int64_t a = value(), b = other.value(), sum;
    // Signed overflow can only come from operands of the same sign, so the sign of b picks the
    // bound: kLargest + 1 clamps high, and the most negative value + (-1) clamps low.
    if (__builtin_add_overflow(a, b, &sum))
        setOverflow(b > 0);
    else
        setBits(uint64_t(sum));
    return *this;
}

IntValue& IntValue::add(int32_t other) { return add(IntValue(other)); }

IntValue& IntValue::subtract(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    int64_t a = value(), b = other.value(), difference;
    // Subtracting a negative number can only overflow upward, so b < 0 picks the high bound.
    if (__builtin_sub_overflow(a, b, &difference))
        setOverflow(b < 0);
    else
        setBits(uint64_t(difference));
    return *this;
}

IntValue& IntValue::negate() {
    if (overflow_)
        return *this;
    // The most negative value has no positive counterpart, so negating it clamps high and sets the
    // mark.
    if (bits() == kSignBit)
        return setOverflow(true), *this;
    setBits(~bits() + 1);
    return *this;
}

IntValue& IntValue::complement() {
    if (overflow_)
        return *this;
    setBits(~bits());
    return *this;
}

IntValue& IntValue::bitAnd(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    setBits(bits() & other.bits());
    return *this;
}

IntValue& IntValue::bitOr(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    setBits(bits() | other.bits());
    return *this;
}

IntValue& IntValue::bitXor(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    setBits(bits() ^ other.bits());
    return *this;
}

IntValue& IntValue::shiftLeft(int count) {
    if (overflow_ || count <= 0)
        return *this;
    // Counts of 64 or more give 0 instead of a shift that is undefined in C++. Bits shifted out of
    // the top are dropped without setting the overflow mark, and counts of zero or less leave the
    // value unchanged.
    setBits(count >= 64 ? 0 : bits() << count);
    return *this;
}

IntValue& IntValue::shiftRightArithmetic(int count) {
    if (overflow_ || count <= 0)
        return *this;
    if (count >= 64) {
        // A shift of 64 or more fills the value with copies of its sign, -1 or 0; smaller counts
        // use the signed shift of value().
        setBits(isNegative() ? ~uint64_t(0) : 0);
    } else {
        setBits(uint64_t(value() >> count));
    }
    return *this;
}

IntValue& IntValue::shiftRightLogical(int count) {
    if (overflow_ || count <= 0)
        return *this;
    // The shift works on the raw bits, so zeros come in at the top: -1 >> 60 gives 15.
    setBits(count >= 64 ? 0 : bits() >> count);
    return *this;
}

IntValue& IntValue::multiply16(uint16_t other) { return multiply(IntValue(int32_t(other))); }

IntValue& IntValue::multiply(int32_t other) { return multiply(IntValue(other)); }

IntValue& IntValue::multiply(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    bool negative = isNegative() != other.isNegative();
    // The product of the magnitudes; 2 to the 63 or more is overflow, the
    // sign is applied afterwards.
    unsigned __int128 product = (unsigned __int128)magnitudeOf(bits()) * (unsigned __int128)magnitudeOf(other.bits());
    // For example 2^32 * 2^31 = 2^63 is above kLargest, so it clamps to the bound that matches the
    // sign of the result.
    if (product > kLargest) {
        setOverflow(!negative);
        return *this;
    }
    setMagnitude(uint64_t(product), negative);
    return *this;
}

IntValue& IntValue::divide(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    // Division by zero clamps by the sign of the dividend: 5 / 0 and 0 / 0 give kLargest, -5 / 0
    // gives the most negative value.
    if (other.isZero()) {
        setOverflow(!isNegative());
        return *this;
    }
    bool negative = isNegative() != other.isNegative();
    uint64_t dividend = magnitudeOf(bits());
    uint64_t divisor = magnitudeOf(other.bits());
    uint64_t quotient = dividend / divisor;
    uint64_t remainder = dividend % divisor;
    // The remainder's magnitude is kept in its own fields. For example -7 / 2 leaves quotient
    // magnitude 3, so the result is -3, and remainder 1.
    remainderLow_ = uint32_t(remainder);
    remainderHigh_ = uint32_t(remainder >> 32);
    // The most negative value divided by -1 has no positive counterpart.
    setMagnitude(quotient, negative);
    return *this;
}

IntValue& IntValue::modulo(const IntValue& other) {
    if (overflow_)
        return *this;
    if (other.overflow_) {
        *this = other;
        return *this;
    }
    if (other.isZero()) {
        setOverflow(!isNegative());
        return *this;
    }
    bool negative = isNegative() != other.isNegative();
    // The remainder of the magnitudes is computed first; the stored remainder fields hold this
    // unsigned magnitude before any sign is applied.
    uint64_t remainder = magnitudeOf(bits()) % magnitudeOf(other.bits());
    remainderLow_ = uint32_t(remainder);
    remainderHigh_ = uint32_t(remainder >> 32);
    setMagnitude(remainder, negative);
    return *this;
}

// Mirrors the lowest count bits of low_ in place and returns them, leaving the higher bits alone.
// For example low_ = 6 (110) with count 3 becomes 3 (011). Counts outside 0 to 31, or an
// overflowed value, give 0 and leave low_ unchanged.
uint32_t IntValue::reverseLowBits(int count) {
    if (count > 31 || count < 0 || overflow_)
        return 0;
    uint32_t mirror = 0;
    for (int bit = 0; bit < count; ++bit)
        if (low_ & (1u << bit))
            mirror |= 1u << (count - 1 - bit);
    uint32_t mask = count == 0 ? 0 : ((1u << count) - 1);
    low_ = (low_ & ~mask) | mirror;
    return mirror;
}

// The bits alone are compared, so an overflowed kLargest equals a real kLargest.
bool IntValue::equals(const IntValue& other) const { return bits() == other.bits(); }
bool IntValue::equals(int32_t other) const { return value() == other; }
bool IntValue::greaterOrEqual(const IntValue& other) const { return value() >= other.value(); }
bool IntValue::greaterOrEqual(int32_t other) const { return value() >= other; }
bool IntValue::lessOrEqual(const IntValue& other) const { return value() <= other.value(); }
bool IntValue::lessOrEqual(int32_t other) const { return value() <= other; }

std::string IntValue::text(bool hexadecimal) const {
    if (overflow_)
        return "## Overflow ##";
    char buffer[32];
    if (hexadecimal) {
        // Hexadecimal shows the raw two's complement bits, so -1 prints as sixteen F digits with
        // no sign.
        std::snprintf(buffer, sizeof buffer, "%llX", (unsigned long long)bits());
        return buffer;
    }
    // Every digit of the magnitude is shown, so large values are never cut.
    std::snprintf(buffer, sizeof buffer, "%s%llu", isNegative() ? "-" : "", (unsigned long long)magnitudeOf(bits()));
    return buffer;
}

void IntValue::print(bool hexadecimal) const { Print(text(hexadecimal)); }

int IntValue::parseDigits(std::string_view digits, int radix) {
    if (radix < 1 || radix > 36)
        DORASM_INTERNAL_ERROR("Bad radix %d", radix);
    auto digitOf = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'Z' ? c - 'A' + 10
               : c >= 'a' && c <= 'z' ? c - 'a' + 10
                                      : 0;
    };
    // Digits are taken in a plain integer while no overflow is possible (every number of a
    // source comes here); the checked arithmetic, with its sticky overflow mark, takes over
    // only for the last digits of a very long number.
    constexpr uint64_t kSafe = (kLargest - 35) / 36;
    uint64_t magnitude = 0;
    size_t i = 0;
    for (; i < digits.size() && magnitude <= kSafe; ++i)
        magnitude = magnitude * uint64_t(radix) + uint64_t(digitOf(digits[i]));
    setInt64(int64_t(magnitude));
    // The remaining digits go through the checked multiply and add, so a number that is too long
    // ends as kLargest with the overflow mark set.
    for (; i < digits.size(); ++i)
        multiply(radix).add(digitOf(digits[i]));
    // The count is the full length of the digit text, whatever the value turned out to be.
    return int(digits.size());
}

std::string FloatValue::text() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16lg", value_);
    std::string text = buffer;
    // An integral double such as 3 prints as "3", so ".0" is added to keep it readable as a float;
    // "1e+20" already holds an 'e' and is left as it is.
    if (text.find_first_of(".Ee") == std::string::npos)
        text += ".0";
    return text;
}

void FloatValue::print() const { PrintF("%.16lg", value_); }

void FloatValue::parse(std::string_view integerDigits, std::string_view fractionDigits, std::string_view exponent) {
    long double value = 0;
    for (char c : integerDigits)
        value = value * 10 + (c - '0');
    long double fraction = 0;
    // The fraction digits are folded from the last one: for "25", (0 + 5) / 10 = 0.5, then (0.5 +
    // 2) / 10 = 0.25.
    for (auto it = fractionDigits.rbegin(); it != fractionDigits.rend(); ++it)
        fraction = (fraction + (*it - '0')) / 10;
    value += fraction;
    bool negative = false;
    size_t index = 0;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        index = 1;
    }
    long count = 0;
    for (; index < exponent.size(); ++index) {
        char c = exponent[index];
        if (c < '0' || c > '9')
            DORASM_INTERNAL_ERROR("Illegal exponent '%.*s'", int(exponent.size()), exponent.data());
        count = count * 10 + (c - '0');
        // Capping the count bounds the scaling loop below, which stops even earlier once the value
        // reaches 0 or infinity.
        if (count > 100000)
            count = 100000;  // far beyond any double: the result is 0 or infinite
    }
    for (long step = 0; step < count; ++step) {
        // The exponent is applied one power of ten at a time in long double; "+3" multiplies by 10
        // three times.
        value = negative ? value * 0.1L : value * 10;
        if (value == 0 || std::isinf(value))
            break;
    }
    value_ = double(value);
}

t_symNotList* t_linkSym::clone() const { DORASM_NOT_IMPLEMENTED(); }

void PrintVerboseFileList() {}

}  // namespace dorasm
