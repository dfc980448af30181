#pragma once
// One end-to-end run: a fresh demo database (fixtures/demo) and the real nfse-appserver
// with a fresh access token, an outbox of its own and no warning that depends on the
// day (nfse_test::Backend), the real nfse-host running a script of this folder on the
// demo session (nfse_test::HostScript), and, after the script, the database and the
// outbox read back. One run per test program: the embedded engine is per process.
#include "HostScript.h"
#include "TestBackend.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <iosfwd>
#include <memory>

// Readable failures: rows and texts print as text.
void PrintTo(const QString &text, std::ostream *out);

namespace e2e {

class EndToEndRun {
public:
    EndToEndRun();
    ~EndToEndRun();

    // The backend is ready; Problem() says why not.
    bool Ready() const { return m_backend && m_backend->Ready(); }
    QString Problem() const;

    // Runs tests/e2e/<name> on the demo session (company 01, branch 0001, operator
    // DEMO, processing date 18/12/2026). A failing run keeps its folder (pictures of
    // the failures, the server's log) and says where in Report().
    nfse_test::HostRun RunScript(const QString &name);

    // Stops the server and opens the database for the checks after the run.
    QSqlDatabase OpenForChecks();

    QString OutboxDir() const { return m_outbox.path(); }

private:
    QTemporaryDir m_outbox;
    QTemporaryDir m_pictures;
    std::unique_ptr<nfse_test::Backend> m_backend;
    QString m_connection = QStringLiteral("e2e-checks");
};

// The rows of a query, each row its columns as text joined by "|"; a failing query
// gives one row "ERRO: <driver text>".
QStringList Rows(QSqlDatabase &db, const QString &sql);

// The .eml files of `folder`, by name (the time they were written first).
QStringList OutboxFiles(const QString &folder);

// The To: address of each message in `folder`, sorted.
QStringList Recipients(const QString &folder);
// The file names of the PDF attachments of the messages in `folder`, sorted.
QStringList PdfAttachments(const QString &folder);

// What must hold after any run: never two NFS-e for one RPS (in the invoices and at
// the municipality), every accepted invoice with its number and verification code, no
// batch left in progress.
void ExpectSoundInvoices(QSqlDatabase &db);

} // namespace e2e
