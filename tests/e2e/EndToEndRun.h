#pragma once
// One end-to-end run, as scripts/run does it but on the debug build: a fresh embedded
// database made by nfse-db from fixtures/demo in a run folder of its own, the real
// nfse-appserver on a free loopback port with a fresh access token and an outbox, and
// the real nfse-host running a script offscreen against both. After the run the test
// reads the same database and the outbox. Each run is independent of the others.
#include "AppServerProcess.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace e2e {

struct HostResult {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

class EndToEndRun {
public:
    EndToEndRun();
    ~EndToEndRun();

    // Makes the database and starts the server; false with Problem() set when either
    // fails.
    bool Prepare();
    const QString &Problem() const { return m_problem; }

    // Runs nfse-host --script `script` (a path) on the demo session (company 01, branch
    // 0001, processing date 18/12/2026) and waits for it (at most three minutes).
    HostResult RunScript(const QString &script);

    // Stops the server and opens the database for the checks after the run; the
    // connection is closed by the destructor.
    QSqlDatabase OpenForChecks();

    QString OutboxDir() const { return m_dir.filePath(QStringLiteral("outbox")); }
    QString DatabasePath() const { return m_dir.filePath(QStringLiteral("nfse.fdb")); }
    QString ScreenshotDir() const { return m_dir.filePath(QStringLiteral("imagens")); }
    QString ServerOutput() const { return m_server ? m_server->Output() : QString(); }

private:
    QTemporaryDir m_dir;
    QString m_token;
    QString m_problem;
    QString m_connection;
    std::unique_ptr<AppServerProcess> m_server;
};

// The rows of a query, each row its columns as text joined by "|"; a failing query
// gives one row "ERRO: <driver text>".
QStringList Rows(QSqlDatabase &db, const QString &sql);

// The .eml files of `folder`, by name (the time they were written first).
QStringList OutboxFiles(const QString &folder);

// The source folder of the e2e scripts.
QString ScriptPath(const QString &name);

} // namespace e2e
