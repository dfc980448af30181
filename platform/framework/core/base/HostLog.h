#pragma once
// The host's own log, in the user's data folder (QStandardPaths::AppDataLocation,
// "nfse-host.log"): one line per event, local time first, safe from any thread. It
// tells what a clerk's workstation did when a call or a screen went wrong: the
// server calls (method, server, duration, outcome), the errors and warnings shown to
// the clerk, and the modules loaded and unloaded. Nothing is written before Open()
// (tests and tools stay silent). Callers pass no secret (password, token, session
// key) and no packet contents; texts are cleaned of control characters and cut
// short, so that a line stays one line.
#include <QString>

namespace hostlog {

// Opens `path` for appending, making its folder; false when it cannot be opened
// (the host then runs without its log). An empty path: the user's data folder.
bool Open(const QString &path = {});
void Close();
bool IsOpen();
QString Path();
// The file in the user's data folder that Open() with no path takes.
QString DefaultPath();

void Write(const QString &line);
// Text made fit for one field of a line.
QString Clean(const QString &text, int maxChars = 300);

} // namespace hostlog
