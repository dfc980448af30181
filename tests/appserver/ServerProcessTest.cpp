// The real nfse-appserver process: it refuses to start without a token, refuses
// calls with a wrong token, an unknown server object or method as wrapped failures,
// drops a client that sends an oversized message and keeps serving the others,
// logs one line per call without the token, and stops cleanly on SIGTERM.
#include "tests/appserver/AppServerProcess.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QSet>

#include <csignal>

#include <gtest/gtest.h>

namespace {

RpcClient::Options Options(const QString &token = AppServerProcess::Token())
{
    RpcClient::Options o;
    o.token = token;
    o.caller = QStringLiteral("teste@maquina");
    o.callTimeoutMs = 20000;
    return o;
}

} // namespace

TEST(ServerProcess, RefusesToStartWithoutTokenOrWithABadSetting)
{
    struct Case {
        const char *key;
        const char *value;
        const char *expected;
    };
    const Case cases[] = {
        {"server/token", "", "Token de acesso"},
        {"server/port", "porta", "server/port deve ser um número entre 0 e 65535"},
        {"server/port", "70000", "server/port"},
        {"server/listen", "localhost ou qualquer", "não é um endereço IP"},
        {"server/workers", "0", "server/workers deve ser um número entre 1 e 64"},
        {"server/maxmessagemb", "-5", "server/maxmessagemb"},
        {"server/authtimeoutseconds", "0", "server/authtimeoutseconds deve ser um número entre 1 e 3600"},
        {"server/maxbuffermb", "16", "server/maxbuffermb (16) deve ser pelo menos server/maxmessagemb (64)"},
        {"server/maxprotocolerrors", "muitos", "server/maxprotocolerrors"},
        // The operations' keys are checked at start too: a flag or a number that does
        // not read would otherwise become true or 0 behind the user's back.
        {"gateway/unavailable", "talvez", "[gateway] unavailable = \"talvez\" (use sim ou não)"},
        {"gateway/latedays", "abc", "[gateway] latedays = \"abc\" (esperado um número inteiro"},
        {"smtp/starttls", "desligado", "[smtp] starttls = \"desligado\""},
        {"smtp/timeoutseconds", "1min", "[smtp] timeoutseconds"},
    };
    for (const Case &c : cases) {
        AppServerProcess server({{QString::fromLatin1(c.key), QString::fromUtf8(c.value)}});
        EXPECT_FALSE(server.Start(10000)) << c.key;
        server.Process().waitForFinished(10000);
        EXPECT_EQ(server.Process().exitCode(), 2) << c.key;
        const QString output = server.Output();
        EXPECT_NE(output.indexOf(QString::fromUtf8(c.expected)), -1) << c.key << ": " << output.toStdString();
        EXPECT_EQ(output.indexOf(AppServerProcess::Token()), -1) << c.key;
    }
}

// The server's SQL is Firebird's: a database through ODBC (Oracle, SQL Server) stops
// the start like any bad setting, naming where the driver came from.
TEST(ServerProcess, RefusesADatabaseOtherThanFirebird)
{
    {
        AppServerProcess server({{QStringLiteral("database/Driver"), QStringLiteral("qodbc")},
                                 {QStringLiteral("database/Database"), QStringLiteral("DSN=nfse;PWD=segredo")}});
        EXPECT_FALSE(server.Start(10000));
        server.Process().waitForFinished(10000);
        EXPECT_EQ(server.Process().exitCode(), 2);
        const QString output = server.Output();
        EXPECT_NE(output.indexOf(QStringLiteral("Configuração inválida: database/Driver \"QODBC\" não é aceito pelo "
                                                "servidor de aplicação, que só trabalha com banco de dados Firebird "
                                                "(use QIBASE).")),
                  -1)
            << output.toStdString();
        EXPECT_EQ(output.indexOf(QStringLiteral("segredo")), -1);
    }
    {
        AppServerProcess server({{QStringLiteral("database/Driver"), QStringLiteral("QIBASE")}});
        server.environment.insert(QStringLiteral("NFSE_DB_DRIVER"), QStringLiteral("QODBC"));
        EXPECT_FALSE(server.Start(10000));
        server.Process().waitForFinished(10000);
        EXPECT_EQ(server.Process().exitCode(), 2);
        EXPECT_NE(server.Output().indexOf(QStringLiteral("NFSE_DB_DRIVER \"QODBC\" não é aceito")), -1)
            << server.Output().toStdString();
    }
}

// The SMTP login and the messages travel in the clear without STARTTLS: allowed only
// to a server on this machine, and "não" reads as no.
TEST(ServerProcess, StartTlsOffOnlyForALocalSmtpServer)
{
    {
        AppServerProcess server({{QStringLiteral("smtp/host"), QStringLiteral("smtp.exemplo.com.br")},
                                 {QStringLiteral("smtp/starttls"), QStringLiteral("não")}});
        EXPECT_FALSE(server.Start(10000));
        server.Process().waitForFinished(10000);
        EXPECT_EQ(server.Process().exitCode(), 2);
        EXPECT_NE(server.Output().indexOf(QStringLiteral("[smtp] starttls só pode ser desligado para um servidor SMTP "
                                                         "nesta máquina (host \"smtp.exemplo.com.br\").")),
                  -1)
            << server.Output().toStdString();
    }
    for (const char *host : {"localhost", "127.0.0.1", "::1"}) {
        AppServerProcess server({{QStringLiteral("smtp/host"), QString::fromLatin1(host)},
                                 {QStringLiteral("smtp/starttls"), QStringLiteral("Não")}});
        EXPECT_TRUE(server.Start(10000)) << host << ": " << server.Output().toStdString();
    }
}

TEST(ServerProcess, TokenFromTheEnvironment)
{
    AppServerProcess server({{QStringLiteral("server/token"), QString()}});
    server.environment.insert(QStringLiteral("NFSE_APPSERVER_TOKEN"), QStringLiteral("do-ambiente"));
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    RpcClient client;
    client.Connect("127.0.0.1", server.Port(), Options("do-ambiente"));
    const QString failure = FailureText(client.Call(AppServer::ServerName, "NaoExiste", {}));
    EXPECT_NE(failure.indexOf("NaoExiste"), -1) << failure.toStdString(); // past the token check
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerProcess, RefusalsAreWrappedFailuresAndLoggedWithoutSecrets)
{
    AppServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    RpcClient client;
    client.Connect("127.0.0.1", server.Port(), Options());

    struct Case {
        const char *what;
        QString token;
        QString object;
        QString method;
        VariantArray args;
        const char *expected;
    };
    const Case cases[] = {
        {"wrong token", "errado", AppServer::ServerName, "GetTipoOper", {}, "token de acesso inválido"},
        {"empty token", "", AppServer::ServerName, "GetTipoOper", {}, "token de acesso inválido"},
        {"unknown object", AppServerProcess::Token(), "DFS99999.rdm0000000", "GetTipoOper", {}, "DFS99999.rdm0000000 não existe"},
        {"unknown method", AppServerProcess::Token(), AppServer::ServerName, "DropTable", {}, "Método DropTable não existe"},
    };
    for (const Case &c : cases) {
        RpcClient one;
        one.Connect("127.0.0.1", server.Port(), Options(c.token));
        const QString failure = FailureText(one.Call(c.object, c.method, c.args));
        EXPECT_NE(failure.indexOf(QString::fromUtf8(c.expected)), -1) << c.what << ": " << failure.toStdString();
    }
    EXPECT_EQ(server.Stop(), 0);
    const QString log = server.Output();
    EXPECT_EQ(log.indexOf(AppServerProcess::Token()), -1);
    EXPECT_NE(log.indexOf("metodo=\"DropTable\""), -1) << log.toStdString();
    EXPECT_NE(log.indexOf("caller=\"teste@maquina\""), -1);
    EXPECT_NE(log.indexOf(QRegularExpression("metodo=\"DropTable\" ms=[0-9]+ resultado=falha")), -1);
    EXPECT_NE(log.indexOf("servidor encerrado"), -1);
}

// logrotate renames the file and sends SIGHUP: the lines after it go to a new file of
// the old name, each call's line with a request id of this server's instance.
TEST(ServerProcess, LogReopensOnSighupAndEachCallHasItsRequestId)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("appserver.log"));
    const QString rotated = path + QStringLiteral(".1");
    const auto read = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    AppServerProcess server({{QStringLiteral("server/log"), path}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("instância ([0-9a-f]{8})")).match(read(path));
    ASSERT_TRUE(ready.hasMatch()) << read(path).toStdString();
    const QString instance = ready.captured(1);

    RpcClient client;
    client.Connect("127.0.0.1", server.Port(), Options());
    client.Call(AppServer::ServerName, "AntesDaRotacao", {});
    ASSERT_TRUE(QFile::rename(path, rotated));
    ASSERT_EQ(::kill(pid_t(server.Process().processId()), SIGHUP), 0);
    QString fresh;
    for (int i = 0; i < 100 && !fresh.contains(QStringLiteral("log reaberto")); ++i) {
        QThread::msleep(50);
        fresh = read(path);
    }
    ASSERT_TRUE(fresh.contains(QStringLiteral("log reaberto (SIGHUP)"))) << read(rotated).toStdString();
    client.Call(AppServer::ServerName, "DepoisDaRotacao", {});
    client.Call(AppServer::ServerName, "DepoisDaRotacao", {});
    EXPECT_EQ(server.Stop(), 0) << "SIGHUP is no stop";

    const QString before = read(rotated), after = read(path);
    EXPECT_TRUE(before.contains(QStringLiteral("metodo=\"AntesDaRotacao\"")));
    EXPECT_FALSE(before.contains(QStringLiteral("DepoisDaRotacao")));
    EXPECT_EQ(after.count(QStringLiteral("metodo=\"DepoisDaRotacao\"")), 2) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("servidor encerrado")));
    QStringList ids;
    static const QRegularExpression id(QStringLiteral("chamada pedido=(\\S+) "));
    for (const QString &text : {before, after})
        for (auto it = id.globalMatch(text); it.hasNext();)
            ids << it.next().captured(1);
    ASSERT_EQ(ids.size(), 3) << (before + after).toStdString();
    for (const QString &one : ids)
        EXPECT_TRUE(one.startsWith(instance + u'-')) << one.toStdString();
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    EXPECT_FALSE((before + after).contains(AppServerProcess::Token()));
}

TEST(ServerProcess, OversizedMessageDropsOnlyThatClient)
{
    AppServerProcess server({{QStringLiteral("server/maxmessagemb"), QStringLiteral("1")}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    RpcClient big;
    RpcClient::Options options = Options();
    options.maxMessageBytes = 8 << 20; // the client would send it; the server must refuse
    big.Connect("127.0.0.1", server.Port(), options);
    try {
        big.Call(AppServer::ServerName, "Transmissao", {Variant::packet(QByteArray(2 << 20, 'x')), Variant("001")});
        ADD_FAILURE() << "an oversized request was answered";
    } catch (const ENetError &error) {
        EXPECT_NE(error.message().indexOf("tamanho máximo"), -1) << error.message().toStdString();
    }
    EXPECT_FALSE(big.IsConnected());

    RpcClient other;
    other.Connect("127.0.0.1", server.Port(), Options());
    EXPECT_NE(FailureText(other.Call(AppServer::ServerName, "NaoExiste", {})).indexOf("NaoExiste"), -1);
    EXPECT_EQ(server.Stop(), 0) << server.Output().toStdString();
}

TEST(ServerProcess, GarbageDoesNotCrashTheServer)
{
    AppServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    const QByteArray inputs[] = {
        QByteArray("\xc1\xc1\xc1\xc1", 4),
        QByteArray("\x94\x00\x01\xa1M\x92\x80\xdd\xff\xff\xff\xff", 12), // args claim 4G items
        QByteArray("\x94\x00\x01\x05\x90", 5),                           // method is no text
        QByteArray("GET / HTTP/1.1\r\n\r\n"),
    };
    for (const QByteArray &bytes : inputs) {
        QTcpSocket raw;
        raw.connectToHost("127.0.0.1", server.Port());
        ASSERT_TRUE(raw.waitForConnected(5000));
        raw.write(bytes);
        raw.waitForBytesWritten(2000);
        raw.waitForReadyRead(2000);
        raw.abort();
    }
    RpcClient client;
    client.Connect("127.0.0.1", server.Port(), Options());
    EXPECT_NE(FailureText(client.Call(AppServer::ServerName, "NaoExiste", {})).indexOf("NaoExiste"), -1);
    EXPECT_EQ(server.Process().state(), QProcess::Running);
    EXPECT_EQ(server.Stop(), 0);
}
