// The tick pictures of the invoice grid, built to their pixel layout: a box with a
// black top and left edge, an inner square, a silver shadow on the right and at the
// bottom, and for the ticked kinds a check mark. Rows and columns count from 0 at the
// top left.
#include "screens/Cli_4113700_01/TickPictures.h"

#include <QPixmap>
#include <QVector>

#include <initializer_list>
#include <utility>

namespace {

// The classic 16-colour palette; the pictures use five of its entries.
enum PaletteIndex : uchar {
    Black = 0, Maroon, Green, Olive, Navy, Purple, Teal, Gray,
    Silver, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White
};

QVector<QRgb> SixteenColours()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
            qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// The check mark: for each row, the runs of columns it covers (first, last).
struct MarkRow {
    int row;
    std::initializer_list<std::pair<int, int>> runs;
};

const MarkRow CheckMark[] = {
    {4, {{10, 10}}},
    {5, {{9, 10}}},
    {6, {{4, 4}, {8, 10}}},
    {7, {{4, 5}, {7, 9}}},
    {8, {{4, 8}}},
    {9, {{5, 7}}},
    {10, {{6, 6}}},
};

} // namespace

QImage BuildTickPicture(TTickPicture kind)
{
    QImage image(16, 16, QImage::Format_Indexed8);
    image.setColorTable(SixteenColours());
    image.fill(Olive);

    // Silver shadow: column 13 and row 13, positions 1 to 13.
    for (int i = 1; i <= 13; ++i) {
        image.setPixel(13, i, Silver);
        image.setPixel(i, 13, Silver);
    }
    // Black top and left edges, positions 2 to 11.
    for (int i = 2; i <= 11; ++i) {
        image.setPixel(i, 2, Black);
        image.setPixel(2, i, Black);
    }
    const uchar inner = kind == TTickPicture::Gray ? Silver : White;
    for (int y = 3; y <= 11; ++y)
        for (int x = 3; x <= 11; ++x)
            image.setPixel(x, y, inner);

    if (kind != TTickPicture::Uncheck) {
        const uchar mark = kind == TTickPicture::Gray ? Gray : Black;
        for (const MarkRow &line : CheckMark)
            for (const auto &[first, last] : line.runs)
                for (int x = first; x <= last; ++x)
                    image.setPixel(x, line.row, mark);
    }
    return image;
}

TImage::TImage(QWidget *parent) : QLabel(parent) {}

void TImage::SetPicture(const QImage &picture)
{
    m_picture = picture;
    setPixmap(QPixmap::fromImage(picture));
    resize(picture.size());
}
