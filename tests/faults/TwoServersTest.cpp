// Two app servers on one database, as an installation with several runs them: the
// host's connection fails over to the next server only when a server cannot be
// reached at connect time; one server SIGKILLed during a transmission while the other
// keeps serving; the killed one's batch is settled exactly once although both servers
// run their settling every second; the same work asked of both at once done once; a
// server whose clock runs ahead. The kills and the clock run on the server tier only
// (the server-db run of this program).
#include "tests/faults/FaultEnvironment.h"

#include "tests/appserver/ClosedPort.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/net/TNetConnection.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using faults::Database;

using faults::Batch;

QString Status(const QString &entry) { return Database::Get().Column(entry, "IDTRANSMISRPS"); }

int NfseOf(const QString &rps)
{
    return Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE CDINSCMUNI = '1234567' "
                                                "AND CDSERIERPS = 'A1' AND NRRPS = ?"),
                                 {rps});
}

void Kill(AppServerProcess &server)
{
    server.Process().kill();
    ASSERT_TRUE(server.Process().state() == QProcess::NotRunning || server.Process().waitForFinished(10000));
}

// Settling every second on a short lease, so that both servers race for each batch.
std::unique_ptr<AppServerProcess> SettlingServer(QMap<QString, QString> extra = {}, quint16 port = 0)
{
    extra.insert(QStringLiteral("gateway/leaseseconds"), QStringLiteral("30"));
    extra.insert(QStringLiteral("gateway/recoveryseconds"), QStringLiteral("1"));
    return faults::NewServer(extra, port);
}

// A server SIGKILLed in the middle of its work may hold the embedded engine's lock table,
// whose mutexes are not robust: every other process on the file would wait for ever
// (docs/database.md). Kills are for the server tier, where the engine is the database
// server's alone.
bool KillsAreSafe() { return !qEnvironmentVariableIsEmpty("NFSE_TEST_FBSERVER_DIR"); }

int Calls(AppServerProcess &server, const char *method)
{
    return int(server.Output().count(QStringLiteral("metodo=\"%1\"").arg(QLatin1String(method))));
}

class TwoServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString();
        net.ServerName = QString::fromLatin1(AppServer::ServerName);
        net.Token = AppServerProcess::Token();
        net.ThrowException = true;
        net.Host = QStringLiteral("127.0.0.1");
    }
    void TearDown() override
    {
        net.Close();
        HostSession().SetFallbackServers({});
    }

    // The host's connection: `first` as the screen sets it, `others` from the session.
    void Point(quint16 first, const QList<quint16> &others)
    {
        net.Port = first;
        QList<ServerAddress> fallback;
        for (quint16 port : others)
            fallback << ServerAddress{QStringLiteral("127.0.0.1"), port};
        HostSession().SetFallbackServers(fallback);
    }

    Variant Transmit(const QStringList &entries)
    {
        bool failed = true;
        Variant reply;
        EXPECT_TRUE(AppServer::Unwrap(net.AppServer().Call(QString::fromLatin1(AppServer::Method::Transmissao),
                                                           {Batch(entries), Variant("OPER")}),
                                      failed, reply));
        EXPECT_FALSE(failed);
        return reply;
    }

    TNetConnection net;
};

TEST_F(TwoServers, TheHostFailsOverOnlyWhileNothingOfTheCallHasLeft)
{
    if (!KillsAreSafe())
        GTEST_SKIP() << "só na rodada server-db: um servidor morto dentro do motor embarcado trava o arquivo";
    auto second = faults::NewServer();
    ASSERT_TRUE(second->Start()) << second->Output().toStdString();

    // Nothing listens at the first address: the second is used, at once and for later calls.
    const ClosedPort closed, alsoClosed;
    const quint16 dead = closed.Port();
    Point(dead, {second->Port()});
    net.Open();
    ASSERT_TRUE(net.Connected());
    EXPECT_EQ(Transmit({QStringLiteral("0000000108")})[AppServer::ReplyMessage].toString(),
              QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s)."));
    EXPECT_EQ(Calls(*second, AppServer::Method::Transmissao), 1);
    net.Close();

    // None answers: one error telling each address, nothing sent.
    Point(dead, {alsoClosed.Port()});
    try {
        net.Open();
        ADD_FAILURE() << "connected to no server";
    } catch (const ENetError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Nenhum dos 2 servidores de aplicação configurados "
                                                              "respondeu.")))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("127.0.0.1:%1").arg(dead)));
    }

    // A call whose request reached its server is never sent to the other: its server
    // dies with the call in hand and the clerk gets the lost connection.
    auto first = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("4000")}});
    ASSERT_TRUE(first->Start()) << first->Output().toStdString();
    Point(first->Port(), {second->Port()});
    net.Open();
    QTimer killer;
    killer.setInterval(20);
    QObject::connect(&killer, &QTimer::timeout, [&] {
        if (Status(QStringLiteral("0000000110")) == u"2") {
            killer.stop();
            first->Process().kill();
        }
    });
    killer.start();
    QString lost;
    try {
        net.AppServer().Call(QString::fromLatin1(AppServer::Method::Transmissao),
                             {Batch({QStringLiteral("0000000110")}), Variant("OPER")});
    } catch (const ENetError &error) {
        lost = error.message();
    }
    EXPECT_TRUE(lost.startsWith(QStringLiteral("A conexão com o servidor de aplicação foi perdida durante a chamada "
                                               "de Transmissao")))
        << lost.toStdString();
    // The call's wait may already have seen it end.
    ASSERT_TRUE(first->Process().state() == QProcess::NotRunning || first->Process().waitForFinished(10000));
    EXPECT_EQ(Calls(*second, AppServer::Method::Transmissao), 1) << "the lost call was sent again";
    EXPECT_EQ(Status(QStringLiteral("0000000110")), QStringLiteral("2"));
    EXPECT_EQ(NfseOf(QStringLiteral("110")), 0);

    // The clerk's next call is a new one: made on the server still up.
    bool failed = true;
    Variant reply;
    ASSERT_TRUE(AppServer::Unwrap(net.AppServer().Call(QString::fromLatin1(AppServer::Method::GetTipoOper),
                                                       {Variant("01"), Variant(""), Variant("S")}),
                                  failed, reply));
    EXPECT_EQ(Calls(*second, AppServer::Method::GetTipoOper), 1);
    EXPECT_EQ(second->Stop(), 0);
}

TEST_F(TwoServers, OneKilledDuringATransmissionTheOtherServesAndItsBatchIsSettledOnce)
{
    if (!KillsAreSafe())
        GTEST_SKIP() << "só na rodada server-db: um servidor morto dentro do motor embarcado trava o arquivo";
    auto a = SettlingServer({{QStringLiteral("gateway/delayms"), QStringLiteral("1000")}});
    auto b = SettlingServer();
    ASSERT_TRUE(a->Start()) << a->Output().toStdString();
    ASSERT_TRUE(b->Start()) << b->Output().toStdString();
    const quint16 portA = a->Port();
    const QString entry = QStringLiteral("0000000201");
    const QString other = QStringLiteral("0000000202");
    ASSERT_EQ(Status(entry), QStringLiteral("1"));
    {
        // A issues the NFS-e at the municipality but cannot record it (a lock held on
        // the invoice) and is killed then: the worst doubt, the one a second sending
        // would turn into two NFS-e.
        QSqlDatabase lock = Database::Get().Open(QStringLiteral("two-servers-lock"));
        std::unique_ptr<QThread> call(QThread::create([portA, entry] {
            RpcClient client;
            const RpcClient::Options o = faults::ClientOptions();
            try {
                client.Connect(QStringLiteral("127.0.0.1"), portA, o);
                client.Call(QString::fromLatin1(AppServer::ServerName),
                            QString::fromLatin1(AppServer::Method::Transmissao), {Batch({entry}), Variant("OPER")});
            } catch (const ENetError &) {
            }
        }));
        call->start();
        ASSERT_TRUE(faults::WaitFor([&] {
            return Status(entry) == u"2" && !Database::Get().Column(entry, "DTENVIORPS").isEmpty();
        }));
        ASSERT_TRUE(lock.transaction());
        QSqlQuery hold(lock);
        ASSERT_TRUE(hold.exec(QStringLiteral("UPDATE NOTAFISCAL SET NMRAZSOCCLIE = NMRAZSOCCLIE "
                                             "WHERE CDFILIAL = '0001' AND NRLANCTONF = '%1'").arg(entry)));
        ASSERT_TRUE(faults::WaitFor([] { return NfseOf(QStringLiteral("201")) == 1; }));
        Kill(*a);
        call->wait();
        lock.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("two-servers-lock"));

    // B serves the clerks meanwhile; the batch A held is still within its lease, so
    // B neither sends nor settles it.
    Point(b->Port(), {});
    net.Open();
    EXPECT_EQ(Transmit({other})[AppServer::ReplyMessage].toString(),
              QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s)."));
    // A stale list that sends it again through B is refused: it is A's, in doubt.
    const auto rows = DataPacketReader::ReadAll(Transmit({entry})[AppServer::ReplyErrors]).rows;
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][2].toString(), QStringLiteral("SRV003"));
    EXPECT_EQ(Status(entry), QStringLiteral("2"));
    EXPECT_EQ(NfseOf(QStringLiteral("201")), 1);

    // A comes back while B runs: past the lease both settle every second, and the
    // RPS is recorded once, with the NFS-e the municipality made.
    auto again = SettlingServer({}, portA);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE LOTERPS SET DTINICIO = DATEADD(-1 HOUR TO DTINICIO) "
                                                   "WHERE IDSITUACAO = 'P'")));
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = DATEADD(-1 HOUR TO DTENVIORPS) "
                                                   "WHERE DTENVIORPS IS NOT NULL")));
    ASSERT_TRUE(faults::WaitFor([&] { return Status(entry) == u"4"; }))
        << again->Output().toStdString() << b->Output().toStdString();
    const auto runs = [&] {
        return again->Output().count(QStringLiteral("conciliação de lotes interrompidos: "))
               + b->Output().count(QStringLiteral("conciliação de lotes interrompidos: "));
    };
    const qsizetype settledAfter = runs();
    ASSERT_TRUE(faults::WaitFor([&] { return runs() >= settledAfter + 4; }));
    EXPECT_EQ(again->Output().count(QStringLiteral(", 1 aceita(s),")) + b->Output().count(QStringLiteral(", 1 aceita(s),")),
              1)
        << again->Output().toStdString() << b->Output().toStdString();
    EXPECT_EQ(NfseOf(QStringLiteral("201")), 1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRRPS = '201' AND NRNFSE = ?"),
                                    {Database::Get().Column(entry, "NRNOTAFISCSE")}),
              1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = ? "
                                                   "AND CDERRO = 'SRV006'"), {entry}),
              1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")), 0);
    EXPECT_EQ(again->Stop(), 0);
    EXPECT_EQ(b->Stop(), 0);
}

// Both servers asked for the same work at the same moment: one NFS-e, one e-mail. The
// claims are rows of the one database, whichever server takes the call.
TEST_F(TwoServers, TheSameRpsAndTheSameEmailAskedOfBothAtOnceAreDoneOnce)
{
    QTemporaryDir outbox;
    ASSERT_TRUE(outbox.isValid());
    const QMap<QString, QString> settings{{QStringLiteral("gateway/delayms"), QStringLiteral("300")},
                                          {QStringLiteral("email/from"), QStringLiteral("nfse@alfa.com.br")},
                                          {QStringLiteral("email/outbox"), outbox.path()}};
    auto a = faults::NewServer(settings);
    auto b = faults::NewServer(settings);
    ASSERT_TRUE(a->Start()) << a->Output().toStdString();
    ASSERT_TRUE(b->Start()) << b->Output().toStdString();
    const QString entry = QStringLiteral("0000000203");

    const auto bothAtOnce = [&](const char *method, const VariantArray &args) {
        QList<Variant> replies(2);
        std::vector<std::unique_ptr<QThread>> calls;
        const QList<quint16> ports{a->Port(), b->Port()};
        for (int i = 0; i < 2; ++i) {
            calls.emplace_back(QThread::create([&, i] {
                RpcClient client;
                const RpcClient::Options o = faults::ClientOptions();
                client.Connect(QStringLiteral("127.0.0.1"), ports[i], o);
                bool failed = true;
                AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName), QString::fromLatin1(method), args),
                       failed, replies[i]);
            }));
            calls.back()->start();
        }
        for (auto &call : calls)
            call->wait();
        return replies;
    };

    int accepted = 0;
    for (const Variant &reply : bothAtOnce(AppServer::Method::Transmissao, {Batch({entry}), Variant("OPER")}))
        accepted += reply[AppServer::ReplyMessage].toString().section(u':', 1).trimmed().section(u' ', 0, 0).toInt();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(NfseOf(QStringLiteral("203")), 1);
    ASSERT_EQ(Status(entry), QStringLiteral("4"));
    ASSERT_EQ(Database::Get().Column(entry, "IDEMAILNFE"), QStringLiteral("P"));

    DataPacketWriter pending({{QStringLiteral("CDFILIAL"), ftString, 4}, {QStringLiteral("NRLANCTONF"), ftString, 10},
                              {QStringLiteral("IDTRANSMISRPS"), ftString, 1}, {QStringLiteral("IDEMAILNFE"), ftString, 1}});
    pending.AddRow({Variant("0001"), Variant(entry), Variant("4"), Variant("P")});
    bothAtOnce(AppServer::Method::SendEmailNFSe, {Variant("S"), Variant(""), Variant(""), pending.ToVariant()});
    EXPECT_EQ(QDir(outbox.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE NRLANCTONF = ? "
                                                   "AND IDSITUACAO = 'E'"), {entry}),
              1);
    EXPECT_EQ(Database::Get().Column(entry, "IDEMAILNFE"), QStringLiteral("E"));
    EXPECT_EQ(a->Stop(), 0);
    EXPECT_EQ(b->Stop(), 0);
}

// A server whose clock runs an hour ahead of the others: the lease of a batch another
// server is sending is counted by the database's clock, so it leaves that batch alone
// (by its own clock the batch would look an hour old, settled as never sent while the
// municipality is issuing its NFS-e, and sent again later: two NFS-e).
TEST_F(TwoServers, AServerWhoseClockIsAheadLeavesTheOthersLiveBatchAlone)
{
    // The embedded engine reads the clock of the process it runs in: only a database
    // server has a clock of its own for all.
    if (qEnvironmentVariableIsEmpty("NFSE_TEST_FBSERVER_DIR"))
        GTEST_SKIP() << "só na rodada server-db: o motor embarcado usa o relógio de cada processo";
    const QByteArray faked = qgetenv("FAKETIME");
    if (faked.isEmpty())
        GTEST_SKIP() << "sem libfaketime no ambiente do teste";
    bool ok = false;
    const qint64 offset = faked.toLongLong(&ok) + 3600;
    ASSERT_TRUE(ok) << faked.toStdString();
    auto sender = SettlingServer({{QStringLiteral("gateway/delayms"), QStringLiteral("5000")}});
    auto ahead = SettlingServer();
    ahead->environment.insert(QStringLiteral("FAKETIME"),
                              (offset >= 0 ? QStringLiteral("+") : QString()) + QString::number(offset));
    ASSERT_TRUE(sender->Start()) << sender->Output().toStdString();
    ASSERT_TRUE(ahead->Start()) << ahead->Output().toStdString();
    const QString entry = QStringLiteral("0000000501");
    ASSERT_EQ(Status(entry), QStringLiteral("1"));

    Variant reply;
    std::unique_ptr<QThread> call(QThread::create([&reply, port = sender->Port(), entry] {
        RpcClient client;
        const RpcClient::Options o = faults::ClientOptions();
        client.Connect(QStringLiteral("127.0.0.1"), port, o);
        bool failed = true;
        AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                      QString::fromLatin1(AppServer::Method::Transmissao),
                                      {Batch({entry}), Variant("OPER")}),
                          failed, reply);
    }));
    call->start();
    ASSERT_TRUE(faults::WaitFor([&] { return !Database::Get().Column(entry, "DTENVIORPS").isEmpty(); }));
    // The server ahead runs its settling every second while the municipality takes 5 s.
    const auto runs = [&] { return ahead->Output().count(QStringLiteral("conciliação de lotes interrompidos: ")); };
    const qsizetype before = runs();
    ASSERT_TRUE(faults::WaitFor([&] { return runs() >= before + 2; })) << ahead->Output().toStdString();
    EXPECT_EQ(Status(entry), QStringLiteral("2")) << ahead->Output().toStdString();
    call->wait();
    EXPECT_EQ(reply[AppServer::ReplyMessage].toString(),
              QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s)."));
    EXPECT_EQ(Status(entry), QStringLiteral("4"));
    EXPECT_EQ(NfseOf(QStringLiteral("501")), 1);
    EXPECT_FALSE(ahead->Output().contains(QStringLiteral("1 RPS conciliada(s)"))) << ahead->Output().toStdString();
    EXPECT_EQ(sender->Stop(), 0);
    EXPECT_EQ(ahead->Stop(), 0);
}

// The same for an e-mail attempt another server has open: its start is written and its
// lease counted by the database's clock, so a server whose clock runs two days ahead of
// the database's answers that the message is being sent rather than take the attempt
// for an interrupted one. Its clock is set from the database's (which this suite's
// faked day does not move), two days being more than any difference of zones.
TEST_F(TwoServers, AServerWhoseClockIsAheadLeavesAnotherServersOpenEmailAlone)
{
    if (qEnvironmentVariableIsEmpty("NFSE_TEST_FBSERVER_DIR"))
        GTEST_SKIP() << "só na rodada server-db: o motor embarcado usa o relógio de cada processo";
    const QByteArray faked = qgetenv("FAKETIME");
    if (faked.isEmpty())
        GTEST_SKIP() << "sem libfaketime no ambiente do teste";
    QDateTime databaseNow;
    {
        QSqlDatabase db = Database::Get().Open(QStringLiteral("faults-clock"));
        QSqlQuery now(db);
        ASSERT_TRUE(now.exec(QStringLiteral("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE")) && now.next());
        databaseNow = now.value(0).toDateTime();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("faults-clock"));
    const QString entry = QStringLiteral("0000000911");
    ASSERT_TRUE(Database::Get().Run(QStringLiteral(
        "INSERT INTO NOTAFISCAL (CDFILIAL, NRLANCTONF, CDEMPRESA, CDFILIEMIT, CDINSCESTA, CDINSCMUNI, CDSERIE, "
        "NRNOTAFISC, DTEMISSAO, DTENTRSAID, VRNOTAFISC, CDTIPOOPER, IDENTRSAIDOP, IDSTATUS, CDCLIENTE, IDTPIJURNF, "
        "NRINSJURNF, NMRAZSOCCLIE, CDSERIERPSNOTA, CDSERIERPSSERIE, NRRPS, IDTRANSMISRPS, NRNOTAFISCSE, CDVERIFNFSE, "
        "DTEMISSAONFSE, IDSTATUSNFSE, IDAMBIENTENFSE, IDEMAILNFE) "
        "VALUES ('0001', ?, '01', '0001', '9012345678', '1234567', 'K', '911', CURRENT_TIMESTAMP, CURRENT_DATE, "
        "100, '01', 'S', 'N', 'C1', 'F', '52998224725', 'João da Silva', 'A1', 'A1', '911', '4', "
        "'209900000000911', 'RELO0911', CURRENT_TIMESTAMP, 'N', '3', 'P')"),
                                    {entry}));
    // Another server's attempt, begun now by the database's clock.
    ASSERT_TRUE(Database::Get().Run(QStringLiteral(
        "INSERT INTO EMAILNFSE (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, DSDESTINO, DTENVIO, IDSITUACAO, DSMEIO, "
        "DSMENSAGEMID, CDOPERADOR) VALUES ('0001', ?, '209900000000911', 'cliente@exemplo.com.br', "
        "CURRENT_TIMESTAMP, 'A', 'smtp://outro-servidor', '<relogio-0911@alfa.com.br>', 'OUTRO')"),
                                    {entry}));
    QTemporaryDir outbox;
    ASSERT_TRUE(outbox.isValid());
    auto ahead = faults::NewServer({{QStringLiteral("email/from"), QStringLiteral("nfse@alfa.com.br")},
                                    {QStringLiteral("email/outbox"), outbox.path()}});
    ahead->environment.insert(QStringLiteral("FAKETIME"),
                              u'@' + databaseNow.addDays(2).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    ASSERT_TRUE(ahead->Start()) << ahead->Output().toStdString();

    const QString report = faults::Payload(ahead->Port(), AppServer::Method::SendEmailNFSe,
                                           {Variant("N"), Variant("0001"), Variant(entry), Variant("")})
                               .toString();
    EXPECT_TRUE(report.contains(QStringLiteral("a nota fiscal está sendo enviada por outro usuário."))) << report.toStdString();
    EXPECT_TRUE(QDir(outbox.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE NRLANCTONF = ? "
                                                   "AND IDSITUACAO = 'A'"),
                                    {entry}),
              1);
    EXPECT_EQ(ahead->Stop(), 0);
}

} // namespace
