// Integer conversion at the edges of the 64-bit range: a number that has no 64-bit
// integer form must be refused, never turned into an arbitrary value.
#include "platform/framework/core/variant/Variant.h"

#include <gtest/gtest.h>

#include <limits>

TEST(VariantIntegerRange, NumbersBeyondTheRangeAreRefused)
{
    const Variant cases[] = {
        Variant(1e30),
        Variant(-1e30),
        Variant(9223372036854775808.0), // 2^63, one past the largest
        Variant(std::numeric_limits<double>::infinity()),
        Variant(std::numeric_limits<double>::quiet_NaN()),
        Variant("-92233720368547758083"),
        Variant("99999999999999999999"),
        Variant("1e19"),
    };
    for (const Variant &value : cases)
        EXPECT_THROW(value.toInt(), EVariantError) << value.kindName().toStdString();
}

TEST(VariantIntegerRange, NumbersAtTheEdgesConvert)
{
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    EXPECT_EQ(Variant(-9223372036854775808.0).toInt(), min);
    EXPECT_EQ(Variant(9223372036854774784.0).toInt(), 9223372036854774784LL); // largest double below 2^63
    EXPECT_EQ(Variant("9223372036854775807").toInt(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(Variant("-9223372036854775808").toInt(), min);
    EXPECT_EQ(Variant(2.5).toInt(), 3);
    EXPECT_EQ(Variant("-2,5").toInt(), -3);
}
