// The app server killed (SIGKILL) in the middle of a transmission or a cancellation and
// started again on the same port. The kill lands inside the municipality's part of the call: while the
// simulator takes its answer time, in the middle of a chunk whose NFS-e the simulator
// writes in the chunk's own transaction, or while the server waits to record an answer
// a municipality that keeps its own records (gateway/ownjournal, as a remote service)
// has already given (a lock the test holds on the invoice). Afterwards the RPS stay "2"
// until settled by a look-up at the municipality, which a transmission that sends them
// again makes first and the server makes by itself once their lease has passed, and no
// RPS ever gets a second NFS-e nor the numbering a gap.
#include "tests/faults/FaultEnvironment.h"
#include "tests/support/SignIn.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using faults::Batch;
using faults::Database;

// The operation reply of a transmission; a test failure when the call itself fails.
Variant Transmit(quint16 port, const QStringList &entries)
{
    return faults::Payload(port, AppServer::Method::Transmissao, {Batch(entries), Variant("OPER")});
}

QStringList ErrorCodes(const Variant &reply)
{
    QStringList codes;
    for (const QList<Variant> &row : DataPacketReader::ReadAll(reply[AppServer::ReplyErrors]).rows)
        codes << row[1].toString() + u' ' + row[2].toString();
    return codes;
}

// A call running on a thread of its own, which the kill interrupts; a transmission of
// `entries` unless told otherwise.
class CallInFlight {
public:
    CallInFlight(quint16 port, const QStringList &entries)
        : CallInFlight(port, AppServer::Method::Transmissao, {Batch(entries), Variant("OPER")})
    {
    }
    CallInFlight(quint16 port, const char *method, const VariantArray &args)
        : m_thread(QThread::create([this, port, method, args] {
              RpcClient client;
              try {
                  client.Connect(QStringLiteral("127.0.0.1"), port, faults::ClientOptions());
                  client.Call(QString::fromLatin1(AppServer::ServerName), QString::fromLatin1(method), args);
              } catch (const ENetError &error) {
                  failure = error.message();
              }
          }))
    {
        m_thread->start();
    }
    ~CallInFlight() { m_thread->wait(); }
    void Wait() { m_thread->wait(); }
    QString failure;

private:
    std::unique_ptr<QThread> m_thread;
};

int NfseOf(const char *rps)
{
    return Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE CDINSCMUNI = '1234567' "
                                                "AND CDSERIERPS = 'A1' AND NRRPS = ?"),
                                 {QString::fromLatin1(rps)});
}

QString Status(const char *entry) { return Database::Get().Column(QString::fromLatin1(entry), "IDTRANSMISRPS"); }

// The lease of the batches in progress, and of their RPS sent, runs out (moved in the
// data: the clock is not worth minutes of the suite).
void LeasePasses()
{
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE LOTERPS SET DTINICIO = DATEADD(-1 HOUR TO DTINICIO) "
                                                   "WHERE IDSITUACAO = 'P'")));
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = DATEADD(-1 HOUR TO DTENVIORPS) "
                                                   "WHERE DTENVIORPS IS NOT NULL")));
}

// The server's own settling run at start is over (it found every batch within its
// lease): moved past the lease afterwards, the batches wait for the clerk's call, which
// a late first run would otherwise settle first. The next run is a period away.
void FirstSettlingRunIsOver(AppServerProcess &server)
{
    ASSERT_TRUE(faults::WaitFor([&server] {
        return server.Output().contains(QStringLiteral("conciliação de lotes interrompidos: "));
    })) << server.Output().toStdString();
}

void Kill(AppServerProcess &server)
{
    server.Process().kill();
    ASSERT_TRUE(server.Process().waitForFinished(10000));
    ASSERT_EQ(server.Process().exitStatus(), QProcess::CrashExit);
}

class ServerKilled : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString(); }
};

TEST_F(ServerKilled, WhileTheMunicipalityAnswersTheRpsWaitInTransmissionUntilSettled)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("4000")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    {
        CallInFlight call(port, {QStringLiteral("0000000101"), QStringLiteral("0000000102")});
        // The claim commits before the municipality is called, which then takes 4 s.
        ASSERT_TRUE(faults::WaitFor([] { return Status("0000000101") == u"2" && Status("0000000102") == u"2"; }));
        Kill(*server);
        call.Wait();
        EXPECT_TRUE(call.failure.contains(QStringLiteral("perdida"))) << call.failure.toStdString();
    }
    EXPECT_EQ(NfseOf("101") + NfseOf("102"), 0);

    auto again = faults::NewServer({}, port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    ASSERT_EQ(again->Port(), port);
    FirstSettlingRunIsOver(*again);
    EXPECT_EQ(Status("0000000101"), QStringLiteral("2"));
    EXPECT_EQ(Status("0000000102"), QStringLiteral("2"));
    // A list loaded before the kill sends them again: refused one by one, nothing sent.
    const Variant stale = Transmit(port, {QStringLiteral("0000000101"), QStringLiteral("0000000102")});
    EXPECT_EQ(stale[AppServer::ReplyFlag].toString(), QStringLiteral("S"));
    EXPECT_EQ(ErrorCodes(stale), (QStringList{QStringLiteral("0000000101 SRV003"), QStringLiteral("0000000102 SRV003")}));
    EXPECT_EQ(Status("0000000101"), QStringLiteral("2"));
    EXPECT_EQ(NfseOf("101") + NfseOf("102"), 0);

    // Past the lease the clerk's next call looks them up before sending them again: the
    // municipality never got them, so they go as any other.
    LeasePasses();
    const Variant resent = Transmit(port, {QStringLiteral("0000000101"), QStringLiteral("0000000102")});
    EXPECT_EQ(resent[AppServer::ReplyMessage].toString(), QStringLiteral("Transmissão concluída: 2 RPS aceita(s), 0 rejeitada(s)."));
    EXPECT_EQ(Status("0000000101"), QStringLiteral("4"));
    EXPECT_EQ(Status("0000000102"), QStringLiteral("4"));
    EXPECT_EQ(NfseOf("101"), 1);
    EXPECT_EQ(NfseOf("102"), 1);
    EXPECT_EQ(again->Stop(), 0);
}

// A municipality that keeps its own records: its NFS-e stands while ours is lost.
const QMap<QString, QString> kRemoteMunicipality{{QStringLiteral("gateway/delayms"), QStringLiteral("1000")},
                                                 {QStringLiteral("gateway/ownjournal"), QStringLiteral("true")}};

TEST_F(ServerKilled, AfterTheMunicipalityIssuedTheNfseTheLookUpRecordsThatOne)
{
    auto server = faults::NewServer(kRemoteMunicipality);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    {
        QSqlDatabase lock = Database::Get().Open(QStringLiteral("faults-lock"));
        CallInFlight call(port, {QStringLiteral("0000000103")});
        // Marked sent is the server's last write before the municipality's part.
        ASSERT_TRUE(faults::WaitFor([] {
            return Status("0000000103") == u"2"
                   && !Database::Get().Column(QStringLiteral("0000000103"), "DTENVIORPS").isEmpty();
        }));
        // Held until the kill: the server cannot record the municipality's answer.
        ASSERT_TRUE(lock.transaction());
        QSqlQuery hold(lock);
        ASSERT_TRUE(hold.exec(QStringLiteral("UPDATE NOTAFISCAL SET NMRAZSOCCLIE = NMRAZSOCCLIE "
                                             "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000103'")));
        ASSERT_TRUE(faults::WaitFor([] { return NfseOf("103") == 1; }));
        Kill(*server);
        call.Wait();
        EXPECT_FALSE(call.failure.isEmpty());
        lock.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("faults-lock"));

    auto again = faults::NewServer({}, port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    FirstSettlingRunIsOver(*again);
    EXPECT_EQ(Status("0000000103"), QStringLiteral("2")) << "the answer was never recorded";
    EXPECT_EQ(Database::Get().Column(QStringLiteral("0000000103"), "NRNOTAFISCSE"), QString());

    // Sent again from the list loaded before the kill: looked up first, the NFS-e the
    // municipality made is recorded and the RPS is not sent again.
    LeasePasses();
    const Variant settled = Transmit(port, {QStringLiteral("0000000103")});
    EXPECT_EQ(settled[AppServer::ReplyMessage].toString(), QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s)."));
    EXPECT_EQ(ErrorCodes(settled), QStringList{QStringLiteral("0000000103 SRV006")});
    EXPECT_EQ(Status("0000000103"), QStringLiteral("4"));
    const QString nfse = Database::Get().Column(QStringLiteral("0000000103"), "NRNOTAFISCSE");
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRRPS = '103' AND NRNFSE = ?"),
                                    {nfse}), 1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = '0000000103' "
                                                   "AND CDERRO = 'SRV006'")), 1);
    // Sent again from a stale list: already accepted, still one NFS-e.
    const Variant stale = Transmit(port, {QStringLiteral("0000000103")});
    EXPECT_EQ(ErrorCodes(stale), QStringList{QStringLiteral("0000000103 SRV002")});
    EXPECT_EQ(NfseOf("103"), 1);
    EXPECT_EQ(Database::Get().Column(QStringLiteral("0000000103"), "NRNOTAFISCSE"), nfse);
    EXPECT_EQ(again->Stop(), 0);
}

TEST_F(ServerKilled, AfterTheMunicipalityCancelledTheNextCancellationBringsTheInvoiceInLine)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("500")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    Transmit(port, {QStringLiteral("0000000111")});
    ASSERT_EQ(Status("0000000111"), QStringLiteral("4"));
    const QString nfse = Database::Get().Column(QStringLiteral("0000000111"), "NRNOTAFISCSE");
    const auto cancelledThere = [&nfse] {
        return Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRNFSE = ? AND IDSITUACAO = 'C'"),
                                     {nfse}) == 1;
    };
    {
        QSqlDatabase lock = Database::Get().Open(QStringLiteral("faults-lock"));
        // Held until the kill: the server cannot record the cancellation the municipality made.
        ASSERT_TRUE(lock.transaction());
        QSqlQuery hold(lock);
        ASSERT_TRUE(hold.exec(QStringLiteral("UPDATE NOTAFISCAL SET NMRAZSOCCLIE = NMRAZSOCCLIE "
                                             "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000111'")));
        CallInFlight call(port, AppServer::Method::Cancelamento,
                          {Variant("0001"), Variant("0000000111"), Variant(nfse), Variant("02 - Serviço não Prestado")});
        ASSERT_TRUE(faults::WaitFor(cancelledThere));
        Kill(*server);
        call.Wait();
        EXPECT_TRUE(call.failure.contains(QStringLiteral("perdida"))) << call.failure.toStdString();
        lock.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("faults-lock"));
    EXPECT_EQ(Database::Get().Column(QStringLiteral("0000000111"), "IDSTATUS"), QStringLiteral("N"));

    // The user tries again, with another reason: the municipality's cancellation stands.
    auto again = faults::NewServer({}, port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    RpcClient client;
    client.Connect(QStringLiteral("127.0.0.1"), port, faults::ClientOptions());
    bool failed = true;
    Variant reply;
    ASSERT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                              QString::fromLatin1(AppServer::Method::Cancelamento),
                                              {Variant("0001"), Variant("0000000111"), Variant(nfse),
                                               Variant("01 - Erro na Emissão")}),
                                  failed, reply));
    ASSERT_FALSE(failed);
    EXPECT_EQ(reply[AppServer::ReplyFlag].toString(), QStringLiteral("S"));
    EXPECT_EQ(reply[AppServer::ReplyMessage].toString(),
              QStringLiteral("A NFS-e %1 já estava cancelada no município; a nota fiscal foi atualizada.").arg(nfse));
    EXPECT_EQ(Database::Get().Column(QStringLiteral("0000000111"), "IDSTATUS"), QStringLiteral("E"));
    EXPECT_EQ(Database::Get().Column(QStringLiteral("0000000111"), "IDSTATUSNFSE"), QStringLiteral("C"));
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL WHERE NRLANCTONF = '0000000111' "
                                                   "AND CDMOTIVO = '02'")), 1);
    EXPECT_EQ(again->Stop(), 0);
}

TEST_F(ServerKilled, StoppedRatherThanKilledTheCallInProgressStillAnswers)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("1500")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    Variant reply;
    std::unique_ptr<QThread> call(QThread::create([&reply, port = server->Port()] {
        RpcClient client;
        client.Connect(QStringLiteral("127.0.0.1"), port, faults::ClientOptions());
        bool failed = true;
        AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                      QString::fromLatin1(AppServer::Method::Transmissao),
                                      {Batch({QStringLiteral("0000000106")}), Variant("OPER")}),
                          failed, reply);
    }));
    call->start();
    ASSERT_TRUE(faults::WaitFor([] { return Status("0000000106") == u"2"; }));
    EXPECT_EQ(server->Stop(), 0); // SIGTERM: no new calls, the running one finishes
    call->wait();
    ASSERT_TRUE(reply.isArray());
    EXPECT_EQ(reply[AppServer::ReplyMessage].toString(), QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s)."))
        << reply[AppServer::ReplyMessage].toString().toStdString() << server->Output().toStdString();
    EXPECT_EQ(Status("0000000106"), QStringLiteral("4"));
    EXPECT_EQ(NfseOf("106"), 1);
}

// The server's own settling, with no transmission at all: a clerk may have nothing
// else to send.
std::unique_ptr<AppServerProcess> SettlingServer(quint16 port, QMap<QString, QString> extra = {})
{
    extra.insert(QStringLiteral("gateway/leaseseconds"), QStringLiteral("30"));
    extra.insert(QStringLiteral("gateway/recoveryseconds"), QStringLiteral("1"));
    return faults::NewServer(extra, port);
}

TEST_F(ServerKilled, ByItselfTheServerSettlesAtStartWhatNeverReachedTheMunicipality)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("4000")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    {
        CallInFlight call(port, {QStringLiteral("0000000112")});
        ASSERT_TRUE(faults::WaitFor([] { return Status("0000000112") == u"2"; }));
        // The server is then down for longer than the lease (moved before the kill: a
        // write just after it waits for the engine to notice the dead process).
        LeasePasses();
        Kill(*server);
    }

    // The municipality cannot be reached: each run gives up quietly and the RPS waits.
    auto down = SettlingServer(port, {{QStringLiteral("gateway/unavailable"), QStringLiteral("true")}});
    ASSERT_TRUE(down->Start()) << down->Output().toStdString();
    ASSERT_TRUE(faults::WaitFor([&down] {
        return down->Output().count(QStringLiteral("serviço do município indisponível; nova tentativa em 1 s")) >= 2;
    })) << down->Output().toStdString();
    EXPECT_EQ(Status("0000000112"), QStringLiteral("2"));
    EXPECT_EQ(down->Stop(), 0);

    // Served by the municipality's web service, the RPS is looked up there, never at the
    // simulator (which has no NFS-e of it and would give it back as never sent): with no
    // way to reach the service (the registration has no environment here) it waits.
    auto web = SettlingServer(port, {{QStringLiteral("gateway/kind"), QStringLiteral("londrina")}});
    ASSERT_TRUE(web->Start()) << web->Output().toStdString();
    ASSERT_TRUE(faults::WaitFor([&web] {
        return web->Output().count(QStringLiteral("serviço do município indisponível; nova tentativa em 1 s")) >= 2;
    })) << web->Output().toStdString();
    EXPECT_EQ(Status("0000000112"), QStringLiteral("2"));
    EXPECT_EQ(web->Stop(), 0);

    // A "2" of no batch was written elsewhere: the server's own run settles it too, so
    // that nothing waits for a clerk's call.
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2', CDEMPLOTERPS = NULL, "
                                                   "NRSEQLOTERPS = NULL WHERE NRLANCTONF = '0000000114'")));
    auto again = SettlingServer(port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    EXPECT_TRUE(faults::WaitFor([] { return Status("0000000112") == u"1" && Status("0000000114") == u"1"; }))
        << again->Output().toStdString();
    EXPECT_EQ(NfseOf("112") + NfseOf("114"), 0);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")), 0);
    // The run's line follows its commit.
    EXPECT_TRUE(faults::WaitFor([&again] {
        return again->Output().contains(QStringLiteral(
            "conciliação de lotes interrompidos: 2 RPS conciliada(s), 0 aceita(s), 2 pendente(s) de novo"));
    })) << again->Output().toStdString();
    EXPECT_EQ(again->Stop(), 0);
}

TEST_F(ServerKilled, ByItselfTheServerRecordsTheNfseOnceTheLeasePasses)
{
    auto server = faults::NewServer(kRemoteMunicipality);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    {
        QSqlDatabase lock = Database::Get().Open(QStringLiteral("faults-lock"));
        CallInFlight call(port, {QStringLiteral("0000000113")});
        // Marked sent is the server's last write before the municipality's part.
        ASSERT_TRUE(faults::WaitFor([] {
            return Status("0000000113") == u"2"
                   && !Database::Get().Column(QStringLiteral("0000000113"), "DTENVIORPS").isEmpty();
        }));
        // Held until the kill: the server cannot record the municipality's answer.
        ASSERT_TRUE(lock.transaction());
        QSqlQuery hold(lock);
        ASSERT_TRUE(hold.exec(QStringLiteral("UPDATE NOTAFISCAL SET NMRAZSOCCLIE = NMRAZSOCCLIE "
                                             "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000113'")));
        ASSERT_TRUE(faults::WaitFor([] { return NfseOf("113") == 1; }));
        Kill(*server);
        lock.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("faults-lock"));

    auto again = SettlingServer(port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    // Within its lease the batch may still be running somewhere: the runs leave it.
    const auto runs = [&again] { return again->Output().count(QStringLiteral("conciliação de lotes interrompidos: ")); };
    ASSERT_TRUE(faults::WaitFor([&runs] { return runs() >= 2; })) << again->Output().toStdString();
    EXPECT_EQ(Status("0000000113"), QStringLiteral("2"));

    LeasePasses();
    EXPECT_TRUE(faults::WaitFor([] { return Status("0000000113") == u"4"; })) << again->Output().toStdString();
    const QString nfse = Database::Get().Column(QStringLiteral("0000000113"), "NRNOTAFISCSE");
    EXPECT_EQ(NfseOf("113"), 1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRRPS = '113' AND NRNFSE = ?"),
                                    {nfse}), 1);
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = '0000000113' "
                                                   "AND CDERRO = 'SRV006'")), 1);
    // Later runs leave it as it is: still one NFS-e, the same one.
    const qsizetype settledAfter = runs();
    ASSERT_TRUE(faults::WaitFor([&] { return runs() >= settledAfter + 2; })) << again->Output().toStdString();
    EXPECT_EQ(again->Output().count(QStringLiteral("1 aceita(s)")), 1) << again->Output().toStdString();
    EXPECT_EQ(NfseOf("113"), 1);
    EXPECT_EQ(Database::Get().Column(QStringLiteral("0000000113"), "NRNOTAFISCSE"), nfse);
    EXPECT_EQ(again->Stop(), 0);
}

TEST_F(ServerKilled, StoppedDuringItsOwnSettlingTheServerWritesNothingHalfDone)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("4000")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    {
        CallInFlight call(port, {QStringLiteral("0000000115"), QStringLiteral("0000000116")});
        ASSERT_TRUE(faults::WaitFor([] { return Status("0000000115") == u"2" && Status("0000000116") == u"2"; }));
        LeasePasses();
        Kill(*server);
    }
    // Each look-up takes 2 s: the stop comes within the first one (the run begins at
    // start, just after the ready line), and the run gives up before writing. Were the
    // run not begun yet, nothing would be written either.
    auto slow = SettlingServer(port, {{QStringLiteral("gateway/delayms"), QStringLiteral("2000")}});
    ASSERT_TRUE(slow->Start()) << slow->Output().toStdString();
    QThread::msleep(500);
    EXPECT_EQ(slow->Stop(), 0) << slow->Output().toStdString();
    EXPECT_FALSE(slow->Output().contains(QStringLiteral("RPS conciliada(s)"))) << slow->Output().toStdString();
    EXPECT_EQ(Status("0000000115"), QStringLiteral("2"));
    EXPECT_EQ(Status("0000000116"), QStringLiteral("2"));

    auto again = SettlingServer(port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    EXPECT_TRUE(faults::WaitFor([] { return Status("0000000115") == u"1" && Status("0000000116") == u"1"; }))
        << again->Output().toStdString();
    EXPECT_EQ(NfseOf("115") + NfseOf("116"), 0);
    EXPECT_EQ(again->Stop(), 0);
}

TEST_F(ServerKilled, BetweenTwoRpsOfABatchNoneIsLostNorIssuedTwice)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("1500")},
                                     {QStringLiteral("gateway/ownjournal"), QStringLiteral("true")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    const auto sent = [](const char *entry) {
        return !Database::Get().Column(QString::fromLatin1(entry), "DTENVIORPS").isEmpty();
    };
    {
        CallInFlight call(port, {QStringLiteral("0000000117"), QStringLiteral("0000000118"),
                                 QStringLiteral("0000000119")});
        // The municipality answers the first and the kill lands while the second is
        // there: the first one's record was to commit with the chunk, so it is lost.
        ASSERT_TRUE(faults::WaitFor([&] { return NfseOf("117") == 1; }));
        Kill(*server);
        call.Wait();
    }
    EXPECT_EQ(NfseOf("117"), 1);
    EXPECT_EQ(NfseOf("118") + NfseOf("119"), 0);
    for (const char *entry : {"0000000117", "0000000118", "0000000119"}) {
        EXPECT_EQ(Status(entry), QStringLiteral("2")) << entry;
        EXPECT_TRUE(sent(entry)) << entry << ": marked with its chunk before the first left";
    }

    LeasePasses();
    auto again = SettlingServer(port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    EXPECT_TRUE(faults::WaitFor([] {
        return Status("0000000117") == u"4" && Status("0000000118") == u"1" && Status("0000000119") == u"1";
    })) << again->Output().toStdString();
    // The list loaded before the kill sends all three again: the accepted one is not.
    const Variant resent = Transmit(port, {QStringLiteral("0000000117"), QStringLiteral("0000000118"),
                                           QStringLiteral("0000000119")});
    EXPECT_EQ(resent[AppServer::ReplyMessage].toString(),
              QStringLiteral("Transmissão concluída: 2 RPS aceita(s), 0 rejeitada(s), 1 não enviada(s)."));
    EXPECT_EQ(ErrorCodes(resent), QStringList{QStringLiteral("0000000117 SRV002")});
    for (const char *rps : {"117", "118", "119"})
        EXPECT_EQ(NfseOf(rps), 1) << rps;
    EXPECT_EQ(again->Stop(), 0);
}

// The registration's numbering as the municipality keeps it: every number of each year
// from 1 to the last one taken belongs to exactly one NFS-e. Empty when it holds,
// else what is wrong.
QString NumberingGaps()
{
    QSqlDatabase db = Database::Get().Open(QStringLiteral("faults-numbering"));
    QString problem;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral(
                "SELECT S.NRANO, S.NRULTIMA, (SELECT COUNT(*) FROM GWNFSE G WHERE G.CDINSCMUNI = S.CDINSCMUNI "
                "AND G.NRNFSE STARTING WITH CAST(S.NRANO AS VARCHAR(4))), (SELECT COUNT(DISTINCT G.NRNFSE) FROM "
                "GWNFSE G WHERE G.CDINSCMUNI = S.CDINSCMUNI AND G.NRNFSE STARTING WITH CAST(S.NRANO AS VARCHAR(4))), "
                "(SELECT MAX(G.NRNFSE) FROM GWNFSE G WHERE G.CDINSCMUNI = S.CDINSCMUNI AND G.NRNFSE STARTING WITH "
                "CAST(S.NRANO AS VARCHAR(4))) FROM GWSEQUENCIA S WHERE S.CDINSCMUNI = '1234567'")))
            problem = q.lastError().text();
        while (q.next()) {
            const qint64 last = q.value(1).toLongLong();
            const QString highest = QStringLiteral("%1%2").arg(q.value(0).toInt(), 4, 10, QChar(u'0'))
                                        .arg(last, 11, 10, QChar(u'0'));
            if (q.value(2).toLongLong() != last || q.value(3).toLongLong() != last
                || (last > 0 && q.value(4).toString().trimmed() != highest))
                problem += QStringLiteral("%1: last %2, NFS-e %3, distinct %4, highest %5; ")
                               .arg(q.value(0).toString(), QString::number(last), q.value(2).toString(),
                                    q.value(3).toString(), q.value(4).toString());
        }
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("faults-numbering"));
    return problem;
}

TEST_F(ServerKilled, InTheMiddleOfAChunkEveryRpsEndsWithOneNfseAndTheNumberingHasNoGap)
{
    // Chunks of two: 122 and 123 are marked by the claim and recorded with the marks of
    // 124 and 125; the kill lands while 125 is at the municipality, 124's NFS-e written
    // in the chunk's transaction, not committed.
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("1000")},
                                     {QStringLiteral("gateway/chunkrps"), QStringLiteral("2")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    const QStringList entries{QStringLiteral("0000000122"), QStringLiteral("0000000123"), QStringLiteral("0000000124"),
                              QStringLiteral("0000000125"), QStringLiteral("0000000126")};
    const auto sent = [](const char *entry) {
        return !Database::Get().Column(QString::fromLatin1(entry), "DTENVIORPS").isEmpty();
    };
    {
        CallInFlight call(port, entries);
        ASSERT_TRUE(faults::WaitFor([] { return Status("0000000122") == u"4" && Status("0000000123") == u"4"; }));
        QThread::msleep(1300);
        Kill(*server);
        call.Wait();
    }
    EXPECT_EQ(NfseOf("122"), 1);
    EXPECT_EQ(NfseOf("123"), 1);
    // The open chunk took its NFS-e with it: nothing was issued of 124 to 126.
    EXPECT_EQ(NfseOf("124") + NfseOf("125") + NfseOf("126"), 0);
    for (const char *entry : {"0000000124", "0000000125", "0000000126"})
        EXPECT_EQ(Status(entry), QStringLiteral("2")) << entry;
    EXPECT_TRUE(sent("0000000124") && sent("0000000125")) << "marked before the chunk's first left";
    EXPECT_FALSE(sent("0000000126")) << "its chunk never began";
    EXPECT_EQ(NumberingGaps(), QString());

    LeasePasses();
    auto again = SettlingServer(port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    EXPECT_TRUE(faults::WaitFor([] {
        return Status("0000000124") == u"1" && Status("0000000125") == u"1" && Status("0000000126") == u"1";
    })) << again->Output().toStdString();
    const Variant resent = Transmit(port, entries);
    EXPECT_EQ(resent[AppServer::ReplyMessage].toString(),
              QStringLiteral("Transmissão concluída: 3 RPS aceita(s), 0 rejeitada(s), 2 não enviada(s)."));
    EXPECT_EQ(ErrorCodes(resent),
              (QStringList{QStringLiteral("0000000122 SRV002"), QStringLiteral("0000000123 SRV002")}));
    for (const char *rps : {"122", "123", "124", "125", "126"})
        EXPECT_EQ(NfseOf(rps), 1) << rps;
    for (const QString &entry : entries) {
        const QString nfse = Database::Get().Column(entry, "NRNOTAFISCSE");
        EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRNFSE = ? AND NRRPS = ?"),
                                        {nfse, QString::number(entry.toInt())}), 1) << entry.toStdString();
    }
    EXPECT_EQ(NumberingGaps(), QString());
    EXPECT_EQ(again->Stop(), 0);
}

} // namespace

TEST_F(ServerKilled, DuringATransmissionItsAuditRowStaysAndTheSendingAgainIsAuditedWithItsOutcome)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("4000")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    const QStringList entries{QStringLiteral("0000000120"), QStringLiteral("0000000121")};
    {
        CallInFlight call(port, entries);
        ASSERT_TRUE(faults::WaitFor([] { return Status("0000000120") == u"2" && Status("0000000121") == u"2"; }));
        Kill(*server);
        call.Wait();
    }
    // The row written before the municipality was called: the session's user, both
    // invoices, and no outcome.
    const QString started = QStringLiteral(
        "SELECT COUNT(*) FROM AUDITORIA A WHERE A.IDETAPA = 'I' AND A.DSOPERACAO = 'transmitir' "
        "AND A.CDUSUARIO = ? AND A.DSENDERECO = '127.0.0.1' AND (SELECT COUNT(*) FROM AUDITORIANOTA N "
        "WHERE N.NRSEQAUDITORIA = A.NRSEQAUDITORIA AND N.NRLANCTONF IN ('0000000120', '0000000121')) = 2");
    const QString closed = QStringLiteral(" AND EXISTS (SELECT 1 FROM AUDITORIA R WHERE R.NRSEQINICIO = A.NRSEQAUDITORIA "
                                          "AND R.IDETAPA = 'R' AND R.IDRESULTADO = 'S' AND R.DSREFERENCIA CONTAINING 'NFS-e')");
    EXPECT_EQ(Database::Get().Count(started, {nfse_test::ClerkCode()}), 1);
    EXPECT_EQ(Database::Get().Count(started + closed, {nfse_test::ClerkCode()}), 0);

    auto again = faults::NewServer({}, port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    LeasePasses();
    const Variant resent = Transmit(port, entries);
    EXPECT_EQ(resent[AppServer::ReplyMessage].toString(), QStringLiteral("Transmissão concluída: 2 RPS aceita(s), 0 rejeitada(s)."));
    EXPECT_EQ(Database::Get().Count(started, {nfse_test::ClerkCode()}), 2);
    EXPECT_EQ(Database::Get().Count(started + closed, {nfse_test::ClerkCode()}), 1);
    EXPECT_EQ(again->Stop(), 0);
}
