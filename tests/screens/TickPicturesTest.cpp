// The tick pictures against their pixel layout: edges, inner square, shadow, the
// check mark, and that olive is the only background colour.
#include "screens/Cli_4113700_01/TickPictures.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

const QRgb olive = qRgb(128, 128, 0);
const QRgb black = qRgb(0, 0, 0);
const QRgb white = qRgb(255, 255, 255);
const QRgb silver = qRgb(192, 192, 192);
const QRgb grey = qRgb(128, 128, 128);

// The check mark as rows of 16 characters, '#' marked.
const char *const markRows[16] = {
    "................", "................", "................", "................",
    "..........#.....", ".........##.....", "....#...###.....", "....##.###......",
    "....#####.......", ".....###........", "......#.........", "................",
    "................", "................", "................", "................",
};

bool InMark(int x, int y) { return markRows[y][x] == '#'; }

// The expected colour of pixel (x, y) for a picture with inner colour `inner` and
// mark colour `mark` (0 for none).
QRgb Expected(int x, int y, QRgb inner, QRgb mark, bool withMark)
{
    if (withMark && InMark(x, y))
        return mark;
    if (x >= 3 && x <= 11 && y >= 3 && y <= 11)
        return inner;
    if ((y == 2 && x >= 2 && x <= 11) || (x == 2 && y >= 2 && y <= 11))
        return black;
    if ((x == 13 && y >= 1 && y <= 13) || (y == 13 && x >= 1 && x <= 13))
        return silver;
    return olive;
}

struct Case {
    TTickPicture kind;
    QRgb inner;
    QRgb mark;
    bool withMark;
    const char *name;
};

class TickPictures : public ::testing::TestWithParam<Case> {};

std::string CaseName(const ::testing::TestParamInfo<Case> &c) { return c.param.name; }

TEST_P(TickPictures, EveryPixelFollowsTheLayout)
{
    const Case c = GetParam();
    const QImage image = BuildTickPicture(c.kind);
    ASSERT_EQ(image.size(), QSize(16, 16));
    EXPECT_LE(image.colorCount(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, Expected(x, y, c.inner, c.mark, c.withMark) & 0xFFFFFF)
                << c.name << " pixel (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TickPictures,
                         ::testing::Values(Case{TTickPicture::Uncheck, white, 0, false, "imgUncheck"},
                                           Case{TTickPicture::Check, white, black, true, "imgCheck"},
                                           Case{TTickPicture::Gray, silver, grey, true, "imgGray"}),
                         CaseName);

TEST(TickPictures, TheCornersAreTheTransparentColour)
{
    for (TTickPicture kind : {TTickPicture::Uncheck, TTickPicture::Check, TTickPicture::Gray}) {
        const QImage image = BuildTickPicture(kind);
        for (QPoint p : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15), QPoint(12, 5), QPoint(14, 14)})
            EXPECT_EQ(QColor(image.pixel(p)), TickTransparentColor());
    }
}

} // namespace
