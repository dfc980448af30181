#pragma once
// The server's log: one line per event, UTC time first, to a file or to standard
// error, safe from any thread. Callers never pass secrets or packet contents; text
// that comes from a client is cleaned of control characters and cut short so it
// cannot forge lines.
#include <QFile>
#include <QString>

#include <mutex>

class ServerLog {
public:
    // Empty path: standard error. Returns false (and logs to standard error) when
    // the file cannot be opened.
    bool Open(const QString &path);
    void Write(const QString &line);

    // Client-supplied text made fit for one log field.
    static QString Clean(const QString &text, int maxChars = 80);

private:
    std::mutex m_mutex;
    QFile m_file;
};
