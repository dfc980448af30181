// The backend, host run and after-run checks of the end-to-end suites; see EndToEnd.h.
#include "EndToEnd.h"

#include "platform/framework/core/db/Database.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace e2e {

namespace {

QString FreshToken()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString token;
    for (int i = 0; i < 32; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return token;
}

} // namespace

EndToEndRun::EndToEndRun()
    : m_outbox(QDir::tempPath() + QStringLiteral("/nfse-e2e-outbox-XXXXXX")),
      m_pictures(QDir::tempPath() + QStringLiteral("/nfse-e2e-imagens-XXXXXX"))
{
    // A token of this run only. The host takes it from the environment, which wins over
    // the test token of the settings file the shared runner writes.
    const QString token = FreshToken();
    qputenv("NFSE_ACCESS_TOKEN", token.toUtf8());
    nfse_test::BackendOptions options;
    options.name = QStringLiteral("e2e");
    options.fixture = nfse_test::SourceDir() + QStringLiteral("/fixtures/demo");
    options.serverSettings = {
        {QStringLiteral("server/token"), token},
        {QStringLiteral("email/from"), QStringLiteral("nfse@servicostecnicos.com.br")},
        {QStringLiteral("email/outbox"), m_outbox.path()},
        // Warnings for late RPS would depend on the day the suite runs.
        {QStringLiteral("gateway/latedays"), QStringLiteral("3650")},
        // The scripts read the demo's "Transmitida" rows, which the server's own
        // settling would turn pending at start.
        {QStringLiteral("gateway/recoveryseconds"), QStringLiteral("0")},
    };
    m_backend = std::make_unique<nfse_test::Backend>(options);
}

EndToEndRun::~EndToEndRun()
{
    nfse::db::CloseDatabase(m_connection);
    m_backend.reset();
    qunsetenv("NFSE_ACCESS_TOKEN");
}

QString EndToEndRun::Problem() const
{
    return m_backend ? m_backend->Problem() : QStringLiteral("sem ambiente");
}

nfse_test::HostRun EndToEndRun::RunScript(const QString &name)
{
    nfse_test::HostScript host(*m_backend);
    host.session = {{QStringLiteral("company"), QStringLiteral("01")},
                    {QStringLiteral("branch"), QStringLiteral("0001")},
                    {QStringLiteral("billing_branch"), QStringLiteral("0001")},
                    {QStringLiteral("operator"), QStringLiteral("DEMO")},
                    {QStringLiteral("active_module"), QStringLiteral("13")},
                    {QStringLiteral("processing_date"), QStringLiteral("2026-12-18")}};
    host.screenshotDir = m_pictures.path();
    nfse_test::HostRun run = host.Run(nfse_test::SourceDir() + QStringLiteral("/tests/e2e/") + name);
    if (!run.Passed()) {
        // The pictures of the failures stay for whoever looks.
        m_pictures.setAutoRemove(false);
        run.err += QStringLiteral("Imagens desta execução: %1\n").arg(m_pictures.path());
        if (m_backend->Server())
            run.err += QStringLiteral("Registro do servidor:\n") + m_backend->Server()->Output();
    }
    return run;
}

QSqlDatabase EndToEndRun::OpenForChecks()
{
    m_backend->StopServer();
    return nfse::db::OpenDatabase(m_backend->DatabaseSettings(), m_connection);
}

QStringList Rows(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return {QStringLiteral("ERRO: ") + query.lastError().text()};
    QStringList rows;
    while (query.next()) {
        QStringList cells;
        for (int i = 0; i < query.record().count(); ++i)
            cells << query.value(i).toString().trimmed();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList OutboxFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
}

QStringList Recipients(const QString &folder)
{
    QStringList recipients;
    for (const QString &name : OutboxFiles(folder)) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            recipients << QStringLiteral("(ilegível: %1)").arg(name);
            continue;
        }
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("To: ")) {
                recipients << QString::fromUtf8(line.mid(4).trimmed())
                                  .remove(QLatin1Char('<'))
                                  .remove(QLatin1Char('>'));
                break;
            }
            if (line.trimmed().isEmpty())
                break; // the end of the headers
        }
    }
    recipients.sort();
    return recipients;
}

QStringList PdfAttachments(const QString &folder)
{
    QStringList names;
    static const QByteArray marker = "Content-Disposition: attachment; filename=\"";
    for (const QString &name : OutboxFiles(folder)) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith(marker) && line.trimmed().endsWith(".pdf\""))
                names << QString::fromUtf8(line.mid(marker.size()).trimmed().chopped(1));
        }
    }
    names.sort();
    return names;
}

void ExpectSoundInvoices(QSqlDatabase &db)
{
    EXPECT_EQ(Rows(db, QStringLiteral(
                           "SELECT CDINSCMUNI, CDSERIERPSNOTA, NRRPS FROM NOTAFISCAL "
                           "WHERE NRNOTAFISCSE IS NOT NULL GROUP BY CDINSCMUNI, CDSERIERPSNOTA, NRRPS "
                           "HAVING COUNT(*) > 1")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDINSCMUNI, CDSERIERPS, NRRPS FROM GWNFSE "
                                      "GROUP BY CDINSCMUNI, CDSERIERPS, NRRPS HAVING COUNT(*) > 1")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDFILIAL, NRLANCTONF FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4' "
                                      "AND (COALESCE(TRIM(NRNOTAFISCSE), '') = '' "
                                      "OR COALESCE(TRIM(CDVERIFNFSE), '') = '')")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")),
              QStringList{QStringLiteral("0")});
}

} // namespace e2e
