// The numeric values every calculation of dorasm2 uses: a 64-bit integer
// that remembers overflow, and a floating value.  Overflow never stops a
// calculation; it is carried to the end and shown as "## Overflow ##".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorasm {

class IntValue {
public:
    IntValue() = default;
    IntValue(int32_t value) { set(value); }  // sign-extended, overflow clear
    static IntValue fromInt64(int64_t value);

    // --- the value ---
    uint32_t low() const { return low_; }
    int32_t high() const { return high_; }
    int64_t value() const;
    bool overflow() const { return overflow_; }
    // Remainder (of the magnitudes) of the last division or modulo.
    uint32_t remainderLow() const { return remainderLow_; }
    uint32_t remainderHigh() const { return remainderHigh_; }
    uint64_t remainder() const { return (uint64_t(remainderHigh_) << 32) | remainderLow_; }
    bool isNegative() const { return high_ < 0; }
    bool isZero() const { return low_ == 0 && high_ == 0; }

    void set(int32_t value);
    void setInt64(int64_t value);

    // --- arithmetic; an overflowed operand makes the result a copy of it ---
    IntValue& add(const IntValue& other);
    IntValue& add(int32_t other);
    IntValue& subtract(const IntValue& other);
    IntValue& negate();
    IntValue& complement();
    IntValue& bitAnd(const IntValue& other);
    IntValue& bitOr(const IntValue& other);
    IntValue& bitXor(const IntValue& other);
    IntValue& shiftLeft(int count);
    IntValue& shiftRightArithmetic(int count);  // keeps the sign
    IntValue& shiftRightLogical(int count);  // brings in zeros
    IntValue& multiply16(uint16_t other);
    IntValue& multiply(int32_t other);
    IntValue& multiply(const IntValue& other);
    IntValue& divide(const IntValue& other);  // division by 0 overflows
    IntValue& modulo(const IntValue& other);  // modulo 0 overflows
    // Mirrors the low n bits (n up to 31) and returns the mirror; larger n
    // changes nothing and returns 0.
    uint32_t reverseLowBits(int count);

    // --- comparison (signed 64-bit) ---
    bool equals(const IntValue& other) const;
    bool equals(int32_t other) const;
    bool greaterOrEqual(const IntValue& other) const;
    bool greaterOrEqual(int32_t other) const;
    bool lessOrEqual(const IntValue& other) const;
    bool lessOrEqual(int32_t other) const;

    // --- text ---
    // "## Overflow ##" after overflow; hexadecimal: upper-case digits of the
    // two's complement without prefix or leading zeros; decimal: "-" and the
    // digits of the magnitude.
    std::string text(bool hexadecimal = false) const;
    void print(bool hexadecimal = false) const;
    // value = value * radix + digit for each character; radix 1..36.
    // Returns the number of characters taken.
    int parseDigits(std::string_view digits, int radix);

private:
    void setOverflow(bool tooLarge);
    void setMagnitude(uint64_t magnitude, bool negative);  // overflow when it does not fit
    uint64_t bits() const { return (uint64_t(uint32_t(high_)) << 32) | low_; }
    void setBits(uint64_t bits);

    uint32_t low_ = 0;
    int32_t high_ = 0;
    bool overflow_ = false;
    uint32_t remainderLow_ = 0;
    uint32_t remainderHigh_ = 0;
};

class FloatValue {
public:
    FloatValue() = default;
    FloatValue(double value) : value_(value) {}
    double value() const { return value_; }
    void set(double value) { value_ = value; }

    // "%.16lg", with ".0" appended when the text has no ".", "E" or "e".
    std::string text() const;
    // "%.16lg" through the message layer.
    void print() const;
    // Builds the value from the digits before the point, the digits after it
    // and the exponent text (optional sign, decimal digits).
    void parse(std::string_view integerDigits, std::string_view fractionDigits, std::string_view exponent);

private:
    double value_ = 0.0;
};

}  // namespace dorasm
