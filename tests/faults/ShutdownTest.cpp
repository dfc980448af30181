// The server stopped with SIGTERM after its worker and recovery threads used the
// database: every connection those threads opened, the municipality's clones
// included, closes before the server shuts the database client down. The server runs
// with a preloaded library that delays each detach made off the main thread, so a
// detach left to the thread's end (after the server stopped waiting for it) lands
// after the process has begun to exit, every time, instead of once in hundreds of
// stops.
//
// A server that a test leaves running is stopped the same way when its object goes,
// never killed: ended inside the embedded engine's lock table, it would leave the
// table locked for every other process on the file (the test's own detach included).
#include "tests/faults/FaultEnvironment.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/database/Schema.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using faults::Database;

// A library preloaded into the server, which is not the first one the sanitizer's runtime
// expects.
void Preload(AppServerProcess &server, const char *library)
{
    server.environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(library));
    const QString asan = server.environment.value(QStringLiteral("ASAN_OPTIONS"));
    server.environment.insert(QStringLiteral("ASAN_OPTIONS"),
                              (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
}

TEST(ServerStopped, ClosesEveryThreadsConnectionsBeforeTheDatabaseClientShutsDown)
{
    ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString();
    auto server = faults::NewServer();
    Preload(*server, NFSE_LATE_DETACH);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();

    // A transmission: a worker's own connection and its clone for the municipality.
    {
        RpcClient client;
        client.Connect(QStringLiteral("127.0.0.1"), server->Port(), faults::ClientOptions());
        bool failed = true;
        Variant reply;
        ASSERT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                                  QString::fromLatin1(AppServer::Method::Transmissao),
                                                  {faults::Batch({QStringLiteral("0000000101")}), Variant("OPER")}),
                                      failed, reply));
        ASSERT_FALSE(failed);
    }

    EXPECT_EQ(server->Stop(), 0) << server->Output().toStdString();
    const QString output = server->Output();
    EXPECT_FALSE(output.contains(QStringLiteral("detach-after-exit"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("falha fatal"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("servidor encerrado"))) << output.toStdString();
}

TEST(ServerLeftRunning, StopsBeforeAnotherProcessUsesTheDatabase)
{
    // A database of its own that this process never attaches: were it left locked,
    // only the bounded child below would wait on it.
    ASSERT_NO_THROW(nfse::db::PrepareFirebirdEnvironment());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    nfse::db::TDatabaseSettings settings;
    settings.Database = dir.filePath(QStringLiteral("left.fdb"));
    settings.User = QStringLiteral("SYSDBA");
    ASSERT_NO_THROW(nfse::dbtools::CreateDatabase(
        settings, qEnvironmentVariable("NFSE_SOURCE_DIR") + QStringLiteral("/platform/database/ddl"), false));
    {
        AppServerProcess server({{QStringLiteral("database/Database"), settings.Database}});
        server.environment.remove(QStringLiteral("NFSE_DB_DATABASE"));
        Preload(server, NFSE_HOLD_LOCK_TABLE);
        ASSERT_TRUE(server.Start()) << server.Output().toStdString();
        // The settling thread's first run, at start, is inside the lock table now.
        QDeadlineTimer deadline(60000);
        while (!server.Output().contains(QStringLiteral("lock-table-held")) && !deadline.hasExpired())
            server.Process().waitForReadyRead(50);
        ASSERT_TRUE(server.Output().contains(QStringLiteral("lock-table-held"))) << server.Output().toStdString();
    } // left running: the object ends it

    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-user"),
                                           QStringLiteral("SYSDBA"), settings.Database});
    isql.write("SELECT COUNT(*) FROM LOTERPS;\n");
    isql.closeWriteChannel();
    const bool finished = isql.waitForFinished(60000);
    if (!finished) {
        isql.kill();
        isql.waitForFinished(5000);
    }
    EXPECT_TRUE(finished) << "the database stayed locked by the ended server";
    EXPECT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();
}

} // namespace
