#pragma once
// One end-to-end run: a fresh demo database (fixtures/demo); the stand-in of the
// municipality (nfse-municipio over HTTPS, nfse_test::StandIn) on a database of its own
// made from the same data, with the certificate and logins scripts/run makes and no
// warning that depends on the day; the
// real nfse-appserver with a fresh access token, the demo's users (DEMO with every
// right, CAIXA without the cancel right), an outbox of its own and the web-service
// client pointed at the stand-in (nfse_test::Backend); the real nfse-host running a
// script of this folder on the demo session (nfse_test::HostScript); and, after the
// script, the databases of both sides and the outbox read back. Every transmission and
// cancellation of a run so goes from the screen to a SOAP envelope and back. One run per
// test program: the embedded engine is per process.
#include "tests/support/HostScript.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestBackend.h"
#include "tests/support/SignIn.h"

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

    // The backend and the stand-in are ready; Problem() says why not.
    bool Ready() const { return m_ready; }
    QString Problem() const;

    // Runs tests/e2e/<name> on the demo session (company 01, branch 0001, processing
    // date 18/12/2026) signed in as `user` (DEMO by default). A failing run keeps its
    // folder (pictures of the failures, the server's log) and says where in Report().
    struct User {
        QString code;
        QString password;
        QStringList rights;
    };
    nfse_test::HostRun RunScript(const QString &name);
    nfse_test::HostRun RunScript(const QString &name, const User &user);

    // DEMO, every right; CAIXA: list, transmit and e-mail, not cancel. Passwords are
    // made per run.
    const User &Demo() const { return m_demo; }
    const User &WithoutCancel() const { return m_withoutCancel; }

    // Stops the server and opens the database for the checks after the run.
    QSqlDatabase OpenForChecks();
    // Stops the stand-in and opens its database (the municipality's records).
    QSqlDatabase OpenMunicipalityForChecks();
    // The logins' passwords of this run.
    QStringList Passwords() const { return m_standIn ? m_standIn->Passwords() : QStringList(); }

    QString OutboxDir() const { return m_outbox.path(); }

private:
    User m_demo;
    User m_withoutCancel;
    QTemporaryDir m_outbox;
    QTemporaryDir m_pictures;
    std::unique_ptr<nfse_test::Backend> m_backend;
    std::unique_ptr<nfse_test::StandIn> m_standIn;
    bool m_ready = false;
    QString m_problem;
    QString m_connection = QStringLiteral("e2e-checks");
    QString m_municipalityConnection = QStringLiteral("e2e-municipio");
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
// the municipality), every accepted invoice with its number and verification code and,
// when it went through the web service, the very NFS-e the municipality recorded for
// its RPS; no batch left in progress.
void ExpectSoundInvoices(QSqlDatabase &db, QSqlDatabase &municipality);

// What must hold of the stored envelopes (WSENVELOPE) after a run without faults: every
// envelope has its reply (HTTP 200, no failure), and no password of `passwords` is in
// any request or reply. Returns the operations, in the order they were sent.
QStringList ExpectSoundEnvelopes(QSqlDatabase &db, const QStringList &passwords);

} // namespace e2e
