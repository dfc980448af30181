// The backend, host run and after-run checks of the end-to-end suites; see EndToEnd.h.
#include "tests/e2e/EndToEnd.h"

#include "tests/support/DbBackend.h"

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
        // The scripts read the demo's "Transmitida" rows, which the server's own
        // settling would turn pending at start.
        {QStringLiteral("gateway/recoveryseconds"), QStringLiteral("0")},
    };
    options.startServer = false; // it needs the stand-in's address
    m_backend = std::make_unique<nfse_test::Backend>(options);
    if (!m_backend->Ready()) {
        m_problem = m_backend->Problem();
        return;
    }
    m_demo = {QStringLiteral("DEMO"), FreshToken(), nfse_test::AllRights()};
    m_withoutCancel = {QStringLiteral("CAIXA"), FreshToken(),
                       {QStringLiteral("listar"), QStringLiteral("transmitir"), QStringLiteral("email")}};
    try {
        for (const User *user : {&m_demo, &m_withoutCancel})
            nfse_test::EnsureUser(m_backend->DatabasePath(), user->code, user->password, user->rights);
    } catch (const std::exception &error) {
        m_problem = QString::fromUtf8(error.what());
        return;
    }
    // The municipality keeps its records in a database of its own, from the same data.
    nfse_test::StandInOptions standIn;
    standIn.fixture = options.fixture;
    // Warnings for late RPS would depend on the day the suite runs.
    standIn.extra = {{QStringLiteral("municipio/latedays"), QStringLiteral("3650")}};
    m_standIn = std::make_unique<nfse_test::StandIn>(standIn);
    if (!m_standIn->Start()) {
        m_problem = m_standIn->Problem();
        return;
    }
    m_backend->AddServerSettings(m_standIn->GatewaySettings());
    if (!m_backend->StartServer()) {
        m_problem = m_backend->Problem();
        return;
    }
    m_ready = true;
}

EndToEndRun::~EndToEndRun()
{
    nfse::db::CloseDatabase(m_connection);
    nfse::db::CloseDatabase(m_municipalityConnection);
    m_backend.reset();
    m_standIn.reset();
    qunsetenv("NFSE_ACCESS_TOKEN");
}

QString EndToEndRun::Problem() const
{
    return m_problem.isEmpty() ? QStringLiteral("sem ambiente") : m_problem;
}

nfse_test::HostRun EndToEndRun::RunScript(const QString &name) { return RunScript(name, m_demo); }

nfse_test::HostRun EndToEndRun::RunScript(const QString &name, const User &user)
{
    nfse_test::HostScript host(*m_backend);
    host.user = user.code;
    host.password = user.password;
    host.session = {{QStringLiteral("company"), QStringLiteral("01")},
                    {QStringLiteral("branch"), QStringLiteral("0001")},
                    {QStringLiteral("billing_branch"), QStringLiteral("0001")},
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
        if (m_standIn)
            run.err += QStringLiteral("Saída do substituto do município:\n") + m_standIn->Output();
    }
    return run;
}

QSqlDatabase EndToEndRun::OpenForChecks()
{
    m_backend->StopServer();
    return nfse::db::OpenDatabase(m_backend->DatabaseSettings(), m_connection);
}

QSqlDatabase EndToEndRun::OpenMunicipalityForChecks()
{
    m_standIn->Stop();
    return nfse::db::OpenDatabase(nfse_test::DatabaseSettingsFor(m_standIn->DatabasePath()), m_municipalityConnection);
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

void ExpectSoundInvoices(QSqlDatabase &db, QSqlDatabase &municipality)
{
    EXPECT_EQ(Rows(db, QStringLiteral(
                           "SELECT CDINSCMUNI, CDSERIERPSNOTA, NRRPS FROM NOTAFISCAL "
                           "WHERE NRNOTAFISCSE IS NOT NULL GROUP BY CDINSCMUNI, CDSERIERPSNOTA, NRRPS "
                           "HAVING COUNT(*) > 1")),
              QStringList());
    EXPECT_EQ(Rows(municipality, QStringLiteral("SELECT CDINSCMUNI, CDSERIERPS, NRRPS FROM GWNFSE "
                                                "GROUP BY CDINSCMUNI, CDSERIERPS, NRRPS HAVING COUNT(*) > 1")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDFILIAL, NRLANCTONF FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4' "
                                      "AND (COALESCE(TRIM(NRNOTAFISCSE), '') = '' "
                                      "OR COALESCE(TRIM(CDVERIFNFSE), '') = '')")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")),
              QStringList{QStringLiteral("0")});
    // Each RPS sent in this run and accepted holds the NFS-e the municipality made of it.
    const QStringList sent = Rows(db, QStringLiteral(
        "SELECT DISTINCT n.CDINSCMUNI, n.CDSERIERPSNOTA, n.NRRPS, n.NRNOTAFISCSE, n.CDVERIFNFSE FROM NOTAFISCAL n "
        "JOIN WSENVELOPE w ON w.CDINSCMUNI = n.CDINSCMUNI AND w.CDSERIERPS = n.CDSERIERPSNOTA "
        "AND w.NRRPS = n.NRRPS AND w.DSOPERACAO = 'GerarNota' WHERE n.IDTRANSMISRPS = '4'"));
    for (const QString &row : sent) {
        const QStringList c = row.split(QLatin1Char('|'));
        ASSERT_EQ(c.size(), 5) << row.toStdString();
        QSqlQuery q(municipality);
        q.prepare(QStringLiteral("SELECT NRNFSE, CDVERIFICACAO FROM GWNFSE WHERE CDINSCMUNI = ? AND CDSERIERPS = ? "
                                 "AND NRRPS = ?"));
        q.addBindValue(c[0]);
        q.addBindValue(c[1]);
        q.addBindValue(c[2]);
        QStringList found;
        if (q.exec())
            while (q.next())
                found << q.value(0).toString().trimmed() + u'|' + q.value(1).toString().trimmed();
        EXPECT_EQ(found, QStringList{c[3] + u'|' + c[4]}) << "RPS " << row.toStdString();
    }
}

QStringList ExpectSoundEnvelopes(QSqlDatabase &db, const QStringList &passwords)
{
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRENVELOPE, DSOPERACAO, DSFALHA FROM WSENVELOPE "
                                      "WHERE DTRESPOSTA IS NULL OR NRSTATUSHTTP IS DISTINCT FROM 200 "
                                      "OR DSRESPOSTA IS NULL OR DSFALHA IS NOT NULL")),
              QStringList());
    QStringList operations;
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT NRENVELOPE, DSOPERACAO, DSREQUISICAO, DSRESPOSTA FROM WSENVELOPE "
                                      "ORDER BY NRENVELOPE")))
        << q.lastError().text().toStdString();
    while (q.next()) {
        operations << q.value(1).toString();
        const QString request = q.value(2).toString(), reply = q.value(3).toString();
        EXPECT_TRUE(request.contains(QStringLiteral("********"))) << "envelope " << q.value(0).toLongLong();
        for (const QString &password : passwords)
            EXPECT_FALSE(request.contains(password) || reply.contains(password))
                << "a password in envelope " << q.value(0).toLongLong();
    }
    return operations;
}

} // namespace e2e
