#pragma once
// What the connection takes from the host session: the access token, who calls
// (for the server's log), and the bounds of a call. Read at each connect, so a
// changed session applies to the next connection.
#include <QString>

struct NetSessionSettings {
    QString token;              // never logged or shown
    QString caller;             // "operator@workstation"
    int connectTimeoutMs = 10000;
    int callTimeoutMs = 120000;
    qint64 maxMessageBytes = 64 * 1024 * 1024;
};

NetSessionSettings CurrentNetSession();
