#pragma once
// What a test program runs the host's side against: one Firebird database
// made from the real DDL and a fixture folder (CSV files) in a temporary run folder of
// its own (opened by the embedded engine, or through the project's Firebird server in
// the server-db runs), and a real nfse-appserver on a free loopback port on the same
// database.
// NFSE_RUN_DIR and NFSE_DB_DATABASE of the test process point at them, so the host's
// connection (dtmDBGeral, connected on first use) and every program the test starts
// (nfse-host, nfse-db) find the same database.
//
// Use: make one per test program (the embedded engine and the environment variables
// are per process), check Ready() in SetUp, and point the host session at the server
// with UseServerAt(backend.ServerPort()). Faults tests may stop, kill and restart the
// server through Server() and RestartServer().
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/DbBackend.h"

#include "platform/framework/core/db/Database.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace nfse_test {

struct BackendOptions {
    // Folder of the fixture's CSV files.
    QString fixture;
    // Names the run folder (nfse-<name>-XXXXXX) and the database file (<name>.fdb).
    QString name = QStringLiteral("tests");
    // Extra keys of the server's settings file ("gateway/latency_ms" -> ...).
    QMap<QString, QString> serverSettings;
    // False: only the database is made; StartServer() starts the server later.
    bool startServer = true;
};

class Backend {
public:
    // Makes the database and starts the server. Never throws: Ready() tells whether
    // everything worked, Problem() says what failed (in Portuguese).
    explicit Backend(const BackendOptions &options);
    // Stops the server and disconnects the host's connection; the run folder and its
    // database go with the object.
    ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    bool Ready() const { return m_ready; }
    const QString &Problem() const { return m_problem; }
    QString RunDir() const { return m_run ? m_run->path() : QString(); }
    // The database file, and what clients name it by: the path, or 127.0.0.1/PORT:path
    // in the server-db runs (DbBackend.h).
    QString DatabasePath() const { return m_database; }
    QString DatabaseName() const;
    // SYSDBA on the database, embedded or through the server.
    nfse::db::TDatabaseSettings DatabaseSettings() const;

    // The session of the suites' clerk (SignIn.h), made with the database and set on
    // the host session of this process; NFSE_USUARIO and NFSE_SENHA of the process name
    // the clerk for the programs a test starts.
    QString SessionKey() const { return m_sessionKey; }

    // The server now running, or nullptr; its port, 0 while none runs.
    AppServerProcess *Server() { return m_server.get(); }
    quint16 ServerPort() const { return m_server ? m_server->Port() : 0; }
    // Starts a new server process with the same settings (a new port); a running one
    // is stopped first. False with Problem() set when it did not get ready.
    bool StartServer();
    // Adds or overrides keys of the server's settings from the next StartServer() on
    // (the stand-in's URL, known only once it runs).
    void AddServerSettings(const QMap<QString, QString> &keys);
    bool RestartServer() { return StartServer(); }
    // SIGTERM and wait; returns its exit code (-1 when it had to be killed).
    int StopServer();

private:
    BackendOptions m_options;
    bool m_ready = false;
    QString m_problem;
    std::unique_ptr<QTemporaryDir> m_run;
    QString m_database;
    std::unique_ptr<AppServerProcess> m_server;
    QString m_sessionKey;
};

// Points the host session at a server on loopback (host, port, test token, and the
// session of the clerk a backend of this process signed in last). Calls
// time out after 20 s, long enough for a loaded sanitizer build and short enough that
// a server that never answers fails the test instead of stalling the run. At a
// Backend's real server the session signs in as DefaultTestUser() (TestUsers.h); a
// refusal fails the test.
void UseServerAt(quint16 port);

// $NFSE_SOURCE_DIR and $NFSE_BUILD_DIR, set for every test by nfse_test().
QString SourceDir();
QString BuildDir();

} // namespace nfse_test
