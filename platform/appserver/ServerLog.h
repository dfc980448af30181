#pragma once
// The server's log: one line per event, UTC time first, to a file or to standard
// error, safe from any thread. Callers never pass secrets or packet contents; text
// that comes from a client is cleaned of control characters and cut short so it
// cannot forge lines.
//
// Reopen() opens the file by its name again (after logrotate renamed it, on SIGHUP):
// the lines go to the new file from then on, none is lost between the two.
#include <QFile>
#include <QString>

#include <memory>
#include <mutex>

class ServerLog {
public:
    // Empty path: standard error. Returns false (and logs to standard error) when
    // the file cannot be opened.
    bool Open(const QString &path);
    // Opens the file of Open again; true when the lines now go to a file of that
    // name. When it cannot be opened the old file is kept, with a line saying why.
    bool Reopen();
    void Write(const QString &line);

    // Client-supplied text made fit for one log field.
    static QString Clean(const QString &text, int maxChars = 80);

private:
    void WriteLocked(const QByteArray &text);
    std::mutex m_mutex;
    QString m_path;
    std::unique_ptr<QFile> m_file;
};
