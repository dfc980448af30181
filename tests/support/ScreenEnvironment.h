#pragma once
// What the screen suites (tests/screens, tests/operations, tests/host) run against: a
// Backend made from tests/screens/fixture, with the host session pointed at its real
// nfse-appserver or at a scripted server on loopback. Made once per test process.
#include "tests/support/TestBackend.h"

#include <QString>

#include <memory>

namespace screens {

// Prepares the database and starts the server on first use; later calls return the
// same. Ready() tells whether that worked (callers assert it in SetUp), Problem() why
// not.
struct Environment {
    static Environment &Get();
    bool Ready() const { return m_backend->Ready(); }
    const QString &Problem() const { return m_backend->Problem(); }
    quint16 ServerPort() const { return m_backend->ServerPort(); }
    QString DatabasePath() const { return m_backend->DatabasePath(); }
    nfse_test::Backend &Backend() { return *m_backend; }

    // Stops the server; run once at the end of the test program.
    static void Shutdown();
    // Points the host session at the real server (host, port, token).
    void UseRealServer() const;
    // Points the host session at another server on loopback (a scripted one).
    static void UseServerAt(quint16 port);

private:
    Environment();
    std::unique_ptr<nfse_test::Backend> m_backend;
};

} // namespace screens
