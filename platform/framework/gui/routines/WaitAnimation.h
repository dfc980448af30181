#pragma once
// The wait animation behind ActiveShowAvi/DeactiveShowAvi: a small panel with a drawn
// animation and a text, laid over the calling form inside the form's own window. A
// timer drives the frames, so it keeps painting while a server call waits in an event
// loop that excludes user input. It is a child of that window rather than a window of
// its own because showing a window may activate it, and the focus leaving the form
// would fire its Exit events; it takes no focus and swallows keys and clicks. Without a
// form it is a frameless tool window.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QPainter;

class TWaitAnimation : public QWidget {
    Q_OBJECT
public:
    TWaitAnimation();

    // Kind 0 connecting, 1 transmitting, any other a plain spinner (6); an empty text
    // takes the kind's own.
    void Configure(QWidget *over, int kind, const QString &text);
    int Kind() const { return m_kind; }
    QString Text() const { return m_text; }
    // Frames advanced and paints done since it was created (used by tests to see that
    // it animates while a call waits).
    int FrameCount() const { return m_frame; }
    int PaintCount() const { return m_paints; }

    static QString DefaultText(int kind);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void drawConnecting(QPainter &painter, const QRectF &area) const;
    void drawTransmitting(QPainter &painter, const QRectF &area) const;
    void drawSpinner(QPainter &painter, const QRectF &area) const;

    QTimer m_timer;
    int m_kind = 6;
    QString m_text;
    int m_frame = 0;
    int m_paints = 0;
};

// While one lives, a shown animation is hidden and the cursor is the plain arrow: an
// error box must not look as if the work went on behind it. The animation comes back
// afterwards if it has not been closed meanwhile.
class WaitAnimationHidden {
public:
    WaitAnimationHidden();
    ~WaitAnimationHidden();
    WaitAnimationHidden(const WaitAnimationHidden &) = delete;
    WaitAnimationHidden &operator=(const WaitAnimationHidden &) = delete;

private:
    QPointer<TWaitAnimation> m_hidden;
    bool m_cursor = false;
};

// The animation shown now, or null. For tests and the script runner.
TWaitAnimation *CurrentWaitAnimation();
// How many ActiveShowAvi calls are not yet matched by DeactiveShowAvi.
int WaitAnimationDepth();
