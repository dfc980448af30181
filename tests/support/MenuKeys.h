#pragma once
// Menus driven from a test as a user does: events let through, and the open menus and
// the highlighted menu bar closed with Escape. Header only, for the framework's suites
// (which link no test library) as for the screens'.
#include <QApplication>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

namespace nfse_test {

// A few rounds of the event loop: what a click or key posted has happened.
inline void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline QWidget *Popup() { return QApplication::activePopupWidget(); }

// Escape until no menu is open and the bar is no longer highlighted (Escape on a menu
// of the bar, opened by a click too, leaves the bar highlighted).
inline void EscapeMenus()
{
    for (int i = 0; i < 4 && (Popup() || qobject_cast<QMenuBar *>(QApplication::focusWidget())); ++i) {
        QTest::keyClick(Popup() ? Popup() : QApplication::focusWidget(), Qt::Key_Escape);
        Settle();
    }
}

} // namespace nfse_test
