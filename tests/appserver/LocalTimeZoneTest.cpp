// The zone of local time is decided once at start: a TZ the user set is kept, an
// unset one becomes the machine's zone file; and the real server, started without
// TZ, lists 10,000 invoices without looking at /etc/localtime per value (counted
// with strace attached to it during the call).
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/SignIn.h"
#include "tests/appserver/LargeFixture.h"
#include "tests/appserver/TestDatabase.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/base/LocalTimeZone.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// TZ after PinLocalTimeZone in a child process started with `tz` (nullptr: unset),
// so that this process's environment stays as it is; "<unset>" when still unset.
std::string PinnedIn(const char *tz)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "<pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        PinLocalTimeZone();
        const char *now = std::getenv("TZ");
        const std::string out = now ? now : "<unset>";
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

TEST(LocalTimeZone, KeepsTheUsersZoneAndPinsTheMachinesOtherwise)
{
    const std::string machine = ::access("/etc/localtime", R_OK) == 0 ? ":/etc/localtime" : "UTC";
    const struct {
        const char *given;
        std::string expected;
    } cases[] = {
        {nullptr, machine},
        {"America/Sao_Paulo", "America/Sao_Paulo"},
        {"", ""}, // set but empty means UTC to the C library: the user's choice
        {":/usr/share/zoneinfo/UTC", ":/usr/share/zoneinfo/UTC"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PinnedIn(c.given), c.expected) << (c.given ? c.given : "<unset>");
}

TEST(LocalTimeZone, ServerListsTenThousandRowsWithoutAZoneLookUpPerValue)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace não instalado (pacote strace)";
    const QString database = appserver_test::RunDir() + QStringLiteral("/invoices10k.fdb");
    QString error;
    ASSERT_TRUE(large_fixture::Make(qEnvironmentVariable("NFSE_BUILD_DIR"), qEnvironmentVariable("NFSE_SOURCE_DIR"),
                                    appserver_test::RunDir(), 10000, database, error))
        << error.toStdString();
    AppServerProcess server({{QStringLiteral("database/Database"), database},
                             {QStringLiteral("server/maxmessagemb"), QStringLiteral("256")}});
    server.environment.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    server.environment.remove(QStringLiteral("TZ"));
    ASSERT_TRUE(server.Start(120000)) << server.Output().toStdString();

    RpcClient client;
    RpcClient::Options options;
    options.token = AppServerProcess::Token();
    options.caller = QStringLiteral("teste@local");
    options.callTimeoutMs = 240000;
    options.maxMessageBytes = qint64(256) << 20;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port(), options);
    // The server opens this file itself in every run: its clerk is made by nfse-db on
    // the same file, the way the server sees it.
    for (const QStringList &args : {QStringList{QStringLiteral("add"), nfse_test::ClerkCode(), QStringLiteral("Caixa")},
                                    QStringList{QStringLiteral("grant"), nfse_test::ClerkCode(), QStringLiteral("listar")}}) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
        env.insert(QStringLiteral("NFSE_SENHA"), nfse_test::ClerkPassword());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/nfse-db"),
                   QStringList{QStringLiteral("user")} + args + QStringList{QStringLiteral("--database"), database});
        ASSERT_TRUE(tool.waitForFinished(60000));
        const QString said = QString::fromUtf8(tool.readAll());
        ASSERT_TRUE(tool.exitCode() == 0 || said.contains(QStringLiteral("já existe"))) << said.toStdString();
    }
    nfse_test::SignIn(client, nfse_test::ClerkCode(), nfse_test::ClerkPassword());

    // Attached to every thread of the running server, for the one call only.
    const QString trace = appserver_test::RunDir() + QStringLiteral("/stat-trace.txt");
    QProcess tracer;
    tracer.setProcessChannelMode(QProcess::SeparateChannels);
    tracer.start(strace, {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=stat,lstat,newfstatat,statx,openat,write,sendto"),
                          QStringLiteral("-o"), trace, QStringLiteral("-p"),
                          QString::number(server.Process().processId())});
    ASSERT_TRUE(tracer.waitForStarted(10000));
    QByteArray said;
    QDeadlineTimer attach(20000);
    while (!said.contains("attached") && !attach.hasExpired() && tracer.state() == QProcess::Running) {
        tracer.waitForReadyRead(100);
        said += tracer.readAllStandardError();
    }
    if (!said.contains("attached")) {
        tracer.kill();
        tracer.waitForFinished(5000);
        GTEST_SKIP() << "strace não pôde acompanhar o servidor: " << said.toStdString();
    }

    const Variant answer =
        client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, large_fixture::AllInvoices());
    tracer.terminate();
    ASSERT_TRUE(tracer.waitForFinished(20000));

    bool failed = false;
    Variant payload;
    ASSERT_TRUE(AppServer::Unwrap(answer, failed, payload));
    ASSERT_FALSE(failed) << payload.toString().toStdString();
    EXPECT_EQ(DataPacketReader::ReadAll(payload).rows.size(), 10000);

    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The answer's bytes went out through the traced calls: the trace saw the call.
    EXPECT_GT(text.count("write(") + text.count("sendto("), 0) << "o rastreio não viu a chamada";
    // Before, each date read looked at the file again: tens of thousands here.
    EXPECT_LT(text.count("/etc/localtime"), 20) << "consultas a /etc/localtime durante uma lista de 10.000 notas";
    EXPECT_EQ(server.Stop(), 0) << server.Output().toStdString();
}

} // namespace
