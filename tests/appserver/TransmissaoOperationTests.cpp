// Batch transmission against a real Firebird database and the simulator: outcomes
// per RPS, rows that are not sent again, the municipality unreachable, two clients
// sending the same RPS at once, and a batch interrupted between its two writes.
#include "tests/appserver/GatewayOpsFixture.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/common/ThreadConnection.h"
#include "platform/appserver/operations/Transmission.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace OpsFixture;

InvoiceKey Key(const char *entry) { return {QString::fromLatin1(Branch), QString::fromLatin1(entry)}; }

// The simulator, counting what reaches it and failing on its `failAt`-th IssueRps in
// the way `kind` says.
class FailingGateway : public MunicipalGateway {
public:
    enum class Kind { None, NotSent, AnswerLost, RequestLost };
    explicit FailingGateway(const QString &connection, Kind kind = Kind::None, int failAt = 0)
        : m_kind(kind), m_failAt(failAt), m_simulator(connection, {})
    {
    }
    RpsOutcome IssueRps(const RpsRequest &rps) override
    {
        ++issued;
        sent << rps;
        if (onIssue)
            onIssue(issued);
        if (issued != m_failAt || m_kind == Kind::None)
            return m_simulator.IssueRps(rps);
        switch (m_kind) {
        case Kind::NotSent:
            throw EGatewayNotSent("Conexão recusada pelo serviço de NFS-e do município.");
        case Kind::AnswerLost:
            m_simulator.IssueRps(rps); // issued there; the answer never comes back
            throw EGatewayUnavailable("Tempo esgotado aguardando o serviço de NFS-e do município.");
        default:
            throw EGatewayUnavailable("Conexão com o serviço de NFS-e do município interrompida.");
        }
    }
    CancelOutcome CancelNfse(const QString &reg, const QString &nfse, const QString &code) override
    {
        return m_simulator.CancelNfse(reg, nfse, code);
    }
    std::optional<RpsOutcome> LookUpRps(const QString &reg, const QString &series, const QString &number) override
    {
        ++lookUps;
        if (lookUpDown)
            throw EGatewayUnavailable("Tempo esgotado aguardando o serviço de NFS-e do município.");
        return m_simulator.LookUpRps(reg, series, number);
    }
    int issued = 0, lookUps = 0;
    bool lookUpDown = false;
    std::function<void(int)> onIssue; // run before each issue, with its 1-based count
    QList<RpsRequest> sent;

private:
    Kind m_kind;
    int m_failAt;
    GatewaySimulator m_simulator;
};

class TransmissaoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(Seed(db)) << db.Error().toStdString();
    }
    OperationResult Transmit(const QList<InvoiceKey> &keys, GatewaySimulatorSettings settings = {})
    {
        GatewaySimulator gateway(db.Connection(), settings);
        Transmission transmission(db.Db(), gateway, {});
        return transmission.Run(keys, QStringLiteral("OPER1"));
    }
    // Invariant of every test: no RPS with two NFS-e, no NFS-e on an invoice not accepted.
    void TearDown() override
    {
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE NRNOTAFISCSE IS NOT NULL "
                                           "AND IDTRANSMISRPS <> '4'")), 0);
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM (SELECT CDINSCMUNI, CDSERIERPS, NRRPS FROM GWNFSE "
                                           "GROUP BY 1, 2, 3 HAVING COUNT(*) > 1)")), 0);
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL N JOIN GWNFSE G ON G.CDINSCMUNI = "
                                           "N.CDINSCMUNI AND G.CDSERIERPS = N.CDSERIERPSNOTA AND G.NRRPS = N.NRRPS "
                                           "WHERE N.IDTRANSMISRPS = '4' AND G.NRNFSE <> N.NRNOTAFISCSE")), 0);
    }
    GatewayTestDb db;
};

TEST_F(TransmissaoTest, WritesTheOutcomeOfEachRps)
{
    ASSERT_TRUE(AddInvoice(db, "0000000012", "1", "C1"));
    ASSERT_TRUE(AddInvoice(db, "0000000009", "3", "C3"));  // rejected before, now sound
    ASSERT_TRUE(AddInvoice(db, "0000000010", "1", "C2"));  // client CNPJ with wrong digits
    ASSERT_TRUE(AddInvoice(db, "0000000011", "1", "C1", 0)); // no value
    ASSERT_TRUE(AddInvoice(db, "0000000008", "4", "C1"));  // accepted already
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET NRNOTAFISCSE = '202500000000001', CDVERIFNFSE = 'X' "
                                      "WHERE NRLANCTONF = '0000000008'")));

    const OperationResult r = Transmit({Key("0000000012"), Key("0000000009"), Key("0000000010"),
                                        Key("0000000011"), Key("0000000008"), Key("0000000012"), Key("0000000099")});
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("Transmissão concluída: 2 RPS aceita(s), 2 rejeitada(s), 2 não enviada(s)."));

    EXPECT_EQ(Column(db, "0000000012", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Column(db, "0000000012", "NRNOTAFISCSE").size(), 15);
    EXPECT_EQ(Column(db, "0000000012", "CDVERIFNFSE").size(), 8);
    EXPECT_FALSE(Column(db, "0000000012", "DTEMISSAONFSE").isEmpty());
    EXPECT_FALSE(Column(db, "0000000012", "DTCOMPETNFSE").isEmpty());
    EXPECT_EQ(Column(db, "0000000012", "IDEMAILNFE"), QStringLiteral("P")); // client has an address
    EXPECT_EQ(Column(db, "0000000009", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Column(db, "0000000009", "IDEMAILNFE"), QString());            // no address
    EXPECT_EQ(Column(db, "0000000010", "IDTRANSMISRPS"), QStringLiteral("3"));
    EXPECT_EQ(Column(db, "0000000010", "NRNOTAFISCSE"), QString());
    EXPECT_EQ(Column(db, "0000000011", "IDTRANSMISRPS"), QStringLiteral("3"));
    EXPECT_EQ(Column(db, "0000000008", "NRNOTAFISCSE"), QStringLiteral("202500000000001")); // untouched
    // One batch, concluded, and both accepted in sequence.
    const QString batch = Column(db, "0000000012", "NRSEQLOTERPS");
    EXPECT_EQ(Column(db, "0000000010", "NRSEQLOTERPS"), batch);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'C' AND QTRPS = 4 "
                                       "AND QTACEITAS = 2 AND QTREJEITADAS = 2")), 1);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = '0000000010' "
                                       "AND CDERRO = 'E021' AND IDTIPOERRO = 'E'")), 1);

    // The errors packet as the errors window lists it: by entry number.
    QStringList rows;
    for (const ErrorRow &e : r.errors)
        rows << e.entry + u' ' + e.code;
    EXPECT_EQ(rows, (QStringList{QStringLiteral("0000000008 SRV002"), QStringLiteral("0000000010 E021"),
                                 QStringLiteral("0000000011 E030"), QStringLiteral("0000000099 SRV001")}));
    for (const ErrorRow &e : r.errors) {
        EXPECT_EQ(e.branch, QString::fromLatin1(Branch));
        EXPECT_FALSE(e.text.isEmpty());
    }

    // The rejected one, corrected, goes through on the next transmission.
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET NRINSJURNF = '11444777000161' WHERE NRLANCTONF = '0000000010'")));
    const OperationResult again = Transmit({Key("0000000010")});
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(Column(db, "0000000010", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = '0000000010'")), 0);
}

TEST_F(TransmissaoTest, UnreachableMunicipalityGivesTheRpsBackTheirStatus)
{
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000002", "3"));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET CDEMPLOTERPS = '01', NRSEQLOTERPS = '77' "
                                      "WHERE NRLANCTONF = '0000000002'")));
    GatewaySimulatorSettings down;
    down.unavailable = true;
    const OperationResult r = Transmit({Key("0000000001"), Key("0000000002")}, down);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("indisponível"))) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("voltaram à situação anterior")));
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("1"));
    EXPECT_EQ(Column(db, "0000000001", "NRSEQLOTERPS"), QString());
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("3"));
    EXPECT_EQ(Column(db, "0000000002", "NRSEQLOTERPS"), QStringLiteral("77"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'F'")), 1);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 0);

    // Back up: the same batch goes through.
    EXPECT_TRUE(Transmit({Key("0000000001"), Key("0000000002")}).ok);
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("4"));
}

TEST_F(TransmissaoTest, TwoClientsSendingTheSameRpsMakeOneNfse)
{
    QList<InvoiceKey> keys;
    for (int i = 1; i <= 20; ++i) {
        const QString entry = QStringLiteral("%1").arg(i, 10, 10, QChar(u'0'));
        ASSERT_TRUE(AddInvoice(db, entry, "1"));
        keys << InvoiceKey{QString::fromLatin1(Branch), entry};
    }
    GatewaySimulatorSettings slow;
    slow.delayMs = 50; // both claims meet while the first batch is at the municipality
    std::vector<OperationResult> results(4);
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            ThreadConnection own(db.Connection(), QStringLiteral("client"));
            GatewaySimulator gateway(db.Connection(), slow);
            Transmission transmission(own.Get(), gateway, {});
            results[c] = transmission.Run(keys, QStringLiteral("OPER%1").arg(c));
        });
    for (std::thread &t : clients)
        t.join();
    int accepted = 0;
    for (const OperationResult &r : results) {
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        for (const ErrorRow &e : r.errors)
            EXPECT_TRUE(e.code == u"SRV002" || e.code == u"SRV003") << e.code.toStdString();
        accepted += r.message.section(u':', 1).trimmed().section(u' ', 0, 0).toInt();
    }
    EXPECT_EQ(accepted, 20);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'")), 20);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 20);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(DISTINCT NRNOTAFISCSE) FROM NOTAFISCAL")), 20);
}

TEST_F(TransmissaoTest, InterruptedBatchIsSettledByLookingItsRpsUp)
{
    // A batch cut between its two writes: both RPS marked "2" an hour ago; the
    // municipality had issued the first one, never received the second.
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000002", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000003", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000004", "2")); // "2" with no batch at all, as loaded from elsewhere
    {
        GatewaySimulator gateway(db.Connection(), {});
        RpsRequest rps;
        rps.providerCnpj = QStringLiteral("11222333000181");
        rps.municipalReg = QString::fromLatin1(MunicipalReg);
        rps.rpsSeries = QStringLiteral("A1");
        rps.rpsNumber = QStringLiteral("1");
        rps.rpsIssued = QDateTime::currentDateTime().addDays(-1);
        rps.clientTaxId = QStringLiteral("52998224725");
        rps.clientName = QStringLiteral("João da Silva");
        rps.amountCents = 150050;
        rps.serviceCode = QStringLiteral("1.05");
        rps.serviceText = QStringLiteral("Licenciamento");
        ASSERT_TRUE(gateway.IssueRps(rps).accepted);
    }
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO LOTERPS (CDEMPLOTERPS, NRSEQLOTERPS, CDINSCMUNI, DTINICIO, "
                                      "IDSITUACAO, QTRPS) VALUES ('01', '900', '1234567', "
                                      "DATEADD(-1 HOUR TO CURRENT_TIMESTAMP), 'P', 2)")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2', CDEMPLOTERPS = '01', "
                                      "NRSEQLOTERPS = '900' WHERE NRLANCTONF IN ('0000000001', '0000000002')")));

    // The clerk's call settles only what it sends: nothing of batch 900, no look-up.
    FailingGateway gateway(db.Connection());
    const OperationResult r = Transmission(db.Db(), gateway, {}).Run({Key("0000000003")}, QStringLiteral("OPER1"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(gateway.lookUps, 0);
    EXPECT_EQ(Column(db, "0000000003", "IDTRANSMISRPS"), QStringLiteral("4"));
    for (const char *left : {"0000000001", "0000000002", "0000000004"})
        EXPECT_EQ(Column(db, left, "IDTRANSMISRPS"), QStringLiteral("2")) << left;

    // The server's own run settles them, the "2" of no batch too.
    const RecoveryOutcome settled = Transmission(db.Db(), gateway, {}).RecoverInterrupted();
    EXPECT_EQ(settled.settled, 3);
    EXPECT_EQ(settled.accepted, 1);
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("4"));
    QSqlQuery issued(db.Db());
    ASSERT_TRUE(issued.exec(QStringLiteral("SELECT NRNFSE FROM GWNFSE WHERE NRRPS = '1'")) && issued.next());
    EXPECT_EQ(Column(db, "0000000001", "NRNOTAFISCSE"), issued.value(0).toString());
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("1")); // pending again
    EXPECT_EQ(Column(db, "0000000004", "IDTRANSMISRPS"), QStringLiteral("1"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE NRSEQLOTERPS = '900' AND IDSITUACAO = 'R'")), 1);

    // And it goes through like any pending RPS, still one NFS-e per RPS.
    EXPECT_TRUE(Transmit({Key("0000000001"), Key("0000000002")}).ok);
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 3);
}

TEST_F(TransmissaoTest, RpsLeftInTransmissionIsLookedUpBeforeItIsSentAgain)
{
    // A batch cut an hour ago: the municipality issued 1 and never got 2.
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000002", "1"));
    ASSERT_TRUE(Transmit({Key("0000000001")}).ok);
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO LOTERPS (CDEMPLOTERPS, NRSEQLOTERPS, CDINSCMUNI, DTINICIO, "
                                      "IDSITUACAO, QTRPS) VALUES ('01', '900', '1234567', "
                                      "DATEADD(-1 HOUR TO CURRENT_TIMESTAMP), 'P', 2)")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2', CDEMPLOTERPS = '01', "
                                      "NRSEQLOTERPS = '900', NRNOTAFISCSE = NULL, CDVERIFNFSE = NULL "
                                      "WHERE NRLANCTONF IN ('0000000001', '0000000002')")));
    const QString nfse = [&] {
        QSqlQuery q(db.Db());
        return q.exec(QStringLiteral("SELECT NRNFSE FROM GWNFSE WHERE NRRPS = '1'")) && q.next() ? q.value(0).toString()
                                                                                                  : QString();
    }();

    FailingGateway gateway(db.Connection());
    const OperationResult r = Transmission(db.Db(), gateway, {}).Run({Key("0000000001"), Key("0000000002")},
                                                                     QStringLiteral("OPER1"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("Transmissão concluída: 2 RPS aceita(s), 0 rejeitada(s)."));
    EXPECT_EQ(gateway.lookUps, 2);
    EXPECT_EQ(gateway.issued, 1) << "the issued one is not sent again";
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Column(db, "0000000001", "NRNOTAFISCSE"), nfse);
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("4"));
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors[0].entry + u' ' + r.errors[0].code, QStringLiteral("0000000001 SRV006"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 2);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")), 1) << "900 is the server's";
}

TEST_F(TransmissaoTest, LiveBatchIsNotSentAgain)
{
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1"));
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO LOTERPS (CDEMPLOTERPS, NRSEQLOTERPS, CDINSCMUNI, DTINICIO, "
                                      "IDSITUACAO, QTRPS) VALUES ('01', '901', '1234567', CURRENT_TIMESTAMP, 'P', 1)")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2', CDEMPLOTERPS = '01', "
                                      "NRSEQLOTERPS = '901' WHERE NRLANCTONF = '0000000001'")));
    const OperationResult r = Transmit({Key("0000000001")});
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_EQ(r.errors[0].code, QStringLiteral("SRV003"));
    EXPECT_TRUE(r.errors[0].text.contains(QStringLiteral("901")));
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("2"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 0);
}

} // namespace

namespace {

// ---- One RPS per call: what each failure leaves, wherever it comes ----------------

struct FailureCase {
    const char *name;
    FailingGateway::Kind kind; // None with `rejectAt`: the municipality refuses that RPS
    int at;                    // 1-based position of the failing (or refused) RPS
    int chunk = 100;           // RPS marked sent per commit: the outcome is the same
};

class OneRpsAtATime : public TransmissaoTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OneRpsAtATime, SettlesBeforeKeepsTheDoubtAndRestoresTheRest)
{
    const FailureCase c = GetParam();
    constexpr int size = 5;
    QList<InvoiceKey> keys;
    for (int i = 1; i <= size; ++i) {
        const QString entry = QStringLiteral("%1").arg(i, 10, 10, QChar(u'0'));
        const bool refused = c.kind == FailingGateway::Kind::None && i == c.at;
        ASSERT_TRUE(AddInvoice(db, entry, i == 2 ? "3" : "1", refused ? "C2" : "C1"));
        keys << Key(entry.toLatin1().constData());
    }
    FailingGateway gateway(db.Connection(), c.kind, c.at);
    TransmissionSettings settings;
    settings.chunk = c.chunk;
    const OperationResult r = Transmission(db.Db(), gateway, settings).Run(keys, QStringLiteral("OPER1"));

    const bool failure = c.kind != FailingGateway::Kind::None;
    const bool doubt = c.kind == FailingGateway::Kind::AnswerLost || c.kind == FailingGateway::Kind::RequestLost;
    EXPECT_EQ(gateway.issued, failure ? c.at : size) << "nothing is sent after a failure";
    for (int i = 1; i <= size; ++i) {
        const QString entry = QStringLiteral("%1").arg(i, 10, 10, QChar(u'0'));
        const QString status = Column(db, entry, "IDTRANSMISRPS");
        const QString sent = Column(db, entry, "DTENVIORPS");
        if (i < c.at || !failure) {
            EXPECT_EQ(status, i == c.at ? QStringLiteral("3") : QStringLiteral("4")) << entry.toStdString();
            EXPECT_EQ(sent, QString()) << entry.toStdString();
        } else if (i == c.at && doubt) {
            EXPECT_EQ(status, QStringLiteral("2")) << "in doubt: " << entry.toStdString();
            EXPECT_NE(sent, QString()) << "its sending is on record";
        } else {
            EXPECT_EQ(status, i == 2 ? QStringLiteral("3") : QStringLiteral("1")) << "restored: " << entry.toStdString();
            EXPECT_EQ(Column(db, entry, "NRSEQLOTERPS"), QString()) << entry.toStdString();
            EXPECT_EQ(sent, QString()) << entry.toStdString();
        }
    }
    // "S" as soon as the municipality answered one: the screen refreshes its list.
    EXPECT_EQ(r.ok, !failure || c.at > 1) << r.message.toStdString();
    if (failure) {
        EXPECT_TRUE(r.message.startsWith(QStringLiteral("Transmissão interrompida: "))) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QStringLiteral("%1 RPS aceita(s)").arg(c.at - 1))) << r.message.toStdString();
        EXPECT_EQ(r.message.contains(QStringLiteral("sem resposta do município")), doubt) << r.message.toStdString();
        const int restored = size - c.at + (doubt ? 0 : 1);
        EXPECT_EQ(r.message.contains(QStringLiteral("%1 RPS não enviada(s) voltaram à situação anterior.").arg(restored)),
                  restored > 0)
            << r.message.toStdString();
    }

    // The server's own run settles the doubt: the NFS-e issued there, or pending again.
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = DATEADD(-1 HOUR TO DTENVIORPS)")));
    Transmission(db.Db(), gateway, {}).RecoverInterrupted();
    if (doubt) {
        const QString entry = QStringLiteral("%1").arg(c.at, 10, 10, QChar(u'0'));
        EXPECT_EQ(Column(db, entry, "IDTRANSMISRPS"),
                  c.kind == FailingGateway::Kind::AnswerLost ? QStringLiteral("4") : QStringLiteral("1"));
    }
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '2'")), 0);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachKindAndPlace, OneRpsAtATime,
    ::testing::Values(FailureCase{"accepted", FailingGateway::Kind::None, 0},
                      FailureCase{"rejectedFirst", FailingGateway::Kind::None, 1},
                      FailureCase{"rejectedMiddle", FailingGateway::Kind::None, 3},
                      FailureCase{"rejectedLast", FailingGateway::Kind::None, 5},
                      FailureCase{"notSentFirst", FailingGateway::Kind::NotSent, 1},
                      FailureCase{"notSentMiddle", FailingGateway::Kind::NotSent, 3},
                      FailureCase{"notSentLast", FailingGateway::Kind::NotSent, 5},
                      FailureCase{"answerLostFirst", FailingGateway::Kind::AnswerLost, 1},
                      FailureCase{"answerLostMiddle", FailingGateway::Kind::AnswerLost, 3},
                      FailureCase{"answerLostLast", FailingGateway::Kind::AnswerLost, 5},
                      FailureCase{"requestLostMiddle", FailingGateway::Kind::RequestLost, 3},
                      // Chunks of two: the failure opens the second or the third chunk.
                      FailureCase{"acceptedInChunks", FailingGateway::Kind::None, 0, 2},
                      FailureCase{"rejectedInSecondChunk", FailingGateway::Kind::None, 3, 2},
                      FailureCase{"notSentInSecondChunk", FailingGateway::Kind::NotSent, 3, 2},
                      FailureCase{"answerLostEndingSecondChunk", FailingGateway::Kind::AnswerLost, 4, 2},
                      FailureCase{"answerLostInThirdChunk", FailingGateway::Kind::AnswerLost, 5, 2}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// One invoice of the next chunk settled by someone else before that chunk's marks: it
// is neither marked nor sent, and the rest of the batch goes on.
TEST_F(TransmissaoTest, InvoiceSettledMeanwhileIsLeftOutOfTheNextChunk)
{
    QList<InvoiceKey> keys;
    for (int i = 1; i <= 5; ++i) {
        const QString entry = QStringLiteral("%1").arg(i, 10, 10, QChar(u'0'));
        ASSERT_TRUE(AddInvoice(db, entry, "1"));
        keys << InvoiceKey{QString::fromLatin1(Branch), entry};
    }
    FailingGateway gateway(db.Connection());
    gateway.onIssue = [&](int n) {
        // As the server's own run leaves an RPS that never reached the municipality.
        if (n == 1)
            ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '1', DTENVIORPS = NULL "
                                              "WHERE NRLANCTONF = '0000000004'")));
    };
    TransmissionSettings settings;
    settings.chunk = 2;
    const OperationResult r = Transmission(db.Db(), gateway, settings).Run(keys, QStringLiteral("OPER1"));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(gateway.issued, 4);
    for (const RpsRequest &sent : gateway.sent)
        EXPECT_NE(sent.rpsNumber, QStringLiteral("4"));
    for (const char *entry : {"0000000001", "0000000002", "0000000003", "0000000005"})
        EXPECT_EQ(Column(db, entry, "IDTRANSMISRPS"), QStringLiteral("4")) << entry;
    EXPECT_EQ(Column(db, "0000000004", "IDTRANSMISRPS"), QStringLiteral("1"));
    EXPECT_EQ(Column(db, "0000000004", "DTENVIORPS"), QString());
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")), 0);
}

TEST_F(TransmissaoTest, ThirtyRpsWhoseTwelfthTimesOut)
{
    QList<InvoiceKey> keys;
    for (int i = 1; i <= 30; ++i) {
        const QString entry = QStringLiteral("%1").arg(i, 10, 10, QChar(u'0'));
        ASSERT_TRUE(AddInvoice(db, entry, "1"));
        keys << InvoiceKey{QString::fromLatin1(Branch), entry};
    }
    FailingGateway gateway(db.Connection(), FailingGateway::Kind::AnswerLost, 12);
    const OperationResult r = Transmission(db.Db(), gateway, {}).Run(keys, QStringLiteral("OPER1"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message,
              QStringLiteral("Transmissão interrompida: Tempo esgotado aguardando o serviço de NFS-e do município. "
                             "11 RPS aceita(s), 0 rejeitada(s). 1 RPS enviada(s) sem resposta do município: "
                             "continua(m) transmitida(s) até ser(em) conferida(s) no município e não será(ão) "
                             "enviada(s) de novo antes disso. 18 RPS não enviada(s) voltaram à situação anterior."))
        << r.message.toStdString();
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'")), 11);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '2' "
                                       "AND DTENVIORPS IS NOT NULL AND NRLANCTONF = '0000000012'")), 1);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '1' "
                                       "AND NRSEQLOTERPS IS NULL")), 18);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'C' AND QTRPS = 30 "
                                       "AND QTACEITAS = 11 AND QTSEMRESPOSTA = 1 AND QTNAOENVIADAS = 18")), 1);
    QStringList codes;
    for (const ErrorRow &e : r.errors)
        if (!codes.contains(e.code))
            codes << e.code;
    EXPECT_EQ(codes, (QStringList{QStringLiteral("SRV008"), QStringLiteral("SRV005")}));

    // The clerk sends the same ticks again: the one in doubt is looked up, found issued
    // and recorded, never sent again; the 18 go.
    FailingGateway again(db.Connection());
    const OperationResult next = Transmission(db.Db(), again, {}).Run(keys, QStringLiteral("OPER1"));
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.message, QStringLiteral("Transmissão concluída: 19 RPS aceita(s), 0 rejeitada(s), 11 não enviada(s)."));
    EXPECT_EQ(again.lookUps, 1);
    EXPECT_EQ(again.issued, 18);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'")), 30);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 30);
}

TEST_F(TransmissaoTest, InDoubtAndTheLookUpUnreachableNothingIsSent)
{
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000002", "3"));
    FailingGateway lost(db.Connection(), FailingGateway::Kind::RequestLost, 1);
    ASSERT_FALSE(Transmission(db.Db(), lost, {}).Run({Key("0000000001")}, QStringLiteral("OPER1")).ok);
    const QString batch = Column(db, "0000000001", "NRSEQLOTERPS");
    const QString sent = Column(db, "0000000001", "DTENVIORPS");
    ASSERT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("2"));

    FailingGateway down(db.Connection());
    down.lookUpDown = true;
    const OperationResult r = Transmission(db.Db(), down, {}).Run({Key("0000000001"), Key("0000000002")},
                                                                  QStringLiteral("OPER1"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("a consulta ao município das RPS sem resposta falhou")))
        << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("1 RPS não enviada(s) voltaram à situação anterior.")))
        << r.message.toStdString();
    EXPECT_EQ(down.issued, 0);
    // The doubt is back in its own batch with its sending, for the server's run.
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("2"));
    EXPECT_EQ(Column(db, "0000000001", "NRSEQLOTERPS"), batch);
    EXPECT_EQ(Column(db, "0000000001", "DTENVIORPS"), sent);
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("3"));
    QStringList rows;
    for (const ErrorRow &e : r.errors)
        rows << e.entry + u' ' + e.code;
    EXPECT_EQ(rows, (QStringList{QStringLiteral("0000000001 SRV008"), QStringLiteral("0000000002 SRV005")}));

    // Once the look-up answers (the municipality never got it), it is sent.
    FailingGateway up(db.Connection());
    EXPECT_TRUE(Transmission(db.Db(), up, {}).Run({Key("0000000001")}, QStringLiteral("OPER1")).ok);
    EXPECT_EQ(up.lookUps, 1);
    EXPECT_EQ(up.issued, 1);
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("4"));
}

TEST_F(TransmissaoTest, MaintenanceWindowLeavesTheFirstInDoubt)
{
    // The simulator's real answer in a window (a web service's 503): the request may
    // have arrived, so the RPS waits for a look-up.
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1"));
    ASSERT_TRUE(AddInvoice(db, "0000000002", "1"));
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO GWINDISPONIVEL (DTINICIO, DTFIM, DSMOTIVO) VALUES "
                                      "(DATEADD(-1 HOUR TO CURRENT_TIMESTAMP), DATEADD(1 HOUR TO CURRENT_TIMESTAMP), "
                                      "'manutenção')")));
    const OperationResult r = Transmit({Key("0000000001"), Key("0000000002")});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("manutenção"))) << r.message.toStdString();
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("2"));
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("1"));

    ASSERT_TRUE(db.Run(QStringLiteral("DELETE FROM GWINDISPONIVEL")));
    EXPECT_TRUE(Transmit({Key("0000000001"), Key("0000000002")}).ok);
    EXPECT_EQ(Column(db, "0000000001", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Column(db, "0000000002", "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Column(db, "0000000001", "IDAMBIENTENFSE"), QStringLiteral("3"));
}

} // namespace

namespace {

TEST_F(TransmissaoTest, TheRpsCarriesEveryFieldOfTheInvoiceItsBranchAndItsClient)
{
    ASSERT_TRUE(AddInvoice(db, "0000000001", "1", "C3"));
    ASSERT_TRUE(AddInvoice(db, "0000000002", "1", "C1"));
    // Values no binary double carries to the centavo: read as scaled integers.
    ASSERT_TRUE(db.Run(QStringLiteral(
        "UPDATE NOTAFISCAL SET VRNOTAFISC = 9999999999999.99, PCALIQISS = 2.01, VRBASECALC = 1234567890123.45, "
        "VRIR = 0.29, VRPIS = 0.57, VRCOFINS = 1.15, VRCSLL = 4.35, VRINSS = 1000000000000.01, IDISSRETIDO = 'S', "
        "CDSITTRIBNFSE = 'tp', CDMUNICIBGESERV = '4113700', CDPAISSERV = '1058', CDMUNICIBGEINCID = '4115200', "
        "CDOBRA = 'OB-77', NRARTOBRA = 'ART-2026-1', IDTIPORPS = '1', DTEMISSAORPS = DATEADD(-2 DAY TO CURRENT_TIMESTAMP) "
        "WHERE NRLANCTONF = '0000000001'")));
    ASSERT_TRUE(db.Run(QStringLiteral(
        "UPDATE CLIENTE SET DSENDERECO = 'Rua Pará', NRENDERECO = '1234', DSCOMPLEMENTO = 'sala 5', "
        "NMBAIRRO = 'Centro', CDMUNICIBGE = '4113700', SGESTADO = 'PR', NRCEP = '86010030', NRTELEFONE = '(43) 3322-1100', "
        "NRRAMAL = '21', NRFAX = '(43) 3322-1101', CDINSCESTACLIE = '9012345601', CDINSCMUNICLIE = '7788990', "
        "DSEMAILNFSE = 'fiscal@beta.com.br' WHERE CDCLIENTE = 'C3'")));

    FailingGateway gateway(db.Connection());
    const OperationResult r = Transmission(db.Db(), gateway, {}).Run({Key("0000000001"), Key("0000000002")},
                                                                     QStringLiteral("OPER1"));
    ASSERT_EQ(gateway.sent.size(), 2) << r.message.toStdString();
    const RpsRequest &rps = gateway.sent[0];
    EXPECT_EQ(rps.providerCnpj, QStringLiteral("11222333000181"));
    EXPECT_EQ(rps.municipalReg, QString::fromLatin1(MunicipalReg));
    EXPECT_EQ(rps.rpsSeries, QStringLiteral("A1"));
    EXPECT_EQ(rps.rpsNumber, QStringLiteral("1"));
    EXPECT_EQ(rps.rpsType, QStringLiteral("1"));
    EXPECT_EQ(rps.rpsIssued.date(), QDate::currentDate().addDays(-2));
    EXPECT_EQ(rps.competence, rps.rpsIssued.date());
    EXPECT_EQ(rps.clientTaxId, QStringLiteral("11444777000161"));
    EXPECT_EQ(rps.clientName, QStringLiteral("Beta Comércio S.A."));
    EXPECT_EQ(rps.clientKind, QStringLiteral("J"));
    EXPECT_EQ(rps.amountCents, 999999999999999LL);
    EXPECT_EQ(rps.serviceCode, QStringLiteral("1.05"));
    EXPECT_EQ(rps.serviceText, QStringLiteral("Licenciamento de programa de computador"));
    EXPECT_EQ(rps.issRateHundredths, 201);
    EXPECT_EQ(rps.taxSituation, QStringLiteral("tp"));
    EXPECT_EQ(rps.baseCents, 123456789012345LL);
    EXPECT_EQ(rps.irCents, 29);
    EXPECT_EQ(rps.pisCents, 57);
    EXPECT_EQ(rps.cofinsCents, 115);
    EXPECT_EQ(rps.csllCents, 435);
    EXPECT_EQ(rps.inssCents, 100000000000001LL);
    EXPECT_TRUE(rps.issWithheld);
    EXPECT_EQ(rps.serviceCityIbge, QStringLiteral("4113700"));
    EXPECT_EQ(rps.serviceCountryCode, QStringLiteral("1058"));
    EXPECT_EQ(rps.incidenceCityIbge, QStringLiteral("4115200"));
    EXPECT_EQ(rps.workCode, QStringLiteral("OB-77"));
    EXPECT_EQ(rps.workArt, QStringLiteral("ART-2026-1"));
    EXPECT_EQ(rps.clientEmail, QStringLiteral("fiscal@beta.com.br"));
    EXPECT_EQ(rps.clientStateReg, QStringLiteral("9012345601"));
    EXPECT_EQ(rps.clientMunicipalReg, QStringLiteral("7788990"));
    EXPECT_EQ(rps.clientStreet, QStringLiteral("Rua Pará"));
    EXPECT_EQ(rps.clientNumber, QStringLiteral("1234"));
    EXPECT_EQ(rps.clientComplement, QStringLiteral("sala 5"));
    EXPECT_EQ(rps.clientDistrict, QStringLiteral("Centro"));
    EXPECT_EQ(rps.clientCep, QStringLiteral("86010030"));
    EXPECT_EQ(rps.clientCityIbge, QStringLiteral("4113700"));
    EXPECT_EQ(rps.clientPhone, QStringLiteral("4333221100"));
    EXPECT_EQ(rps.clientExtension, QStringLiteral("21"));
    EXPECT_EQ(rps.clientFax, QStringLiteral("4333221101"));

    // Columns left empty: no withholding, the invoice's value as the base.
    const RpsRequest &plain = gateway.sent[1];
    EXPECT_EQ(plain.amountCents, 150050);
    EXPECT_EQ(plain.baseCents, 150050);
    EXPECT_EQ(plain.irCents + plain.pisCents + plain.cofinsCents + plain.csllCents + plain.inssCents, 0);
    EXPECT_FALSE(plain.issWithheld);
    EXPECT_EQ(plain.clientKind, QStringLiteral("F"));
    EXPECT_EQ(plain.clientEmail, QStringLiteral("joao@example.com.br"));
}

} // namespace
