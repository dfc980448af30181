#pragma once
// What the screen suites run against: one embedded Firebird database made from the
// real DDL and the small fixture beside this file, shared by the test process (the
// host's connection) and a real nfse-appserver on a loopback port; the host session
// pointed at that server; and the message recorder. Made once per test process.
#include "AppServerProcess.h"

#include <QString>

namespace screens {

// Prepares the database and starts the server on first use; later calls return the
// same. Fails the calling test (GoogleTest assertion in the caller) when the server
// cannot start: Ready() tells, Problem() says why.
struct Environment {
    static Environment &Get();
    bool Ready() const { return m_ready; }
    const QString &Problem() const { return m_problem; }
    quint16 ServerPort() const { return m_server ? m_server->Port() : 0; }
    QString DatabasePath() const { return m_database; }

    // Stops the server; run once at the end of the test program.
    static void Shutdown();
    // Points the host session at the real server (host, port, token).
    void UseRealServer() const;
    // Points the host session at another server on loopback (a scripted one).
    static void UseServerAt(quint16 port);

private:
    Environment();
    bool m_ready = false;
    QString m_problem;
    QString m_database;
    AppServerProcess *m_server = nullptr;
};

} // namespace screens
