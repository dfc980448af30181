// The server stopped with SIGTERM after its worker and recovery threads used the
// database: every connection those threads opened, the municipality's clones
// included, closes before the server shuts the database client down. The server runs
// with a preloaded library that delays each detach made off the main thread, so a
// detach left to the thread's end (after the server stopped waiting for it) lands
// after the process has begun to exit, every time, instead of once in hundreds of
// stops.
#include "FaultEnvironment.h"

#include "contracts/AppServer.h"
#include "core/data/DataPacket.h"
#include "core/net/RpcClient.h"

#include <gtest/gtest.h>

namespace {

using faults::Database;

TEST(ServerStopped, ClosesEveryThreadsConnectionsBeforeTheDatabaseClientShutsDown)
{
    ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString();
    auto server = faults::NewServer();
    server->environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NFSE_LATE_DETACH));
    // The delaying library is not the first one the sanitizer's runtime expects.
    const QString asan = server->environment.value(QStringLiteral("ASAN_OPTIONS"));
    server->environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();

    // A transmission: a worker's own connection and its clone for the municipality.
    DataPacketWriter batch({{QStringLiteral("IDCHECK"), ftString, 1}, {QStringLiteral("IDTRANSMISRPS"), ftString, 1},
                            {QStringLiteral("NRLANCTONF"), ftString, 10}, {QStringLiteral("CDFILIAL"), ftString, 4}});
    batch.AddRow({Variant("S"), Variant("1"), Variant("0000000101"), Variant("0001")});
    {
        RpcClient client;
        RpcClient::Options options;
        options.token = AppServerProcess::Token();
        options.caller = QStringLiteral("FAULTS@teste");
        client.Connect(QStringLiteral("127.0.0.1"), server->Port(), options);
        bool failed = true;
        Variant reply;
        ASSERT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                                  QString::fromLatin1(AppServer::Method::Transmissao),
                                                  {batch.ToVariant(), Variant("OPER")}),
                                      failed, reply));
        ASSERT_FALSE(failed);
    }

    EXPECT_EQ(server->Stop(), 0) << server->Output().toStdString();
    const QString output = server->Output();
    EXPECT_FALSE(output.contains(QStringLiteral("detach-after-exit"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("falha fatal"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("servidor encerrado"))) << output.toStdString();
}

} // namespace
