#include <gtest/gtest.h>

#include "dorasm/values.h"

using dorasm::IntValue;

TEST(IntValue, AddsAndMarksOverflow) {
    IntValue v = IntValue::fromInt64(0x7FFFFFFFFFFFFFFF);
    v.add(1);
    EXPECT_TRUE(v.overflow());
    EXPECT_EQ(v.text(), "## Overflow ##");
}
