// IntValue and FloatValue: the numeric table of the tool.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dorasm/values.h"

namespace {

using dorasm::FloatValue;
using dorasm::IntValue;

// Sar shifts right keeping the sign, and Shr shifts right filling with zeros.
enum class Op { Add, Sub, Mul, Div, Mod, And, Or, Xor, Shl, Sar, Shr };

// text is the expected text() of the result, and overflow is its expected flag.
struct BinaryCase {
    int64_t a;
    Op op;
    int64_t b;
    const char* text;  // decimal text of the result
    bool overflow;
};

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// Division cuts toward zero, and modulo is negative when exactly one operand is: 7 % -2 is -1 and
// -7 % -2 is 1. Division or modulo by zero, kMin / -1, and products past 64 bits (2^32 * 2^31 =
// 2^63) overflow, while 2^30 * -2^31 = -2^61 fits. Shift counts of 64 or more give 0, or -1 for a
// negative value under Sar. A negative count leaves the value unchanged, and 1 << 63 lands on kMin
// without overflow.
const BinaryCase kBinaryCases[] = {
    {2, Op::Add, 3, "5", false},
    {kMax, Op::Add, 1, "## Overflow ##", true},
    {kMin, Op::Add, -1, "## Overflow ##", true},
    {kMin, Op::Sub, 1, "## Overflow ##", true},
    {-5, Op::Sub, 7, "-12", false},
    {-7, Op::Div, 2, "-3", false},
    {7, Op::Div, -2, "-3", false},
    {-7, Op::Div, -2, "3", false},
    {-7, Op::Mod, 2, "-1", false},
    {7, Op::Mod, -2, "-1", false},
    {-7, Op::Mod, -2, "1", false},
    {1, Op::Div, 0, "## Overflow ##", true},
    {1, Op::Mod, 0, "## Overflow ##", true},
    {kMin, Op::Div, -1, "## Overflow ##", true},
    {kMin, Op::Div, 1, "-9223372036854775808", false},
    {0x100000000LL, Op::Mul, 0x80000000LL, "## Overflow ##", true},
    {0x40000000LL, Op::Mul, -0x80000000LL, "-2305843009213693952", false},
    {-3, Op::Mul, -4, "12", false},
    {0x0F0F, Op::And, 0x00FF, "15", false},
    {0x0F00, Op::Or, 0x00F0, "4080", false},
    {0xFF, Op::Xor, 0x0F, "240", false},
    {1, Op::Shl, 63, "-9223372036854775808", false},
    {1, Op::Shl, 64, "0", false},
    {5, Op::Shl, 0, "5", false},
    {5, Op::Shl, -3, "5", false},
    {-16, Op::Sar, 2, "-4", false},
    {-16, Op::Sar, 64, "-1", false},
    {-16, Op::Sar, 100, "-1", false},
    {16, Op::Sar, 64, "0", false},
    {-16, Op::Shr, 60, "15", false},
    {-16, Op::Shr, 64, "0", false},
    {-16, Op::Shr, -1, "-16", false},
    {kMax, Op::Add, 0, "9223372036854775807", false},
};

// Shifts take b as a plain int count, while the other operations take it as an IntValue. The final
// return is reached only by an op outside the enum.
IntValue apply(int64_t a, Op op, int64_t b) {
    IntValue x = IntValue::fromInt64(a);
    IntValue y = IntValue::fromInt64(b);
    switch (op) {
    case Op::Add: return x.add(y);
    case Op::Sub: return x.subtract(y);
    case Op::Mul: return x.multiply(y);
    case Op::Div: return x.divide(y);
    case Op::Mod: return x.modulo(y);
    case Op::And: return x.bitAnd(y);
    case Op::Or: return x.bitOr(y);
    case Op::Xor: return x.bitXor(y);
    case Op::Shl: return x.shiftLeft(int(b));
    case Op::Sar: return x.shiftRightArithmetic(int(b));
    case Op::Shr: return x.shiftRightLogical(int(b));
    }
    return x;
}

TEST(IntValue, NumericTable) {
    for (const BinaryCase& c : kBinaryCases) {
        IntValue result = apply(c.a, c.op, c.b);
        // The trace shows the op as its index in Op, for example op3 for Div.
        SCOPED_TRACE(testing::Message() << c.a << " op" << int(c.op) << " " << c.b);
        EXPECT_EQ(result.text(), c.text);
        EXPECT_EQ(result.overflow(), c.overflow);
    }
}

TEST(IntValue, OverflowSaturatesAndSticks) {
    IntValue big = IntValue::fromInt64(kMax);
    // An overflowed sum saturates: kMax + 1 keeps kMax and sets the flag.
    big.add(1);
    EXPECT_TRUE(big.overflow());
    EXPECT_EQ(big.value(), kMax);
    // Subtracting kMax would give 0, but the flag stays set and the text still reads as overflow,
    // in hex form too.
    big.subtract(IntValue::fromInt64(kMax));  // anything afterwards keeps it
    EXPECT_TRUE(big.overflow());
    EXPECT_EQ(big.text(true), "## Overflow ##");

    IntValue small = IntValue::fromInt64(kMin);
    small.add(-1);
    // Saturation below zero stops at -kMax, which is one above kMin.
    EXPECT_EQ(small.value(), -kMax);

    // An overflowed right operand makes the result a copy of it.
    IntValue plain(3);
    // plain takes big's value kMax and its flag, instead of 3 + kMax.
    plain.add(big);
    EXPECT_TRUE(plain.overflow());
    EXPECT_EQ(plain.value(), kMax);

    IntValue mostNegative = IntValue::fromInt64(kMin);
    // kMin has no positive counterpart, so negating it overflows.
    mostNegative.negate();
    EXPECT_TRUE(mostNegative.overflow());
}

// remainder() keeps |a| mod |b| as an unsigned value whatever the signs: -7 / 2 leaves 1, and 100
// mod -30 gives the value -10 but a remainder of 10.
TEST(IntValue, DivisionKeepsRemainderOfMagnitudes) {
    IntValue v(-7);
    v.divide(IntValue(2));
    EXPECT_EQ(v.value(), -3);
    EXPECT_EQ(v.remainder(), 1u);
    IntValue w(100);
    w.modulo(IntValue(-30));
    EXPECT_EQ(w.value(), -10);
    EXPECT_EQ(w.remainder(), 10u);
}

// text(true) gives upper-case hex with no prefix, and a negative value shows its 64-bit two's
// complement, so -1 becomes sixteen F.
TEST(IntValue, Texts) {
    EXPECT_EQ(IntValue(-5).text(), "-5");
    EXPECT_EQ(IntValue(0).text(), "0");
    EXPECT_EQ(IntValue(0).text(true), "0");
    EXPECT_EQ(IntValue(-1).text(true), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(IntValue(0x1F).text(true), "1F");
    EXPECT_EQ(IntValue::fromInt64(1234567890123456789LL).text(), "1234567890123456789");
}

// Only the low n bits are reversed in place, and the new low field is returned. 0x18001 has low 15
// bits 0x0001, which reverse to 0x4000, so the value becomes 0x18000 | 0x4000 = 0x1C000. A width
// of 32 returns 0 and leaves the value unchanged.
TEST(IntValue, ReverseLowBits) {
    IntValue v(0x18001);
    EXPECT_EQ(v.reverseLowBits(15), 0x4000u);
    EXPECT_EQ(v.value(), 0x1C000);  // bits 15 and up unchanged
    IntValue w(0x1234);
    EXPECT_EQ(w.reverseLowBits(32), 0u);
    EXPECT_EQ(w.value(), 0x1234);
}

// Digits are read one by one in the radix, case-insensitively: "019" in radix 8 is (0*8+1)*8+9 =
// 17, and "zz" in radix 36 is 35*36+35 = 1295. The last row overflows and saturates at kMax with
// the flag set.
TEST(IntValue, ParsesDigitsInARadix) {
    struct Case {
        const char* digits;
        int radix;
        int64_t value;
        bool overflow;
    } cases[] = {
        {"1F", 16, 31, false},
        {"1f", 16, 31, false},
        {"101", 2, 5, false},
        {"019", 8, 17, false},
        {"zz", 36, 1295, false},
        {"7FFFFFFFFFFFFFFF", 16, kMax, false},
        {"99999999999999999999", 10, kMax, true},
    };
    for (const Case& c : cases) {
        IntValue v;
        // parseDigits returns the number of characters it consumed, which is every character in
        // each of these rows.
        EXPECT_EQ(v.parseDigits(c.digits, c.radix), int(std::string(c.digits).size()));
        EXPECT_EQ(v.value(), c.value) << c.digits;
        EXPECT_EQ(v.overflow(), c.overflow) << c.digits;
    }
}

// Comparisons take either a plain int or an IntValue; 0x100000000 compares above 1 on its full
// 64-bit value.
TEST(IntValue, Comparisons) {
    IntValue minusOne(-1);
    EXPECT_TRUE(minusOne.equals(-1));
    EXPECT_TRUE(minusOne.lessOrEqual(0));
    EXPECT_FALSE(minusOne.greaterOrEqual(IntValue(0)));
    EXPECT_TRUE(IntValue::fromInt64(0x100000000LL).greaterOrEqual(1));
}

TEST(FloatValue, Texts) {
    // A whole number gets ".0" so that it reads as a float, while exponent form gets none.
    EXPECT_EQ(FloatValue(3).text(), "3.0");
    EXPECT_EQ(FloatValue(2.5).text(), "2.5");
    EXPECT_EQ(FloatValue(-0.125).text(), "-0.125");
    EXPECT_EQ(FloatValue(1e300).text(), "1e+300");  // an exponent gets no ".0"
}

// parse takes the digits before the point, the digits after it and a signed exponent: "1", "",
// "+3" is 1e3, and "25", "", "-2" is 0.25. The leading zero of "0625" is kept as a fraction digit,
// giving 0.0625. Each call replaces the previous value.
TEST(FloatValue, ParsesParts) {
    FloatValue v;
    v.parse("12", "5", "");
    EXPECT_DOUBLE_EQ(v.value(), 12.5);
    v.parse("1", "", "+3");
    EXPECT_DOUBLE_EQ(v.value(), 1000.0);
    v.parse("25", "", "-2");
    EXPECT_DOUBLE_EQ(v.value(), 0.25);
    v.parse("0", "0625", "");
    EXPECT_DOUBLE_EQ(v.value(), 0.0625);
}

}  // namespace
