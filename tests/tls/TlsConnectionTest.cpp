// TLS between TNetConnection and the real nfse-appserver: calls work end to end
// inside TLS; a server certificate from another authority, for another name,
// expired or self-signed without being named is refused with a clear message; a
// plain-text client against a TLS server and a TLS client against a plain server
// both fail clearly and at once; TLS is on by itself off loopback, the server
// refuses to listen off loopback without a certificate and the host refuses to
// speak in plain text to a server off loopback.
#include "tests/appserver/AppServerProcess.h"
#include "tests/tls/TlsBackend.h"
#include "tests/tls/TlsCertificates.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/NetSession.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/net/TNetConnection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Settings of a TLS server with `certificate` and the server key.
QMap<QString, QString> TlsServer(const QString &certificate, const QString &listen = QStringLiteral("127.0.0.1"))
{
    return {{QStringLiteral("server/listen"), listen},
            {QStringLiteral("server/certificate"), certificate},
            {QStringLiteral("server/privatekey"), Certificates().key}};
}

// Whether the server has written `text`, waiting a little for its output to arrive.
bool Logged(AppServerProcess &server, const QString &text)
{
    QDeadlineTimer deadline(10000);
    while (!server.Output().contains(text) && !deadline.hasExpired())
        server.Process().waitForReadyRead(100);
    return server.Output().contains(text);
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();
        HostSession().Reset();
        net.ServerName = QString::fromLatin1(AppServer::ServerName);
        net.Token = AppServerProcess::Token();
        net.ThrowException = true;
        net.ConnectTimeoutMs = 8000;
        net.CallTimeoutMs = 20000;
    }
    void TearDown() override { HostSession().Reset(); }

    // Opens the connection; the failure's text, empty when it opened.
    QString Open(const QString &host, quint16 port)
    {
        net.Close();
        net.Host = host;
        net.Port = port;
        try {
            net.Open();
        } catch (const ENetError &error) {
            return error.message();
        }
        return {};
    }

    // Calls a method the server does not have: a round trip that needs no database.
    // The wrapped failure's text, or the call's own failure.
    QString Probe()
    {
        try {
            bool failed = false;
            Variant payload;
            if (!AppServer::Unwrap(net.AppServer().Call(QStringLiteral("Inexistente")), failed, payload))
                return QStringLiteral("(resposta sem envelope)");
            return payload.toString();
        } catch (const ENetError &error) {
            return error.message();
        }
    }

    static QString NoMethod()
    {
        return QStringLiteral("Método Inexistente não existe no objeto DFS61000.rdm4113700 do servidor de aplicação.");
    }

    TNetConnection net;
};

TEST_F(Tls, ListCallGoesThroughTlsToTheRealServer)
{
    ASSERT_TRUE(FixtureBackend().Ready()) << FixtureBackend().Problem().toStdString();
    const QString db = FixtureBackend().DatabasePath();
    // The key encrypted, its passphrase in the settings file.
    QMap<QString, QString> keys = TlsServer(Certificates().server);
    keys.insert(QStringLiteral("server/privatekey"), Certificates().encryptedKey);
    keys.insert(QStringLiteral("server/keypassphrase"), TestCertificates::Passphrase());
    keys.insert(QStringLiteral("database/Database"), db);
    AppServerProcess server(keys);
    server.environment.insert(QStringLiteral("NFSE_RUN_DIR"), FixtureBackend().RunDir());
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    EXPECT_NE(server.Output().indexOf(QStringLiteral(", TLS")), -1);

    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        ASSERT_EQ(Open(host, server.Port()), QString()) << host.toStdString();
        bool failed = true;
        Variant payload;
        ASSERT_TRUE(AppServer::Unwrap(net.AppServer().Call(AppServer::Method::GetTipoOper,
                                                           {Variant(""), Variant("T"), Variant("S")}),
                                      failed, payload));
        ASSERT_FALSE(failed) << payload.toString().toStdString();
        EXPECT_FALSE(DataPacketReader::ReadAll(payload).rows.isEmpty());
    }
    EXPECT_EQ(server.Stop(), 0) << server.Output().toStdString();
    // Each connection negotiated TLS before its call.
    EXPECT_EQ(server.Output().count(QRegularExpression(QStringLiteral("tls peer=127\\.0\\.0\\.1:\\d+ protocolo=TLSv1\\.[23]"))),
              2)
        << server.Output().toStdString();
}

// SIGTERM after the workers used the database: an orderly stop with exit 0 every
// time (the database client's own SIGTERM handler once raced it into a crash at
// exit, about one stop in six).
TEST_F(Tls, ServerStopsCleanlyAfterUsingTheDatabase)
{
    ASSERT_TRUE(FixtureBackend().Ready()) << FixtureBackend().Problem().toStdString();
    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QMap<QString, QString> keys = TlsServer(Certificates().server);
        keys.insert(QStringLiteral("database/Database"), FixtureBackend().DatabasePath());
        AppServerProcess server(keys);
        server.environment.insert(QStringLiteral("NFSE_RUN_DIR"), FixtureBackend().RunDir());
        ASSERT_TRUE(server.Start()) << server.Output().toStdString();
        ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString());
        bool failed = true;
        Variant payload;
        ASSERT_TRUE(AppServer::Unwrap(net.AppServer().Call(AppServer::Method::GetTipoOper,
                                                           {Variant(""), Variant("T"), Variant("S")}),
                                      failed, payload));
        EXPECT_FALSE(failed);
        net.Close();
        EXPECT_EQ(server.Stop(), 0) << server.Output().toStdString();
    }
}

TEST_F(Tls, UnverifiedServerIsRefusedWithAClearMessage)
{
    const TestCertificates &c = Certificates();
    struct Case {
        const char *what;
        QString certificate;
        QString caFile;      // empty: the system's store
        QString accepted;    // server/tls_server_certificate
        QString expected;
    };
    const Case cases[] = {
        {"outra autoridade", c.server, c.otherCa, {},
         "o certificado do servidor não foi emitido por uma autoridade certificadora confiável (server/tls_ca_file)"},
        {"só o repositório do sistema", c.server, {}, {},
         "o certificado do servidor não foi emitido por uma autoridade certificadora confiável (server/tls_ca_file)"},
        {"outro nome", c.wrongName, c.ca, {}, "o certificado do servidor não corresponde ao nome 127.0.0.1"},
        {"vencido", c.expired, c.ca, {}, "o certificado do servidor expirou em "},
        {"autoassinado não indicado", c.selfSigned, c.ca, {},
         "o certificado do servidor é autoassinado e não é o indicado na configuração da sessão "
         "(server/tls_server_certificate)"},
        {"autoassinado, outro indicado", c.selfSigned, c.ca, c.server, "o certificado do servidor é autoassinado"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        AppServerProcess server(TlsServer(k.certificate));
        ASSERT_TRUE(server.Start()) << server.Output().toStdString();
        HostSession().SetTls(true);
        HostSession().SetTlsCaFile(k.caFile);
        HostSession().SetTlsServerCertificate(k.accepted);
        const QString failure = Open(QStringLiteral("127.0.0.1"), server.Port());
        EXPECT_TRUE(failure.startsWith(
            QStringLiteral("Conexão segura com o servidor de aplicação em 127.0.0.1:%1 recusada: ").arg(server.Port())))
            << failure.toStdString();
        EXPECT_NE(failure.indexOf(k.expected), -1) << failure.toStdString();
        EXPECT_FALSE(net.Connected());
        // A later call does not hang either: it tries again and fails the same way.
        EXPECT_NE(Probe().indexOf(k.expected), -1);
        EXPECT_EQ(server.Stop(), 0) << server.Output().toStdString();
    }
}

TEST_F(Tls, SelfSignedServerNamedInTheSessionIsAccepted)
{
    AppServerProcess server(TlsServer(Certificates().selfSigned, QStringLiteral("0.0.0.0")));
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    HostSession().SetTls(true);
    HostSession().SetTlsServerCertificate(Certificates().selfSigned);
    ASSERT_EQ(Open(QStringLiteral("localhost"), server.Port()), QString());
    EXPECT_EQ(Probe(), NoMethod());
    // Named, but reached by a name it does not carry: still refused.
    if (!Certificates().localAddresses.isEmpty()) {
        const QString address = Certificates().localAddresses.first();
        EXPECT_NE(Open(address, server.Port())
                      .indexOf(QStringLiteral("o certificado do servidor não corresponde ao nome %1").arg(address)),
                  -1);
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Tls, PlainClientAgainstTlsServerIsToldWhy)
{
    AppServerProcess server(TlsServer(Certificates().server));
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    HostSession().SetTls(false);
    ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString()); // TCP alone opens
    const QString expected = QStringLiteral("O servidor de aplicação aceita apenas conexões criptografadas (TLS): "
                                            "ative server/tls na configuração da sessão.");
    EXPECT_EQ(Probe(), expected);
    EXPECT_FALSE(net.Connected());
    EXPECT_EQ(Probe(), expected); // reconnects, and is told again

    // The server goes on serving TLS clients.
    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString());
    EXPECT_EQ(Probe(), NoMethod());
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Output().count(QStringLiteral("motivo=\"conexão sem TLS\"")), 2) << server.Output().toStdString();
}

TEST_F(Tls, StalledHandshakeIsDroppedAndHoldsNoOneUp)
{
    AppServerProcess server(TlsServer(Certificates().server));
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    // The first bytes of a handshake record, and then nothing.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(stalled.waitForConnected(5000));
    stalled.write("\x16\x03\x01", 3);
    ASSERT_TRUE(stalled.waitForBytesWritten(5000));

    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString());
    EXPECT_EQ(Probe(), NoMethod());

    // The server gives up on it by itself.
    EXPECT_TRUE(stalled.state() == QAbstractSocket::UnconnectedState || stalled.waitForDisconnected(60000));
    EXPECT_TRUE(Logged(server, QStringLiteral("motivo=\"negociação TLS não concluída a tempo\"")))
        << server.Output().toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

// A connection from `from` that starts a handshake and stops after its first bytes.
std::unique_ptr<QTcpSocket> Stalled(const char *from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(QHostAddress(QLatin1String(from))));
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(5000));
    socket->write("\x16\x03\x01", 3);
    socket->waitForBytesWritten(5000); // fails when the server has closed it at once
    return socket;
}

// Still open a while later: the server has not closed it.
bool StillOpen(QTcpSocket &socket)
{
    socket.waitForReadyRead(200);
    return socket.state() == QAbstractSocket::ConnectedState;
}

// Handshakes opened as fast as one address can: within its grace a connection
// without the token keeps its slot, so the flood is refused before any handshake
// instead of making the server start one for each; after the grace the oldest
// gives way, and a clerk on another address is never the one to go.
TEST_F(Tls, AStormOfHandshakesIsHeldToItsOwnSlotsAndPace)
{
    QMap<QString, QString> settings = TlsServer(Certificates().server);
    settings.insert(QStringLiteral("server/maxperaddress"), QStringLiteral("3"));
    settings.insert(QStringLiteral("server/maxconnections"), QStringLiteral("5"));
    settings.insert(QStringLiteral("server/authtimeoutseconds"), QStringLiteral("30"));
    AppServerProcess server(settings);
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();

    // The clerk's screen connected and has not called yet: the oldest connection.
    QTcpSocket clerkIdle;
    clerkIdle.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(clerkIdle.waitForConnected(5000));
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 3; ++i)
        flood.push_back(Stalled("127.0.0.2", server.Port()));
    std::vector<std::unique_ptr<QTcpSocket>> lates;
    for (int i = 0; i < 20; ++i) {
        auto late = Stalled("127.0.0.2", server.Port());
        late->waitForReadyRead(50);
        lates.push_back(std::move(late));
    }
    // Refused: held for the linger (so that it does not reconnect at once), then closed.
    for (auto &late : lates) {
        EXPECT_TRUE(late->state() == QAbstractSocket::UnconnectedState || late->waitForDisconnected(4000))
            << "a connection within the others' grace got in";
    }
    for (auto &socket : flood)
        EXPECT_TRUE(StillOpen(*socket)) << "a handshake gave way within its grace";

    // Past the grace: the address's own oldest gives way to its new connection.
    auto next = Stalled("127.0.0.2", server.Port());
    EXPECT_TRUE(flood.front()->waitForDisconnected(3000));
    EXPECT_TRUE(StillOpen(*next));
    auto other = Stalled("127.0.0.3", server.Port());
    EXPECT_TRUE(StillOpen(*other));

    // The server is full (5): the clerk's new session takes a slot of the address
    // holding the most connections without the token, not its own older one.
    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString());
    EXPECT_EQ(Probe(), NoMethod());
    EXPECT_TRUE(StillOpen(clerkIdle));
    EXPECT_TRUE(StillOpen(*other));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Tls, TlsClientAgainstPlainServerFailsClearly)
{
    AppServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    const QString failure = Open(QStringLiteral("127.0.0.1"), server.Port());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Não foi possível estabelecer conexão segura (TLS) com o servidor de "
                                                  "aplicação em 127.0.0.1:%1: o servidor não respondeu em TLS")
                                       .arg(server.Port())))
        << failure.toStdString();
    EXPECT_TRUE(Logged(server, QStringLiteral("o cliente pediu TLS e este servidor não tem certificado")))
        << server.Output().toStdString();

    // Plain clients are still served.
    HostSession().SetTls(false);
    ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString());
    EXPECT_EQ(Probe(), NoMethod());
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(Tls, ServerRefusesBadTlsSettingsAtStart)
{
    const TestCertificates &c = Certificates();
    struct Case {
        const char *what;
        QMap<QString, QString> keys;
        QString expected;
    };
    const QString missing = c.dir + QStringLiteral("/nao-existe.pem");
    const Case cases[] = {
        {"fora do loopback sem certificado", {{"server/listen", "0.0.0.0"}},
         "O servidor de aplicação só escuta em 0.0.0.0, que não é um endereço local, com conexão criptografada (TLS)"},
        {"certificado sem chave", {{"server/certificate", c.server}},
         "server/certificate e server/privatekey devem ser informados juntos"},
        {"certificado ausente", {{"server/certificate", missing}, {"server/privatekey", c.key}},
         QStringLiteral("Arquivo do certificado do servidor %1 não pode ser lido").arg(missing)},
        {"um dispositivo no lugar da chave", {{"server/certificate", c.server}, {"server/privatekey", "/dev/zero"}},
         "Arquivo da chave privada do servidor /dev/zero não pode ser lido (não é um arquivo)"},
        {"chave no lugar do certificado", {{"server/certificate", c.key}, {"server/privatekey", c.key}},
         "inválido: esperado um certificado no formato PEM"},
        {"chave cifrada sem frase-senha", {{"server/certificate", c.server}, {"server/privatekey", c.encryptedKey}},
         "inválida ou frase-senha incorreta"},
        {"frase-senha errada",
         {{"server/certificate", c.server}, {"server/privatekey", c.encryptedKey}, {"server/keypassphrase", "errada"}},
         "inválida ou frase-senha incorreta"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        AppServerProcess server(k.keys);
        EXPECT_FALSE(server.Start(15000));
        server.Process().waitForFinished(15000);
        EXPECT_EQ(server.Process().exitCode(), 2);
        EXPECT_NE(server.Output().indexOf(k.expected), -1) << server.Output().toStdString();
    }
}

TEST_F(Tls, OffLoopbackTlsIsRequiredOnBothEnds)
{
    // On every address, with a certificate: it starts, and TLS on loopback works.
    AppServerProcess server(TlsServer(Certificates().server, QStringLiteral("0.0.0.0")));
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    HostSession().SetTlsCaFile(Certificates().ca);
    HostSession().SetTls(true);
    ASSERT_EQ(Open(QStringLiteral("127.0.0.1"), server.Port()), QString());
    EXPECT_EQ(Probe(), NoMethod());

    // The host never speaks plain text to a remote address: refused before any
    // connection is tried (the documentation address block routes nowhere).
    HostSession().SetTls(false);
    const QString refused = Open(QStringLiteral("192.0.2.250"), 8211);
    EXPECT_EQ(refused, QStringLiteral("Conexão com o servidor de aplicação em 192.0.2.250:8211 recusada: um servidor "
                                      "fora desta máquina só é acessado com conexão criptografada (server/tls)."));

    // Unset, TLS follows the address: a real address of this machine gets TLS by
    // itself, checked against the authority.
    HostSession().SetTls(std::nullopt);
    if (Certificates().localAddresses.isEmpty()) {
        EXPECT_EQ(server.Stop(), 0);
        GTEST_SKIP() << "esta máquina não tem endereço IPv4 fora do loopback";
    }
    const QString address = Certificates().localAddresses.first();
    ASSERT_EQ(Open(address, server.Port()), QString()) << address.toStdString();
    EXPECT_EQ(Probe(), NoMethod());
    EXPECT_TRUE(Logged(server, QStringLiteral("tls peer=%1:").arg(address))) << server.Output().toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST(TlsSession, TlsFollowsTheAddressUnlessTheSessionSays)
{
    struct Case {
        const char *host;
        std::optional<bool> setting;
        bool tls;
    };
    const Case cases[] = {
        {"127.0.0.1", std::nullopt, false},     {"127.8.9.10", std::nullopt, false},
        {"::1", std::nullopt, false},           {"LocalHost", std::nullopt, false},
        {"10.0.0.5", std::nullopt, true},       {"servidor.empresa.com.br", std::nullopt, true},
        {"localhost.empresa.com.br", std::nullopt, true}, {"127.0.0.1", true, true},
        {"10.0.0.5", false, false}, // refused later by the connection itself
    };
    for (const Case &c : cases) {
        NetSessionSettings s;
        s.tls = c.setting;
        EXPECT_EQ(s.UseTls(QString::fromLatin1(c.host)), c.tls) << c.host;
    }
}

TEST(TlsSession, SessionFileNamesTheTlsSettings)
{
    QTemporaryDir dir;
    const auto write = [&](const QByteArray &server) {
        const QString path = dir.filePath(QStringLiteral("sessao.ini"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[server]\nhost=10.0.0.5\n" + server);
        return path;
    };
    Session session;
    session.LoadFromFile(write("tls=sim\ntls_ca_file=certs/ac.pem\ntls_server_certificate=/etc/nfse/servidor.pem\n"));
    EXPECT_EQ(session.Tls(), std::optional<bool>(true));
    EXPECT_EQ(session.TlsCaFile(), dir.filePath(QStringLiteral("certs/ac.pem")));
    EXPECT_EQ(session.TlsServerCertificate(), QStringLiteral("/etc/nfse/servidor.pem"));
    session.LoadFromFile(write("tls=nao\n"));
    EXPECT_EQ(session.Tls(), std::optional<bool>(false));
    session.LoadFromFile(write(""));
    EXPECT_EQ(session.Tls(), std::nullopt);
    EXPECT_TRUE(session.TlsCaFile().isEmpty());
    try {
        session.LoadFromFile(write("tls=talvez\n"));
        ADD_FAILURE() << "tls=talvez aceito";
    } catch (const ESessionError &error) {
        EXPECT_NE(error.message().indexOf(QStringLiteral("\"server/tls\"")), -1) << error.what();
    }
}

TEST_F(Tls, UnreadableCertificateFilesOfTheSessionAreNamed)
{
    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().dir + QStringLiteral("/nao-existe.pem"));
    const QString failure = Open(QStringLiteral("127.0.0.1"), 8211);
    EXPECT_NE(failure.indexOf(QStringLiteral("nao-existe.pem (server/tls_ca_file) não pode ser lido")), -1)
        << failure.toStdString();
    HostSession().SetTlsCaFile({});
    HostSession().SetTlsServerCertificate(Certificates().key); // a key, not a certificate
    EXPECT_NE(Open(QStringLiteral("127.0.0.1"), 8211).indexOf(QStringLiteral("(server/tls_server_certificate)")), -1);
}

} // namespace
