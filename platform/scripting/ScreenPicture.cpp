// The picture `screenshot` saves; see ScreenPicture.h.
#include "platform/scripting/ScreenPicture.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>

int ScreenPictureTitleHeight() { return QFontMetrics(QApplication::font()).height() + 8; }

namespace {

// What a window manager would put a frame around: ordinary windows and dialogs.
bool framed(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && !window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The window's place on the desktop, its frame included when it gets one.
QRect outerRect(const QWidget *window)
{
    const QRect client(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (!framed(window))
        return client;
    return client.adjusted(-1, -1 - ScreenPictureTitleHeight(), 1, 1);
}

void drawFrame(QPainter &painter, const QWidget *window, const QRect &outer)
{
    const QPalette palette = QApplication::palette();
    const bool active = window == QApplication::activeWindow();
    const QColor bar = active ? palette.color(QPalette::Active, QPalette::Highlight) : QColor(0x8c, 0x8c, 0x8c);
    const QColor text = active ? palette.color(QPalette::Active, QPalette::HighlightedText) : QColor(Qt::white);
    painter.fillRect(outer, bar);
    QRect title(outer.left() + 1, outer.top() + 1, outer.width() - 2, ScreenPictureTitleHeight());
    title.adjust(8, 0, -8, 0);
    QFont font = QApplication::font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(text);
    const QString caption = QFontMetrics(font).elidedText(window->windowTitle(), Qt::ElideRight, title.width());
    painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeft, caption);
}

} // namespace

QPixmap ComposeScreenPicture(QWidget &mainWindow)
{
    const QPixmap base = mainWindow.grab();
    const QRect mainRect(mainWindow.mapToGlobal(QPoint(0, 0)), mainWindow.size());
    // Framed windows first, pop-ups (menus, lists) last: they show above them all, and
    // the active window above the other framed ones.
    QList<QWidget *> windows;
    const auto topLevels = QApplication::topLevelWidgets();
    for (QWidget *window : topLevels)
        if (window != &mainWindow && window->isVisible() && window->windowType() != Qt::ToolTip)
            windows.append(window);
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget *a, const QWidget *b) {
        const auto rank = [](const QWidget *w) {
            return !framed(w) ? 2 : (w == QApplication::activeWindow() ? 1 : 0);
        };
        return rank(a) < rank(b);
    });
    QRect canvas = mainRect;
    for (const QWidget *window : std::as_const(windows))
        canvas |= outerRect(window);
    if (canvas == mainRect && windows.isEmpty())
        return base;

    const qreal ratio = base.devicePixelRatio();
    QPixmap picture(canvas.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(0x3a, 0x4a, 0x5a));
    QPainter painter(&picture);
    const QPoint origin = canvas.topLeft();
    painter.drawPixmap(mainRect.topLeft() - origin, base);
    for (QWidget *window : std::as_const(windows)) {
        const QRect outer = outerRect(window).translated(-origin);
        if (framed(window))
            drawFrame(painter, window, outer);
        painter.drawPixmap(window->mapToGlobal(QPoint(0, 0)) - origin, window->grab());
    }
    painter.end();
    return picture;
}
