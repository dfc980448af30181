// The load test's code in a short run against the real server: the invariants hold
// under a few concurrent clients, each check catches the fault it is there for, and
// a server that dies during the run ends it early with a failure, never a hang.
#include "bench/load/LoadRun.h"

#include "platform/framework/core/db/Database.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

namespace {

LoadOptions ShortRun(const QTemporaryDir &dir, int clients, int seconds)
{
    LoadOptions o;
    o.clients = clients;
    o.seconds = seconds;
    o.invoices = 1500;
    o.extraClients = 40;
    o.workers = 4;
    o.batchMax = 6;
    o.callTimeoutMs = 60000;
    o.binDir = DefaultBinDir();
    o.sourceDir = qEnvironmentVariable("NFSE_SOURCE_DIR", QStringLiteral(NFSE_LOAD_SOURCE_DIR));
    // The generated fixture is kept between runs; each run works on its own copy.
    o.workDir = qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/load-data");
    o.runDir = dir.filePath(QStringLiteral("run"));
    return o;
}

std::optional<CheckResult> Find(const QList<CheckResult> &checks, const QString &start)
{
    for (const CheckResult &c : checks)
        if (c.name.startsWith(start))
            return c;
    return std::nullopt;
}

QString Failed(const QList<CheckResult> &checks)
{
    QStringList names;
    for (const CheckResult &c : checks)
        if (!c.ok)
            names << c.name;
    return names.join(QStringLiteral(" | "));
}

} // namespace

TEST(LoadRunTest, ShortRunKeepsEveryInvariant)
{
    QTemporaryDir dir;
    LoadRun run(ShortRun(dir, 8, 5));
    QString error;
    ASSERT_TRUE(run.Prepare(error)) << error.toStdString();
    const LoadReport report = run.Run();
    const std::string text = report.ToText().toStdString();
    EXPECT_TRUE(report.Ok()) << text;
    EXPECT_GT(report.rpsAccepted, 0) << text;
    EXPECT_GT(report.rpsRejected, 0) << text; // the fixture's unregistered provider
    EXPECT_GT(report.mailsSent, 0) << text;
    EXPECT_GT(report.peer.calls, 0) << text;
    EXPECT_GT(report.settledBeforeRun, 0) << text;
    EXPECT_EQ(report.overall.failures, 0) << text;
    EXPECT_LE(report.overall.p50, report.overall.p99);
}

// The server tier: two app servers on the project's Firebird server (the server-db run
// only), the clients spread over them, and the same invariants on the one database.
// With TLS every server has the certificate and the misbehaving connections reach
// each of them, not only the first.
TEST(LoadRunTest, TwoServersOnTheFirebirdServerKeepEveryInvariant)
{
    const QString fbServer = qEnvironmentVariable("NFSE_TEST_FBSERVER_DIR");
    if (fbServer.isEmpty())
        GTEST_SKIP() << "sem NFSE_TEST_FBSERVER_DIR: só na rodada server-db";
    struct Case {
        const char *name;
        bool tls;
        int tlsIdle;
    };
    for (const Case c : {Case{"plain", false, 0}, Case{"TLS under abuse", true, 20}}) {
        QTemporaryDir dir;
        LoadOptions o = ShortRun(dir, 8, 5);
        o.servers = 2;
        o.fbServerDir = fbServer;
        o.tls = c.tls;
        o.abuseTlsIdle = c.tlsIdle;
        LoadRun run(o);
        QString error;
        ASSERT_TRUE(run.Prepare(error)) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(run.DatabaseName().startsWith(QStringLiteral("127.0.0.1/")));
        const LoadReport report = run.Run();
        const std::string text = std::string(c.name) + "\n" + report.ToText().toStdString();
        EXPECT_TRUE(report.Ok()) << text;
        EXPECT_GT(report.rpsAccepted, 0) << text;
        EXPECT_GT(report.mailsSent, 0) << text;
        EXPECT_GT(report.settledBeforeRun, 0) << text;
        ASSERT_EQ(report.serverRssPeakEachKb.size(), 2) << text;
        EXPECT_GT(report.serverRssPeakEachKb[1], 0) << text;
        // Both took calls: each has its own log with call lines (and, with TLS, the
        // clients' handshakes and the abusers' from their own address).
        for (const char *log : {"server.log", "server-2.log"}) {
            QFile file(QDir(run.RunDir()).filePath(QString::fromLatin1(log)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name << ": " << log;
            const QByteArray lines = file.readAll();
            EXPECT_TRUE(lines.contains("metodo=\"GetNotaFiscal\"")) << c.name << ": " << log;
            EXPECT_EQ(lines.contains("tls peer=127.0.0.1:"), c.tls) << c.name << ": " << log;
            EXPECT_EQ(lines.contains("tls peer=127.0.0.2:"), c.tlsIdle > 0) << c.name << ": " << log;
        }
    }
}

// Connections that do not behave, opened again as soon as they are closed, beside
// the clients: the clients' calls and a newcomer's new connections keep being
// answered (a short call timeout turns a stalled server into failures, not a hang).
// On a TLS server also handshakes started and never finished, or finished and then
// silent: each costs the server a handshake.
TEST(LoadRunTest, MisbehavingConnectionsDoNotStopTheClients)
{
    struct Case {
        const char *name;
        bool tls;
        int silent, oversized, flood, stalled, idle;
        qint64 closedAtLeast;
    };
    const Case cases[] = {
        {"plain", false, 300, 8, 4, 0, 0, 300},
        {"TLS", true, 100, 8, 4, 200, 100, 100},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        LoadOptions o = ShortRun(dir, 4, 4);
        o.tls = c.tls;
        o.abuseSilent = c.silent;
        o.abuseOversized = c.oversized;
        o.abuseFlood = c.flood;
        o.abuseTlsStalled = c.stalled;
        o.abuseTlsIdle = c.idle;
        o.callTimeoutMs = 10000;
        LoadRun run(o);
        QString error;
        ASSERT_TRUE(run.Prepare(error)) << c.name << ": " << error.toStdString();
        const LoadReport report = run.Run();
        const std::string text = std::string(c.name) + "\n" + report.ToText().toStdString();
        EXPECT_TRUE(report.Ok()) << text;
        EXPECT_EQ(report.overall.failures, 0) << text;
        EXPECT_GT(report.calls, 40) << text;
        EXPECT_GT(report.methods.value(QStringLiteral("GetTipoOper (conexão nova)")).calls, 5) << text;
        EXPECT_GT(report.abuseClosed, c.closedAtLeast) << text; // the server closed them, again and again
    }
}

// Each check against the fault it guards: the data is changed after a clean run,
// the checks run again, then the change is undone before the next case.
TEST(LoadRunTest, ChecksCatchLostAndUnsettledWork)
{
    QTemporaryDir dir;
    LoadRun run(ShortRun(dir, 4, 3));
    QString error;
    ASSERT_TRUE(run.Prepare(error)) << error.toStdString();
    const LoadReport report = run.Run();
    ASSERT_TRUE(report.Ok()) << report.ToText().toStdString();
    ASSERT_GT(report.mailsSent, 0) << report.ToText().toStdString();
    EXPECT_EQ(Failed(run.Check()), QString());

    nfse::db::TDatabaseSettings settings;
    settings.Database = run.DatabasePath();
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("tamper"));
        QSqlQuery q(db);
        // An invoice accepted during the run (its NFS-e is in the municipality's records).
        ASSERT_TRUE(q.exec(QStringLiteral(
            "SELECT FIRST 1 N.CDFILIAL, N.NRLANCTONF, N.CDVERIFNFSE FROM NOTAFISCAL N JOIN GWNFSE G "
            "ON G.CDINSCMUNI = N.CDINSCMUNI AND G.NRNFSE = N.NRNOTAFISCSE")))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        const QString key = QStringLiteral("CDFILIAL = '%1' AND NRLANCTONF = '%2'")
                                .arg(q.value(0).toString(), q.value(1).toString());
        const QString code = q.value(2).toString();
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT FIRST 1 CDFILIAL, NRLANCTONF FROM NOTAFISCAL WHERE IDTRANSMISRPS = '1'")));
        ASSERT_TRUE(q.next());
        const QString pending = QStringLiteral("CDFILIAL = '%1' AND NRLANCTONF = '%2'")
                                    .arg(q.value(0).toString(), q.value(1).toString());
        q.finish();

        struct Case {
            const char *fault;
            QString change, undo;
            QString check;
        } cases[] = {
            {"accepted without its code", "UPDATE NOTAFISCAL SET CDVERIFNFSE = NULL WHERE " + key,
             "UPDATE NOTAFISCAL SET CDVERIFNFSE = '" + code + "' WHERE " + key,
             QStringLiteral("toda nota aceita tem número")},
            {"an issued NFS-e lost by its invoice", "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '3' WHERE " + key,
             "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '4' WHERE " + key,
             QStringLiteral("toda NFS-e emitida pelo município")},
            {"an acceptance not counted", "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '3' WHERE " + key,
             "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '4' WHERE " + key, QStringLiteral("aceitas nas respostas")},
            {"a reply contradicted", "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '3' WHERE " + key,
             "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '4' WHERE " + key, QStringLiteral("a situação de cada RPS")},
            {"an RPS left in transmission", "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2' WHERE " + pending,
             "UPDATE NOTAFISCAL SET IDTRANSMISRPS = '1' WHERE " + pending, QStringLiteral("nenhuma RPS ficou")},
            {"a batch left in progress", "UPDATE LOTERPS SET IDSITUACAO = 'P' WHERE NRSEQLOTERPS = (SELECT MAX(NRSEQLOTERPS) FROM LOTERPS)",
             "UPDATE LOTERPS SET IDSITUACAO = 'C' WHERE NRSEQLOTERPS = (SELECT MAX(NRSEQLOTERPS) FROM LOTERPS)",
             QStringLiteral("nenhuma RPS ficou")},
            {"a sent e-mail not marked",
             "UPDATE NOTAFISCAL SET IDEMAILNFE = 'P' WHERE IDEMAILNFE = 'E' AND DTEMAILNFE IS NOT NULL",
             "UPDATE NOTAFISCAL SET IDEMAILNFE = 'E' WHERE IDEMAILNFE = 'P' AND DTEMAILNFE IS NOT NULL",
             QStringLiteral("os e-mails da caixa de saída")},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.fault);
            ASSERT_TRUE(q.exec(c.change)) << q.lastError().text().toStdString();
            const std::optional<CheckResult> found = Find(run.Check(), c.check);
            ASSERT_TRUE(found);
            EXPECT_FALSE(found->ok) << found->detail.toStdString();
            ASSERT_TRUE(q.exec(c.undo)) << q.lastError().text().toStdString();
        }
    }
    nfse::db::CloseDatabase(QStringLiteral("tamper"));

    EXPECT_EQ(Failed(run.Check()), QString());
    // A message missing from the outbox.
    const QDir outbox(run.OutboxDir());
    const QStringList files = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(QFile::remove(outbox.filePath(files.first())));
    const std::optional<CheckResult> mail = Find(run.Check(), QStringLiteral("os e-mails da caixa de saída"));
    ASSERT_TRUE(mail);
    EXPECT_FALSE(mail->ok);
    EXPECT_TRUE(mail->detail.startsWith(QStringLiteral("%1 arquivo(s), %2 envio(s)").arg(files.size() - 1).arg(report.mailsSent)))
        << mail->detail.toStdString();
}

TEST(LoadRunTest, ServerDyingEndsTheRunWithAFailure)
{
    QTemporaryDir dir;
    LoadRun run(ShortRun(dir, 6, 60));
    QString error;
    ASSERT_TRUE(run.Prepare(error)) << error.toStdString();
    const qint64 pid = run.ServerPid();
    std::thread killer([pid] {
        QThread::msleep(1500);
        ::kill(pid_t(pid), SIGKILL);
    });
    const LoadReport report = run.Run();
    killer.join();
    const std::string text = report.ToText().toStdString();
    EXPECT_TRUE(report.serverDied) << text;
    EXPECT_FALSE(report.Ok()) << text;
    // Ended when the server did, not at its deadline.
    EXPECT_LT(report.wallSeconds, 60.0) << text;
    const std::optional<CheckResult> alive = Find(report.checks, QStringLiteral("o servidor atendeu"));
    ASSERT_TRUE(alive);
    EXPECT_FALSE(alive->ok);
    EXPECT_TRUE(alive->detail.contains(QStringLiteral("terminou durante a carga"))) << alive->detail.toStdString();
}
