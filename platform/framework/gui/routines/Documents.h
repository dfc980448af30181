#pragma once
// Documents the client hands to the desktop: whether a person is there to see a
// viewer (not when messages go to a recorder: tests and script mode), and opening a
// file with the desktop's program for its kind.
#include <QString>

// True when message boxes are recorded and answered at once (tests, --script).
bool Unattended();
// Opens `path` with the desktop's viewer; false when the desktop refused.
bool OpenWithDesktop(const QString &path);
