#pragma once
// Gives the keyboard focus back to where it was once a window's menu bar is done with.
// Opening a menu by its mnemonic (Alt and the underlined letter) moves the focus to
// the menu bar, and Qt does not always hand it back when the menu closes, whether an
// item was picked or the user left with Escape: the next arrow key would then move in
// the menu bar instead of the list. After every menu of the bar has closed and the bar
// is no longer highlighted, a focus still on the bar returns to the last widget of the
// bar's window that had it. A handler that moved the focus itself is left alone.
class QMenuBar;

void KeepFocusAcrossMenuBar(QMenuBar *bar);
