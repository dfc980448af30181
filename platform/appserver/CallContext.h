#pragma once
// What a remote method gets besides its arguments: the worker's own database
// connection (opened on first use), the caller for messages and logs, and the
// server's settings. A context lives for one call on one worker thread.
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <stdexcept>

class ServerSettings;

// A failure a remote method reports to the user: its text travels in the wrapped
// failure and CheckResultServ shows it. Portuguese, no secrets.
class ERemoteError : public std::runtime_error {
public:
    explicit ERemoteError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct CallContext {
    QString server;  // "DFS61000.rdm4113700"
    QString method;
    QString caller;  // as the client named itself (operator@workstation)
    int worker = -1; // index of the worker thread
    QString requestId; // "<server instance>-<n>", as the call's log line has it
    const ServerSettings *settings = nullptr;

    // The worker's database connection, open. Throws ERemoteError when the database
    // cannot be opened. The connection belongs to the worker's thread: never keep it
    // past the call or hand it to another thread.
    QSqlDatabase Database();

    // Set by the worker: opens (or reuses) its connection.
    std::function<QSqlDatabase()> openDatabase;
};
