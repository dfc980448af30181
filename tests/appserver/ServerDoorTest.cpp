// The real nfse-appserver under clients that do not behave, spoken to with raw
// sockets: connections that send nothing, headers that declare huge lengths, floods
// of bad bytes, too many pipelined calls, many large messages at once. Each is
// refused with one MessagePack-RPC error that says why, then the close, and a
// well-behaved client's new connections and calls keep working meanwhile.
#include "tests/appserver/AppServerProcess.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/net/RpcMessage.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

RpcClient::Options Options(const QString &token = AppServerProcess::Token())
{
    RpcClient::Options o;
    o.token = token;
    o.caller = QStringLiteral("teste@maquina");
    o.callTimeoutMs = 20000;
    return o;
}

// A call that passes the token and fails at once on the network thread.
QString Probe(RpcClient &client)
{
    bool failed = false;
    Variant payload;
    AppServer::Unwrap(client.Call(AppServer::ServerName, "NaoExiste", {}), failed, payload);
    return failed ? payload.toString() : QString();
}

std::unique_ptr<QTcpSocket> Raw(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost("127.0.0.1", port);
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
}

// What the server sends until it closes the connection (or `ms` pass).
struct Heard {
    QList<Rpc::Message> messages;
    bool closed = false;
    QString Last() const { return messages.isEmpty() ? QString() : messages.last().response.error; }
};

Heard Listen(QTcpSocket &socket, int ms)
{
    Heard heard;
    Rpc::StreamReader reader;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState) {
            heard.closed = true;
            break;
        }
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        try {
            reader.Feed(socket.readAll());
            Rpc::Message m;
            while (reader.Next(m))
                heard.messages.append(m);
        } catch (const EWireError &) {
            break;
        }
    }
    return heard;
}

// Waits until the server's log has `count` matches of `pattern`.
bool LogShows(AppServerProcess &server, const QString &pattern, int count, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    const QRegularExpression re(pattern);
    while (!deadline.hasExpired()) {
        if (server.Output().count(re) >= count)
            return true;
        server.Process().waitForReadyRead(50);
    }
    return false;
}

QByteArray Request(const QString &token, const QString &method, const VariantArray &args, quint32 msgid = 1)
{
    Rpc::Request r;
    r.msgid = msgid;
    r.method = method;
    r.server = QString::fromLatin1(AppServer::ServerName);
    r.token = token;
    r.args = args;
    return Rpc::EncodeRequest(r);
}

} // namespace

// Connections that send nothing take every slot: a new one still gets in (the oldest
// silent connection gives way and is told why), the clerk's session that showed its
// token is never the one to go, and the silent ones are closed after the timeout.
TEST(ServerDoor, SilentConnectionsNeverStarveAClient)
{
    AppServerProcess server({{"server/maxconnections", "8"}, {"server/authtimeoutseconds", "2"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(Raw(server.Port()));
    ASSERT_TRUE(LogShows(server, "conexão peer=", 8));

    RpcClient clerk;
    clerk.Connect("127.0.0.1", server.Port(), Options());
    EXPECT_NE(Probe(clerk).indexOf("NaoExiste"), -1);
    const Heard first = Listen(*silent[0], 3000);
    EXPECT_TRUE(first.closed);
    EXPECT_NE(first.Last().indexOf("o limite de conexões foi atingido e esta conexão ainda não havia apresentado o "
                                   "token de acesso"), -1)
        << first.Last().toStdString();

    // More silent ones push the other silent ones out, never the session.
    for (int i = 0; i < 8; ++i)
        silent.push_back(Raw(server.Port()));
    EXPECT_NE(Probe(clerk).indexOf("NaoExiste"), -1);

    // The last ones are closed by the timeout, with its reason.
    const Heard late = Listen(*silent.back(), 5000);
    EXPECT_TRUE(late.closed);
    EXPECT_EQ(late.messages.size(), 1);
    EXPECT_NE(late.Last().indexOf("nenhuma chamada com o token de acesso em 2 segundo(s)"), -1)
        << late.Last().toStdString();
    EXPECT_TRUE(clerk.IsConnected());
    EXPECT_NE(Probe(clerk).indexOf("NaoExiste"), -1);
    EXPECT_EQ(server.Stop(), 0);
}

// Full of sessions that showed their token (of the server, or of one address): a
// new connection is refused with the reason, which is what the user's call tells.
TEST(ServerDoor, FullOfSessionsRefusesWithTheReason)
{
    struct Case {
        const char *connections;
        const char *perAddress;
        const char *expected;
    };
    const Case cases[] = {
        {"3", "64", "O servidor de aplicação recusou a conexão: limite de 3 conexões atingido."},
        {"64", "3", "O servidor de aplicação recusou a conexão: limite de 3 conexões do endereço 127.0.0.1 atingido."},
    };
    for (const Case &c : cases) {
        AppServerProcess server({{"server/maxconnections", c.connections}, {"server/maxperaddress", c.perAddress}});
        ASSERT_TRUE(server.Start()) << server.Output().toStdString();
        std::vector<std::unique_ptr<RpcClient>> sessions;
        for (int i = 0; i < 3; ++i) {
            sessions.push_back(std::make_unique<RpcClient>());
            sessions.back()->Connect("127.0.0.1", server.Port(), Options());
            EXPECT_NE(Probe(*sessions.back()).indexOf("NaoExiste"), -1);
        }
        auto raw = Raw(server.Port());
        const Heard heard = Listen(*raw, 3000);
        EXPECT_TRUE(heard.closed) << c.expected;
        ASSERT_EQ(heard.messages.size(), 1) << c.expected;
        EXPECT_EQ(heard.messages[0].response.msgid, 0u);
        EXPECT_EQ(heard.Last(), QString::fromUtf8(c.expected));

        RpcClient late;
        late.Connect("127.0.0.1", server.Port(), Options());
        try {
            Probe(late);
            ADD_FAILURE() << "a call beyond the limit was answered";
        } catch (const ENetError &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.expected));
        }
        EXPECT_NE(Probe(*sessions.front()).indexOf("NaoExiste"), -1);
        EXPECT_EQ(server.Stop(), 0);
    }
}

// A refused client that is still writing (a large call on its way) reads the
// reason, not a reset: the server closes only its write side and throws away what
// still comes until the client closes, or for a short linger.
TEST(ServerDoor, ARefusedClientStillWritingReadsTheReason)
{
    AppServerProcess server({{"server/maxconnections", "1"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    RpcClient session;
    session.Connect("127.0.0.1", server.Port(), Options());
    EXPECT_NE(Probe(session).indexOf("NaoExiste"), -1);

    // A plain blocking socket: a write the server resets fails here at once, where
    // a Qt socket might have read the reason first by chance.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // The refusal is sent the moment the connection is taken; it waits unread while
    // the client writes, as a client sending its call at once would.
    QThread::msleep(300);
    const QByteArray call(4 << 20, '\x91');
    qint64 sent = 0;
    while (sent < call.size()) {
        const ssize_t n = ::send(fd, call.constData() + sent, size_t(call.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
        QThread::msleep(20); // the reset, if any, comes back meanwhile
    }
    EXPECT_EQ(sent, call.size()) << "the server reset the connection: " << std::strerror(errno);
    QByteArray reply;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        reply.append(chunk, n);
    ::close(fd);
    Rpc::StreamReader reader;
    reader.Feed(reply);
    Rpc::Message m;
    ASSERT_TRUE(reader.Next(m)) << reply.size() << " bytes read";
    EXPECT_EQ(m.response.msgid, 0u);
    EXPECT_EQ(m.response.error, QStringLiteral("O servidor de aplicação recusou a conexão: limite de 1 conexões atingido."));
    EXPECT_EQ(server.Stop(), 0);
}

// The host connects when the screen opens and calls much later: the server has
// closed that connection meanwhile, and the call connects again by itself.
TEST(ServerDoor, AConnectionClosedBeforeItsFirstCallIsMadeAgainByTheCall)
{
    AppServerProcess server({{"server/authtimeoutseconds", "1"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    RpcClient client;
    client.Connect("127.0.0.1", server.Port(), Options());
    ASSERT_TRUE(LogShows(server, "nenhuma chamada com o token de acesso em 1 s", 1));
    EXPECT_NE(Probe(client).indexOf("NaoExiste"), -1);
    EXPECT_EQ(server.Stop(), 0);
}

// Before the token, a header that declares more than the small limit is refused
// the moment it is in, for every MessagePack type that declares a length; with
// the right token in the request's header the same large call passes.
TEST(ServerDoor, DeclaredLengthsAreRefusedAtOnce)
{
    AppServerProcess server({{"server/preauthkb", "4"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    const QByteArray call = QByteArray("\x94\x00\x01\xa1M\x92\x80", 7); // [0, 1, "M", [{}, ...
    struct Case {
        const char *what;
        QByteArray bytes;
        const char *expected;
    };
    const Case cases[] = {
        {"str of 4 GiB", QByteArray("\xdb\xff\xff\xff\xff", 5), "tamanho máximo permitido (4096 bytes)"},
        {"bin of 4 GiB", QByteArray("\xc6\xff\xff\xff\xff", 5), "tamanho máximo permitido (4096 bytes)"},
        {"ext of 4 GiB", QByteArray("\xc9\xff\xff\xff\xff\x03", 6), "tamanho máximo permitido (4096 bytes)"},
        {"argument of 100 KB", call + QByteArray("\x91\xda\x86\xa0", 4),
         "tamanho máximo permitido (4096 bytes)"},
        {"packet of 64 MiB", call + QByteArray("\x91\xc9\x04\x00\x00\x00\x03", 7), "tamanho máximo permitido"},
        {"4G arguments", call + QByteArray("\xdd\xff\xff\xff\xff", 5), "lista acima do permitido"},
    };
    for (const Case &c : cases) {
        auto raw = Raw(server.Port());
        raw->write(c.bytes);
        const Heard heard = Listen(*raw, 2000);
        EXPECT_TRUE(heard.closed) << c.what;
        EXPECT_NE(heard.Last().indexOf(QString::fromUtf8(c.expected)), -1)
            << c.what << ": " << heard.Last().toStdString();
    }
    RpcClient client; // its first call on the connection
    client.Connect("127.0.0.1", server.Port(), Options());
    bool failed = false;
    Variant payload;
    AppServer::Unwrap(client.Call(AppServer::ServerName, "NaoExiste", {Variant(QString(100000, u'x'))}), failed,
                      payload);
    EXPECT_NE(payload.toString().indexOf("NaoExiste"), -1);
    EXPECT_EQ(server.Stop(), 0);
}

// A flood of bad messages (200,000 zero bytes, each a message out of protocol) or
// of calls with a wrong token: a few answers, then one that closes, and one log
// line for the errors with their count.
TEST(ServerDoor, AFloodOfErrorsIsAnsweredAFewTimesThenClosed)
{
    AppServerProcess server({{"server/maxprotocolerrors", "3"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    auto raw = Raw(server.Port());
    const quint16 port = raw->localPort();
    raw->write(QByteArray(200000, '\0'));
    const Heard heard = Listen(*raw, 5000);
    EXPECT_TRUE(heard.closed);
    ASSERT_EQ(heard.messages.size(), 3);
    EXPECT_EQ(heard.messages.last().response.msgid, 0u);
    EXPECT_NE(heard.Last().indexOf("após 3 mensagem(ns) inválida(s)"), -1) << heard.Last().toStdString();
    ASSERT_TRUE(LogShows(server, QStringLiteral("erros=3"), 1));
    const QString log = server.Output();
    // In, the first error, out with the count.
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("peer=127\\.0\\.0\\.1:%1\\b").arg(port))), 3)
        << log.toStdString();

    RpcClient wrong;
    wrong.Connect("127.0.0.1", server.Port(), Options(QStringLiteral("errado")));
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(Probe(wrong).indexOf("token de acesso inválido"), -1);
    try {
        Probe(wrong);
        ADD_FAILURE() << "a third wrong token was answered";
    } catch (const ENetError &error) {
        EXPECT_NE(error.message().indexOf("encerrou a conexão após 3"), -1) << error.message().toStdString();
    }
    RpcClient clerk;
    clerk.Connect("127.0.0.1", server.Port(), Options());
    EXPECT_NE(Probe(clerk).indexOf("NaoExiste"), -1);
    EXPECT_EQ(server.Stop(), 0);
}

// Connections without a token cannot make the log grow faster than its rate: what
// is over it is counted in one line.
TEST(ServerDoor, LinesAboutConnectionsWithoutATokenKeepTheirRate)
{
    AppServerProcess server({{"server/loglinespersecond", "5"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    const qsizetype before = server.Output().size();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 60; ++i) {
        auto raw = Raw(server.Port());
        raw->write(QByteArray("\xc1", 1));
        Listen(*raw, 2000);
    }
    const qint64 seconds = clock.elapsed() / 1000 + 2; // every second begun, and the summary's
    ASSERT_TRUE(LogShows(server, "omitida", 1));
    const QString log = server.Output().mid(before);
    EXPECT_LE(log.count(QStringLiteral("peer=")), 5 * seconds) << log.toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

// More calls pipelined than the server queues: one error says so, then the close.
TEST(ServerDoor, TooManyPipelinedCallsAreRefusedWithTheReason)
{
    AppServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    auto raw = Raw(server.Port());
    QByteArray bytes;
    for (quint32 id = 1; id <= 20; ++id)
        bytes += Request(AppServerProcess::Token(), "GetTipoOper", {Variant(""), Variant("T"), Variant("S")}, id);
    raw->write(bytes);
    const Heard heard = Listen(*raw, 10000);
    EXPECT_TRUE(heard.closed);
    ASSERT_FALSE(heard.messages.isEmpty());
    EXPECT_EQ(heard.messages.last().response.msgid, 0u);
    EXPECT_EQ(heard.Last(), "O servidor de aplicação encerrou a conexão: mais de 16 chamadas em espera nesta conexão.");
    EXPECT_EQ(server.Stop(), 0);
}

// All connections together hold no more unread bytes than the bound: the one that
// would pass it is told so and closed; the others carry on.
TEST(ServerDoor, UnreadBytesOfAllConnectionsStayWithinTheBound)
{
    AppServerProcess server({{"server/maxmessagemb", "1"}, {"server/maxbuffermb", "1"}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    const QByteArray call = Request(AppServerProcess::Token(), "NaoExiste", {Variant::packet(QByteArray(700000, 'p'))});
    auto a = Raw(server.Port());
    auto b = Raw(server.Port());
    a->write(call.left(600000));
    a->waitForBytesWritten(5000);
    ASSERT_TRUE(LogShows(server, "conexão peer=", 2));
    QThread::msleep(300); // the server has read a's part
    b->write(call.left(600000));
    const Heard refused = Listen(*b, 5000);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.Last(), "O servidor de aplicação está sem espaço para receber mensagens agora; tente "
                              "novamente em instantes.");
    a->write(call.mid(600000));
    const Heard answered = Listen(*a, 2000);
    ASSERT_FALSE(answered.messages.isEmpty());
    EXPECT_EQ(answered.messages[0].response.msgid, 1u);
    EXPECT_FALSE(answered.closed);
    EXPECT_EQ(server.Stop(), 0);
}
