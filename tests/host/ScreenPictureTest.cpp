// The picture `screenshot` saves: the main window's own pixels are kept as they are; a
// dialog gets a title bar with its caption above it and a thin border, growing the
// picture where it sticks out past the main window; a pop-up menu gets no frame.
#include "platform/scripting/ScriptRunner.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr QRgb MainColour = 0xffe0d040;
constexpr QRgb DialogColour = 0xff40a060;

void Paint(QWidget &widget, QRgb colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(colour));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

struct Desktop {
    QWidget main;
    QDialog dialog{nullptr};

    Desktop()
    {
        Paint(main, MainColour);
        main.setGeometry(50, 50, 400, 300);
        Paint(dialog, DialogColour);
        dialog.setWindowTitle(QStringLiteral("Erros da Nota Fiscal"));
        // Level with the main window's top, 20 pixels in: only its bar sticks out.
        dialog.setGeometry(70, 50, 200, 100);
        main.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
    }
};

TEST(ScreenPicture, TheMainWindowAloneIsItsOwnPicture)
{
    Desktop desktop;
    const QImage picture = ComposeScreenPicture(desktop.main).toImage();
    EXPECT_EQ(picture, desktop.main.grab().toImage());
}

TEST(ScreenPicture, ADialogGetsATitleBarWithItsCaptionAboveIt)
{
    Desktop desktop;
    const QImage alone = desktop.main.grab().toImage();
    desktop.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop.dialog));
    const int bar = ScreenPictureTitleHeight();
    const QImage picture = ComposeScreenPicture(desktop.main).toImage().convertToFormat(alone.format());

    // Taller by the bar and the border above it; the main window's pixels unchanged
    // beside the dialog.
    ASSERT_EQ(picture.size(), QSize(400, 300 + bar + 1));
    EXPECT_EQ(picture.copy(0, bar + 1, 20 - 1, 300), alone.copy(0, 0, 20 - 1, 300));
    EXPECT_EQ(picture.copy(221, bar + 1, 179, 300), alone.copy(221, 0, 179, 300));
    // The dialog itself where it shows.
    EXPECT_EQ(picture.pixel(20 + 100, bar + 1 + 50), DialogColour);
    // The bar: neither the dialog's colour nor the main window's, and it shows the
    // caption (another caption, other pixels).
    const QRgb barPixel = picture.pixel(20 + 199, bar / 2 + 1);
    EXPECT_NE(barPixel, DialogColour);
    EXPECT_NE(barPixel, MainColour);
    const QImage captioned = picture.copy(20, 1, 200, bar);
    desktop.dialog.setWindowTitle(QStringLiteral("Cancelamento"));
    const QImage renamed = ComposeScreenPicture(desktop.main).toImage().convertToFormat(alone.format());
    EXPECT_NE(renamed.copy(20, 1, 200, bar), captioned);
    // The thin border beside the dialog.
    EXPECT_EQ(picture.pixel(19, bar + 1 + 50), barPixel);
}

TEST(ScreenPicture, APopupMenuHasNoFrame)
{
    Desktop desktop;
    const QImage alone = desktop.main.grab().toImage();
    QMenu menu;
    menu.addAction(QStringLiteral("Enviar E-mail da NF Selecionada"));
    menu.popup(QPoint(150, 150));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage picture = ComposeScreenPicture(desktop.main).toImage().convertToFormat(alone.format());
    ASSERT_EQ(picture.size(), alone.size());
    const QPoint at = menu.mapToGlobal(QPoint(0, 0)) - QPoint(50, 50);
    // The main window right above the menu and the menu's own first pixel row.
    EXPECT_EQ(picture.pixel(at.x() + 5, at.y() - 1), MainColour);
    const QImage own = menu.grab().toImage().convertToFormat(alone.format());
    EXPECT_EQ(picture.copy(at.x(), at.y(), menu.width(), 1), own.copy(0, 0, menu.width(), 1));
    menu.close();
}

} // namespace
