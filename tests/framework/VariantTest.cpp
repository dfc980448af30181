#include "platform/framework/core/variant/Variant.h"

#include <gtest/gtest.h>

TEST(Variant, EmptyAndNullAreDistinct)
{
    const Variant empty;
    const Variant null = Variant::null();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(null.isEmpty());
    EXPECT_NE(empty, null);
    EXPECT_EQ(empty.toString(), QString());
    EXPECT_EQ(null.toString(), QString());
}

TEST(Variant, TextOfEachKind)
{
    struct Case {
        Variant value;
        QString text;
    };
    const Case cases[] = {
        {Variant("03"), "03"},
        {Variant(1), "1"},
        {Variant(1.5), "1,5"},
        {Variant(true), "True"},
        {Variant(QDateTime(QDate(2026, 1, 31), QTime(0, 0))), "31/01/2026"},
        {Variant(QDateTime(QDate(2026, 1, 31), QTime(13, 5, 9))), "31/01/2026 13:05:09"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value.toString(), c.text) << c.value.kindName().toStdString();
}

TEST(Variant, ArrayElementZeroAndVariantErrors)
{
    const Variant parameter = Variant::array({Variant("03"), Variant(7)});
    EXPECT_EQ(parameter[0].toString(), "03");
    EXPECT_EQ(parameter.count(), 2);
    EXPECT_THROW((void)Variant("03")[0], EVariantError);
    EXPECT_THROW((void)parameter[2], EVariantError);
    EXPECT_THROW((void)parameter.toString(), EVariantError);
    EXPECT_THROW((void)Variant("abc").toDouble(), EVariantError);
    EXPECT_THROW((void)Variant::null().toInt(), EVariantError);
}

TEST(Variant, NumbersAndDatesFromText)
{
    EXPECT_DOUBLE_EQ(Variant("1234,50").toDouble(), 1234.5);
    EXPECT_EQ(Variant(" 42 ").toInt(), 42);
    EXPECT_EQ(Variant("05/02/2026").toDateTime(), QDateTime(QDate(2026, 2, 5), QTime(0, 0)));
    EXPECT_THROW((void)Variant("31/02/2026").toDateTime(), EVariantError);
    EXPECT_EQ(Variant::packet("xy").toPacket(), QByteArray("xy"));
}
