// Faults on the real processes between the app server's web-service client and the
// stand-in of the municipality (nfse-municipio over HTTPS, with a database of its own):
// the app server killed while the stand-in holds a GerarNota it has already carried
// out, the stand-in answering slower than the client's answer time, and the stand-in
// killed in the middle of a call. Afterwards no RPS is issued twice and none is lost:
// each is accepted with the one NFS-e the municipality made of it, or back to its
// status when the municipality never got it, or "2" until a look-up settles it.
#include "tests/support/DbBackend.h"
#include "tests/faults/FaultEnvironment.h"
#include "tests/support/StandIn.h"

#include "platform/framework/core/db/Database.h"

#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failures: texts print as text.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using faults::Database;
using faults::TransmissionCall;

const QString kMunicipality = QStringLiteral("faults-municipio");

QString Status(const QString &entry) { return Database::Get().Column(entry, "IDTRANSMISRPS"); }

// The NFS-e numbers the municipality holds for the RPS of an entry (its number is the
// entry's last three digits).
QStringList IssuedFor(const QString &entry)
{
    QSqlQuery q(QSqlDatabase::database(kMunicipality));
    q.prepare(QStringLiteral("SELECT NRNFSE FROM GWNFSE WHERE CDINSCMUNI = '1234567' AND CDSERIERPS = 'A1' "
                             "AND NRRPS = ? ORDER BY NRNFSE"));
    q.addBindValue(QString::number(entry.right(3).toInt()));
    QStringList numbers;
    if (q.exec())
        while (q.next())
            numbers << q.value(0).toString().trimmed();
    return numbers;
}

// The lease of the batches in progress, and of their RPS sent, runs out (moved in the
// data: the clock is not worth minutes of the suite).
void LeasePasses()
{
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE LOTERPS SET DTINICIO = DATEADD(-1 HOUR TO DTINICIO) "
                                                   "WHERE IDSITUACAO = 'P'")));
    ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = DATEADD(-1 HOUR TO DTENVIORPS) "
                                                   "WHERE DTENVIORPS IS NOT NULL")));
}

// Settled: neither issued twice nor lost. Accepted with the one NFS-e the municipality
// made of it, or pending or rejected with none at the municipality.
void ExpectSettled(const QString &entry)
{
    const QString status = Status(entry);
    const QStringList issued = IssuedFor(entry);
    if (status == u"4")
        EXPECT_EQ(issued, QStringList{Database::Get().Column(entry, "NRNOTAFISCSE")}) << entry.toStdString();
    else
        EXPECT_TRUE((status == u"1" || status == u"3") && issued.isEmpty())
            << entry.toStdString() << " is " << status.toStdString() << ", the municipality has "
            << issued.join(u' ').toStdString();
}

class MunicipalityFault : public ::testing::Test {
protected:
    // One municipality for the whole suite, as there is one in the world: its numbering
    // goes on from test to test as the invoices' NFS-e do.
    static void SetUpTestSuite()
    {
        Database &db = Database::Get();
        if (!db.Ready())
            return;
        db.Run(QStringLiteral("INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, "
                              "CDMUNICIPIO) VALUES ('01', '1234567', '2', '1058', 'PR', '0001')"));
        nfse_test::StandInOptions options;
        options.fixture = nfse_test::SourceDir() + QStringLiteral("/tests/faults/fixture");
        standIn = new nfse_test::StandIn(options);
    }
    static void TearDownTestSuite()
    {
        nfse::db::CloseDatabase(kMunicipality);
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString();
        ASSERT_NE(standIn, nullptr);
    }
    void TearDown() override
    {
        if (server)
            server->Stop();
        standIn->Stop();
    }

    // The stand-in (again) on its address, answering after `delayMs`.
    void StartStandIn(int delayMs)
    {
        standIn->SetDelayMs(delayMs);
        ASSERT_TRUE(standIn->Start()) << standIn->Problem().toStdString();
        if (!QSqlDatabase::contains(kMunicipality))
            nfse::db::OpenDatabase(nfse_test::DatabaseSettingsFor(standIn->DatabasePath()), kMunicipality);
    }
    // An app server of kind londrina pointed at the stand-in; its own settling runs
    // every second once the lease (30 s, moved in the data) has passed.
    void StartServer(QMap<QString, QString> extra = {}, quint16 port = 0)
    {
        QMap<QString, QString> keys = standIn->GatewaySettings();
        keys.insert(QStringLiteral("gateway/leaseseconds"), QStringLiteral("30"));
        keys.insert(QStringLiteral("gateway/recoveryseconds"), QStringLiteral("1"));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            keys.insert(it.key(), it.value());
        server = faults::NewServer(keys, port);
        ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    }
    void KillServer()
    {
        server->Process().kill();
        ASSERT_TRUE(server->Process().waitForFinished(10000));
        ASSERT_EQ(server->Process().exitStatus(), QProcess::CrashExit);
    }
    // The stored envelopes of GerarNota for an entry's RPS, answered or not.
    int Envelopes(const QString &entry, bool answered)
    {
        return Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'GerarNota' "
                                                    "AND NRRPS = ? AND DTRESPOSTA IS %1 NULL")
                                         .arg(answered ? QStringLiteral("NOT") : QString()),
                                     {QString::number(entry.right(3).toInt())});
    }

    static nfse_test::StandIn *standIn;
    std::unique_ptr<AppServerProcess> server;
};

nfse_test::StandIn *MunicipalityFault::standIn = nullptr;

TEST_F(MunicipalityFault, AppServerKilledWhileTheStandInHoldsGerarNota)
{
    const QString first = QStringLiteral("0000000101"), second = QStringLiteral("0000000102");
    // The stand-in issues the NFS-e at once and holds its answer 5 s.
    ASSERT_NO_FATAL_FAILURE(StartStandIn(5000));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const quint16 port = server->Port();
    {
        TransmissionCall call(port, {first, second});
        ASSERT_TRUE(faults::WaitFor([&] { return IssuedFor(first).size() == 1; }, 30000));
        KillServer();
        call.Wait();
        EXPECT_FALSE(call.failure.isEmpty());
    }
    // The municipality has the first; the app server never heard of it.
    EXPECT_EQ(Status(first), QStringLiteral("2"));
    EXPECT_EQ(Status(second), QStringLiteral("2"));
    EXPECT_EQ(Envelopes(first, false), 1) << "the trace of a call that may have reached the municipality";
    EXPECT_TRUE(IssuedFor(second).isEmpty());

    // Started again past the lease, the server settles both by itself: the first by a
    // look-up at the municipality, with the NFS-e it made; the second never left.
    LeasePasses();
    ASSERT_NO_FATAL_FAILURE(StartServer({}, port));
    EXPECT_TRUE(faults::WaitFor([&] { return Status(first) == u"4" && Status(second) == u"1"; }, 30000))
        << server->Output().toStdString();
    ExpectSettled(first);
    ExpectSettled(second);

    // The list loaded before the kill sends both again: only the second goes.
    TransmissionCall again(port, {first, second});
    again.Wait();
    EXPECT_EQ(again.Message(), QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s), 1 não enviada(s)."));
    ExpectSettled(first);
    ExpectSettled(second);
    EXPECT_EQ(Status(second), QStringLiteral("4"));
}

TEST_F(MunicipalityFault, StandInSlowerThanTheAnswerTimeLeavesTheRpsInDoubtUntilTheLookUp)
{
    const QString entry = QStringLiteral("0000000103");
    // Carried out at once, answered after 4 s; the client gives up after 1 s.
    ASSERT_NO_FATAL_FAILURE(StartStandIn(4000));
    ASSERT_NO_FATAL_FAILURE(StartServer({{QStringLiteral("gateway/answerseconds"), QStringLiteral("1")}}));
    TransmissionCall call(server->Port(), {entry});
    call.Wait();
    EXPECT_TRUE(call.failure.isEmpty()) << call.failure.toStdString();
    ASSERT_EQ(IssuedFor(entry).size(), 1);
    // The answer was lost, not the RPS: it is never pending again while the municipality
    // may have it.
    EXPECT_EQ(Status(entry), QStringLiteral("2")) << call.Message().toStdString();

    // The municipality answers in time again: the server's own settling looks it up.
    ASSERT_NO_FATAL_FAILURE(StartStandIn(0));
    LeasePasses();
    EXPECT_TRUE(faults::WaitFor([&] { return Status(entry) != u"2"; }, 30000)) << server->Output().toStdString();
    ExpectSettled(entry);
    EXPECT_EQ(Status(entry), QStringLiteral("4"));
}

TEST_F(MunicipalityFault, StandInKilledMidCallNoRpsIsLostNorIssuedTwice)
{
    const QString first = QStringLiteral("0000000104"), second = QStringLiteral("0000000105");
    ASSERT_NO_FATAL_FAILURE(StartStandIn(5000));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    {
        TransmissionCall call(server->Port(), {first, second});
        // The first is issued and its answer held when the municipality's server dies.
        ASSERT_TRUE(faults::WaitFor([&] { return IssuedFor(first).size() == 1; }, 30000));
        ASSERT_TRUE(standIn->Kill());
        call.Wait();
        EXPECT_TRUE(call.failure.isEmpty()) << call.failure.toStdString();
    }
    EXPECT_EQ(Status(first), QStringLiteral("2")) << "its answer was lost";
    EXPECT_NE(Status(second), QStringLiteral("4"));
    EXPECT_TRUE(IssuedFor(second).isEmpty());

    // The municipality back on its address: the server's own settling looks them up.
    ASSERT_NO_FATAL_FAILURE(StartStandIn(0));
    LeasePasses();
    EXPECT_TRUE(faults::WaitFor([&] { return Status(first) != u"2" && Status(second) != u"2"; }, 30000))
        << server->Output().toStdString();
    ExpectSettled(first);
    ExpectSettled(second);
    EXPECT_EQ(Status(first), QStringLiteral("4"));
}

} // namespace
