// GetNotaFiscal through the server's list processes: the same answer, byte for
// byte, as the list made on the worker; a child killed during a call fails that
// call only and is replaced; the server's stop leaves no child behind.
#include "tests/appserver/AppServerProcess.h"
#include "tests/appserver/LargeFixture.h"
#include "tests/appserver/TestDatabase.h"
#include "tests/support/DbBackend.h"
#include "tests/support/SignIn.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/net/WireCodec.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Starts real server processes on a fixture database and compares, as encoded bytes, what they
// answer to the same GetNotaFiscal call. A server with zero list processes is the reference for
// one that has some, so no expected list is written down here. StartServer fills a Server with a
// running process and a signed-in client; ChildPids then reads the children's pids from that
// server's log, which is how the tests count children and replacements. The last test needs no
// reference server: it stops and kills the single child by signal and compares the answers before
// and after.
Variant Day(int y, int m, int d) { return Variant(QDateTime(QDate(y, m, d), QTime(0, 0))); }

// Twelve values that go by position, so inserting or moving one shifts the meaning of those after
// it. Just the second (types) and the last (status) vary between cases; the dates stay at 1 to 31
// December 2026.
VariantArray Criteria(const QString &types = QStringLiteral("T"), const QString &status = QStringLiteral("1_4"))
{
    return {Variant(""), Variant(types), Variant("01"), Variant("9012345601"), Variant("1020304"), Variant("1"),
            Variant(""), Variant("T"), Day(2026, 12, 1), Day(2026, 12, 31), Variant("S"), Variant(status)};
}

// Members are destroyed in reverse order, so the client goes before the process it talks to. Keep
// the process declared first.
struct Server {
    std::unique_ptr<AppServerProcess> process;
    RpcClient client;
};

// Returns void and fills the caller's object because ASSERT_TRUE needs a function without a return
// value. The order is fixed: the port is known once the process runs, and signing in needs the
// connection.
void StartServer(Server &s, const QString &database, int listProcesses, int maxMessageMb = 64)
{
    s.process = std::make_unique<AppServerProcess>(QMap<QString, QString>{
        {QStringLiteral("database/Database"), database},
        {QStringLiteral("server/listprocesses"), QString::number(listProcesses)},
        {QStringLiteral("server/maxmessagemb"), QString::number(maxMessageMb)}});
    s.process->environment.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    ASSERT_TRUE(s.process->Start(120000)) << s.process->Output().toStdString();
    RpcClient::Options options;
    options.token = AppServerProcess::Token();
    options.caller = QStringLiteral("teste@local");
    options.callTimeoutMs = 240000;
    // The client gets the same limit as the server. Widening to 64 bits before the shift matters
    // from 2048 MB on, where an int would overflow; 64 gives 67,108,864 bytes.
    options.maxMessageBytes = qint64(maxMessageMb) << 20;
    s.client.Connect(QStringLiteral("127.0.0.1"), s.process->Port(), options);
    nfse_test::SignInAsClerk(s.client, database);
}

// Uses EXPECT since an ASSERT cannot stand in a function that returns a value. On failure the name
// comes back empty, so callers assert on it before starting a server.
QString Database()
{
    QString error;
    const QString db = appserver_test::FixtureDatabase(appserver_test::SmallFixture(), error);
    EXPECT_FALSE(db.isEmpty()) << error.toStdString();
    return db;
}

// The pids the server's log names: the children started, then each replacement.
QList<qint64> ChildPids(AppServerProcess &server)
{
    // Both patterns follow the Portuguese wording of the server's log. If that wording changes, no
    // pid is found and the checks on the number of children fail.
    static const QRegularExpression started(QStringLiteral("processo\\(s\\) de listagem: ([0-9 ]+)"));
    static const QRegularExpression replaced(QStringLiteral("substituído pelo processo ([0-9]+)"));
    const QString log = server.Output();
    QList<qint64> pids;
    // The class in the pattern also takes in blanks, so "812 815 " is captured whole; skipping
    // empty parts keeps the trailing blank from becoming a pid of 0.
    const QRegularExpressionMatch first = started.match(log);
    if (first.hasMatch())
        for (const QString &pid : first.captured(1).split(u' ', Qt::SkipEmptyParts))
            pids << pid.toLongLong();
    // Replacements are appended in log order. With one child, the first entry is the original and
    // the second its replacement.
    for (QRegularExpressionMatchIterator it = replaced.globalMatch(log); it.hasNext();)
        pids << it.next().captured(1).toLongLong();
    return pids;
}

TEST(ListProcesses, AnswerTheSameBytesAsTheWorker)
{
    const QString db = Database();
    ASSERT_FALSE(db.isEmpty());
    Server inProcess, forwarded;
    StartServer(inProcess, db, 0);
    StartServer(forwarded, db, 2);
    // Proves that the two servers really run in different modes; otherwise the comparison below
    // could set the worker against itself.
    ASSERT_TRUE(ChildPids(*inProcess.process).isEmpty());
    ASSERT_EQ(ChildPids(*forwarded.process).size(), 2) << forwarded.process->Output().toStdString();

    // A failure comes back from Call as a value, like a list does, so the bad status is encoded
    // and compared in the same way as the other cases.
    const struct {
        const char *what;
        VariantArray criteria;
    } cases[] = {
        {"the month's list", Criteria()},
        {"pending only", Criteria(QStringLiteral("T"), QStringLiteral("1"))},
        {"a type list naming no code (empty packet)", Criteria(QStringLiteral(","))},
        {"a bad status (the method's own failure)", Criteria(QStringLiteral("T"), QStringLiteral("9"))},
    };
    bool sawRows = false;
    for (const auto &c : cases) {
        // Three rounds each, so that both children and a reused connection answer.
        for (int round = 0; round < 3; ++round) {
            const Variant expected = inProcess.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, c.criteria);
            const Variant got = forwarded.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, c.criteria);
            EXPECT_EQ(Wire::EncodeVariant(got), Wire::EncodeVariant(expected)) << c.what;
            bool failed = false;
            Variant payload;
            // Two empty answers are equal too. This notes whether at least one compared answer
            // held rows, and reads the packet only after the failure flag and the type are
            // checked.
            if (AppServer::Unwrap(got, failed, payload) && !failed && payload.isPacket() &&
                !DataPacketReader::ReadAll(payload).rows.isEmpty())
                sawRows = true;
        }
    }
    EXPECT_TRUE(sawRows) << "no case listed invoices: the comparison proves little";
    // Confirms that the bad status does fail through a child, so the equality above was between
    // two failures and not two ordinary lists.
    EXPECT_FALSE(FailureText(forwarded.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal,
                                                   Criteria(QStringLiteral("T"), QStringLiteral("9"))))
                     .isEmpty());
}

// 10,000 invoices: the same bytes through a child; over the message limit, the same
// refusal (the child must not be taken for dead, nor the packet sent).
TEST(ListProcesses, ALargeListAndOneOverTheMessageLimit)
{
    const QString file = appserver_test::RunDir() + QStringLiteral("/invoices10k.fdb");
    QString error;
    ASSERT_TRUE(large_fixture::Make(qEnvironmentVariable("NFSE_BUILD_DIR"), qEnvironmentVariable("NFSE_SOURCE_DIR"),
                                    appserver_test::RunDir(), 10000, file, error))
        << error.toStdString();
    const QString db = nfse_test::DatabaseName(file);
    const VariantArray all = large_fixture::AllInvoices();
    {
        // The block ends the first pair of servers before the second pair starts on the same
        // database with another limit.
        Server inProcess, forwarded;
        StartServer(inProcess, db, 0);
        StartServer(forwarded, db, 1);
        const Variant expected = inProcess.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, all);
        ASSERT_TRUE(FailureText(expected).isEmpty()) << FailureText(expected).toStdString();
        const QByteArray bytes = Wire::EncodeVariant(expected);
        // 1 << 20 is 1,048,576 bytes, the 1 MB limit set further down. A list larger than this
        // makes certain that the later refusal is about size.
        ASSERT_GT(bytes.size(), 1 << 20);
        EXPECT_EQ(Wire::EncodeVariant(forwarded.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, all)),
                  bytes);
    }
    Server inProcess, forwarded;
    StartServer(inProcess, db, 0, 1);
    StartServer(forwarded, db, 1, 1);
    const QString refusal = FailureText(inProcess.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, all));
    EXPECT_TRUE(refusal.contains(QStringLiteral("excede o tamanho máximo"))) << refusal.toStdString();
    // The second round shows that the child still serves after a refusal; the single pid in the
    // log then shows that it was not replaced.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(FailureText(forwarded.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, all)), refusal);
    EXPECT_EQ(ChildPids(*forwarded.process).size(), 1) << forwarded.process->Output().toStdString();
}

// With one list process, the next call has no other child to go to, so the signals below are sure
// to hit the one that serves it.
TEST(ListProcesses, AChildKilledDuringACallFailsThatCallOnlyAndStopLeavesNone)
{
    const QString db = Database();
    ASSERT_FALSE(db.isEmpty());
    Server s;
    StartServer(s, db, 1);
    const Variant before = s.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, Criteria());
    ASSERT_TRUE(FailureText(before).isEmpty()) << FailureText(before).toStdString();
    const QList<qint64> started = ChildPids(*s.process);
    ASSERT_EQ(started.size(), 1) << s.process->Output().toStdString();

    // Held still, the child takes the next request and never answers it; killed
    // once the call is surely waiting on it. It was stopped between two calls, so
    // the SIGKILL never lands inside the embedded engine's lock table.
    const pid_t child = pid_t(started.first());
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    // The kill needs its own thread because Call blocks this one until the child's death ends the
    // wait.
    std::thread killer([child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(child, SIGKILL);
    });
    const Variant during = s.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, Criteria());
    // Joined before anything is checked: destroying a thread that is still joinable ends the whole
    // test program.
    killer.join();
    EXPECT_TRUE(FailureText(during).contains(QStringLiteral("processo de listagem"))) << FailureText(during).toStdString();

    // The same connection and session go on; the replacement answers as before.
    const Variant after = s.client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, Criteria());
    EXPECT_EQ(Wire::EncodeVariant(after), Wire::EncodeVariant(before)) << FailureText(after).toStdString();
    const QList<qint64> all = ChildPids(*s.process);
    // Exactly two pids: the original and one replacement. More would mean that a child was lost at
    // some other moment.
    ASSERT_EQ(all.size(), 2) << s.process->Output().toStdString();
    EXPECT_NE(all[1], all[0]);

    s.client.Disconnect();
    EXPECT_EQ(s.process->Stop(), 0) << s.process->Output().toStdString();
    // Signal 0 delivers nothing and just asks whether the pid exists. A dead child that nobody has
    // waited for still exists, so ESRCH also proves that it was reaped.
    for (qint64 pid : all)
        EXPECT_TRUE(::kill(pid_t(pid), 0) != 0 && errno == ESRCH) << "child " << pid << " outlived the server";
}

} // namespace
