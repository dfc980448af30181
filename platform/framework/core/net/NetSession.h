#pragma once
// What the connection takes from the host session: the access token, who calls
// (for the server's log), the bounds of a call and the TLS settings. Read at each
// connect, so a changed session applies to the next connection.
#include "platform/framework/core/session/Session.h"

#include <QList>
#include <QString>

#include <optional>

struct NetSessionSettings {
    QString token;              // never logged or shown
    QString caller;             // "operator@workstation"
    int connectTimeoutMs = 10000;
    int callTimeoutMs = 120000;
    qint64 maxMessageBytes = 64 * 1024 * 1024;
    std::optional<bool> tls;    // none: UseTls decides by the address
    QString tlsCaFile;
    QString tlsServerCertificate;
    QList<ServerAddress> fallbackServers; // tried in order when the screen's server is unreachable

    // TLS for a server at `host`: as the session says, else on for any address
    // off loopback.
    bool UseTls(const QString &host) const;
};

NetSessionSettings CurrentNetSession();

// True for 127.0.0.0/8, ::1 and "localhost": traffic that never leaves the machine.
// Any other name counts as remote, whatever it resolves to.
bool IsLoopbackHost(const QString &host);
