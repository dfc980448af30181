#include "platform/framework/gui/forms/MenuBarFocus.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

namespace {

class TMenuBarFocusKeeper : public QObject {
public:
    explicit TMenuBarFocusKeeper(QMenuBar *bar) : QObject(bar), m_bar(bar)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            QWidget *owner = m_bar->parentWidget();
            if (now && now != m_bar && owner && owner->isAncestorOf(now))
                m_last = now;
        });
        m_bar->installEventFilter(this);
        const auto actions = m_bar->actions();
        for (QAction *action : actions)
            watch(action);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_bar) {
            if (event->type() == QEvent::ActionAdded)
                watch(static_cast<QActionEvent *>(event)->action());
            else if (event->type() == QEvent::KeyPress)
                scheduleCheck(); // Escape on the highlighted bar leaves it
        }
        return false;
    }

private:
    void watch(QAction *action)
    {
        if (QMenu *menu = action->menu())
            connect(menu, &QMenu::aboutToHide, this, &TMenuBarFocusKeeper::scheduleCheck, Qt::UniqueConnection);
    }

    // After the event in progress: the menu is hidden and the bar has settled by then.
    void scheduleCheck() { QTimer::singleShot(0, this, &TMenuBarFocusKeeper::check); }

    void check()
    {
        if (QApplication::focusWidget() != m_bar || QApplication::activePopupWidget() || m_bar->activeAction())
            return;
        if (m_last && m_last->isVisible() && m_last->isEnabled())
            m_last->setFocus(Qt::MenuBarFocusReason);
    }

    QMenuBar *m_bar;
    QPointer<QWidget> m_last;
};

} // namespace

void KeepFocusAcrossMenuBar(QMenuBar *bar)
{
    if (bar)
        new TMenuBarFocusKeeper(bar);
}
