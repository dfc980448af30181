#pragma once
// What the fault suites run against: one embedded Firebird database per test program,
// made by the shared test backend from the real DDL and the fixture beside this file
// (its invoices pass the municipality's checks, so they are really accepted), read and
// checked by the test through its own connections, and real nfse-appserver processes
// that each test starts, kills and starts again on the same port with the settings of
// its fault.
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/TestBackend.h"

#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/variant/Variant.h"

#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QThread;

namespace faults {

class Database {
public:
    // Made on first use; Ready() tells whether it worked, Problem() why not.
    static Database &Get();
    // Closes the checks' connection and removes the run folder; once, at the end.
    static void Shutdown();
    bool Ready() const { return m_ready; }
    const QString &Problem() const { return m_problem; }
    QString Path() const { return m_backend.DatabasePath(); }
    QString RunFolder() const { return m_backend.RunDir(); }

    // A column of an invoice of branch 0001, trimmed ("" for null, "<ausente>" when the
    // invoice is not there).
    QString Column(const QString &entry, const QString &column) const;
    // The first column of the first row of `sql`, as an integer (-1 on failure).
    int Count(const QString &sql, const QVariantList &values = {}) const;
    // Runs one statement in its own transaction; false on failure.
    bool Run(const QString &sql, const QVariantList &values = {}) const;
    // A connection for a test that needs a transaction of its own (a held lock).
    QSqlDatabase Open(const QString &connectionName) const;

private:
    Database();
    nfse_test::Backend m_backend;
    bool m_ready = false;
    QString m_problem;
};

// A real server on the fault database: `extra` adds or overrides settings; `port` 0
// picks a free one (a restart passes the port it had). The session's token.
std::unique_ptr<AppServerProcess> NewServer(QMap<QString, QString> extra = {}, quint16 port = 0);

// The options of a test's own client of such a server: the session's token, the
// caller "FAULTS@teste".
RpcClient::Options ClientOptions(int callTimeoutMs = 60000);

// The payload of a call to the server on loopback at `port` with ClientOptions(); a test
// failure (and what came back) when the call did not answer a wrapped success.
Variant Payload(quint16 port, const char *method, const VariantArray &args);

// Points the host session at a server on loopback with a call time in milliseconds.
void UseServer(quint16 port, int callTimeoutMs = 20000);

// Runs the event loop until `done` holds or `timeoutMs` passes; true when it held.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 20000);

// The invoice list's key, tick and status columns as the screen's packet carries them:
// every row of branch 0001 ticked and, as in a list loaded before the fault, pending.
Variant Batch(const QStringList &entries);

// A transmission on a thread of its own, which a kill may interrupt; its reply or its
// failure afterwards.
class TransmissionCall {
public:
    TransmissionCall(quint16 port, const QStringList &entries);
    ~TransmissionCall();
    // Waits, keeping the event loop of the test's thread going.
    void Wait();
    QString Message() const;

    Variant reply;
    QString failure;

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace faults
