#include "platform/framework/gui/routines/WaitAnimation.h"

#include "contracts/HostRoutines.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>

#include <cmath>

namespace {
struct Level {
    QPointer<QWidget> over;
    int kind;
    QString text;
};

QList<Level> &Levels()
{
    static QList<Level> levels;
    return levels;
}

QPointer<TWaitAnimation> &Window()
{
    static QPointer<TWaitAnimation> window;
    return window;
}

bool &CursorSet()
{
    static bool set = false;
    return set;
}

constexpr int FrameIntervalMs = 60;
constexpr int FramesPerCycle = 24;
} // namespace

namespace {
constexpr Qt::WindowFlags LooseFlags = Qt::Tool | Qt::FramelessWindowHint |
                                       Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
} // namespace

TWaitAnimation::TWaitAnimation() : QWidget(nullptr, LooseFlags)
{
    setObjectName(QStringLiteral("frmAguarde"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(300, 84);
    m_timer.setInterval(FrameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_frame;
        update();
    });
    m_timer.start();
}

QString TWaitAnimation::DefaultText(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("Conectando ao servidor de aplicação...");
    case 1: return QStringLiteral("Processando, aguarde...");
    default: return QStringLiteral("Aguarde...");
    }
}

void TWaitAnimation::Configure(QWidget *over, int kind, const QString &text)
{
    m_kind = kind;
    m_text = text.isEmpty() ? DefaultText(kind) : text;
    // A hidden form (a dialog refreshed behind the scenes) cannot show it: the active
    // window then carries it, and without one it stands alone.
    QWidget *host = over ? over->window() : nullptr;
    if (host && !host->isVisible()) {
        over = QApplication::activeWindow();
        host = over && over->isVisible() && over != this ? over : nullptr;
    }
    if (parentWidget() != host) {
        setParent(host, host ? Qt::Widget : LooseFlags);
        if (!host)
            setAttribute(Qt::WA_ShowWithoutActivating);
    }
    if (host) {
        // Centred over the form, which may be an MDI child inside the host's window.
        const QPoint centre = over->mapTo(host, over->rect().center());
        QRect place(QPoint(), size());
        place.moveCenter(centre);
        place.moveLeft(qBound(0, place.left(), qMax(0, host->width() - width())));
        place.moveTop(qBound(0, place.top(), qMax(0, host->height() - height())));
        move(place.topLeft());
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    update();
}

bool TWaitAnimation::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        event->accept();
        return true; // takes no input
    default:
        return QWidget::event(event);
    }
}

void TWaitAnimation::paintEvent(QPaintEvent *)
{
    ++m_paints;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(frame, 6, 6);

    const QRectF art(12, 12, 60, 60);
    switch (m_kind) {
    case 0: drawConnecting(painter, art); break;
    case 1: drawTransmitting(painter, art); break;
    default: drawSpinner(painter, art); break;
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(84, 8, width() - 94, height() - 16),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_text);
}

void TWaitAnimation::drawSpinner(QPainter &painter, const QRectF &area) const
{
    const QPointF centre = area.center();
    const double radius = area.width() / 2 - 4;
    const int spokes = 12;
    const int lead = m_frame % spokes;
    QColor colour = palette().color(QPalette::Highlight);
    for (int i = 0; i < spokes; ++i) {
        const int age = (lead - i + spokes) % spokes;
        colour.setAlphaF(1.0 - age / double(spokes));
        painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
        const double angle = 2 * M_PI * i / spokes;
        const QPointF dir(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + dir * radius * 0.45, centre + dir * radius);
    }
}

void TWaitAnimation::drawConnecting(QPainter &painter, const QRectF &area) const
{
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor lit = palette().color(QPalette::Highlight);
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    const QRectF left(area.left(), area.top() + 18, 16, 14);
    const QRectF right(area.right() - 16, area.top() + 18, 16, 14);
    painter.drawRect(left);
    painter.drawRect(right);
    // Dots travel from the client to the server.
    const int dots = 4;
    const double span = right.left() - left.right() - 6;
    for (int i = 0; i < dots; ++i) {
        const double phase = std::fmod((m_frame % FramesPerCycle) / double(FramesPerCycle) +
                                           i / double(dots), 1.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit);
        painter.drawEllipse(QPointF(left.right() + 3 + phase * span, left.center().y()), 2.5, 2.5);
    }
}

void TWaitAnimation::drawTransmitting(QPainter &painter, const QRectF &area) const
{
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor lit = palette().color(QPalette::Highlight);
    const double phase = (m_frame % FramesPerCycle) / double(FramesPerCycle);
    // A sheet slides into the tray and a new one follows.
    const QRectF tray(area.right() - 22, area.top() + 14, 22, 32);
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(tray);
    const double x = area.left() + phase * (tray.left() - area.left() - 4);
    QPainterPath sheet;
    sheet.addRect(QRectF(x, area.top() + 20, 14, 20));
    painter.setBrush(lit);
    painter.drawPath(sheet);
}

void ActiveShowAvi(QWidget *form, int kind, const QString &text)
{
    Levels().append({form, kind, text});
    if (!Window())
        Window() = new TWaitAnimation();
    if (!CursorSet()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        CursorSet() = true;
    }
    Window()->Configure(form, kind, text);
    Window()->show();
    if (Window()->parentWidget())
        Window()->raise();
}

void DeactiveShowAvi()
{
    if (Levels().isEmpty())
        return;
    Levels().removeLast();
    if (!Levels().isEmpty()) {
        const Level &outer = Levels().last();
        if (Window()) {
            Window()->Configure(outer.over, outer.kind, outer.text);
            Window()->show();
        }
        return;
    }
    if (Window()) {
        Window()->hide();
        delete Window().data();
    }
    if (CursorSet()) {
        QApplication::restoreOverrideCursor();
        CursorSet() = false;
    }
}

WaitAnimationHidden::WaitAnimationHidden()
{
    if (Window() && Window()->isVisible()) {
        m_hidden = Window();
        m_hidden->hide();
    }
    if (CursorSet()) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        m_cursor = true;
    }
}

WaitAnimationHidden::~WaitAnimationHidden()
{
    if (m_cursor)
        QApplication::restoreOverrideCursor();
    if (m_hidden && m_hidden == Window() && !Levels().isEmpty())
        m_hidden->show();
}

TWaitAnimation *CurrentWaitAnimation() { return Window().data(); }

int WaitAnimationDepth() { return int(Levels().size()); }
