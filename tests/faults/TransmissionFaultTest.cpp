// The server's own database connection lost while the municipality handles a batch,
// injected in process around the real simulator: the reply must say what the data
// became. A batch whose former status cannot be written back, or whose answer cannot be
// recorded, is still in transmission, and the server's own run past its lease settles it.
#include "tests/faults/FaultEnvironment.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/operations/Transmission.h"

#include <gtest/gtest.h>

namespace {

using faults::Database;

const QString kConnection = QStringLiteral("faults-transmission");

// The simulator, after which (or instead of whose answer) the caller's connection drops.
class LosesTheConnection : public MunicipalGateway {
public:
    enum class Then { Answer, NotSent };
    explicit LosesTheConnection(Then then) : m_then(then), m_simulator(kConnection, {}, QStringLiteral("faults-gw")) {}
    RpsOutcome IssueRps(const RpsRequest &rps) override
    {
        RpsOutcome outcome;
        if (m_then == Then::Answer)
            outcome = m_simulator.IssueRps(rps);
        QSqlDatabase::database(kConnection, false).close();
        if (m_then == Then::NotSent)
            throw EGatewayNotSent("Serviço de NFS-e do município de Londrina indisponível.");
        return outcome;
    }
    CancelOutcome CancelNfse(const QString &reg, const QString &nfse, const QString &code) override
    {
        return m_simulator.CancelNfse(reg, nfse, code);
    }
    std::optional<RpsOutcome> LookUpRps(const QString &reg, const QString &series, const QString &number) override
    {
        return m_simulator.LookUpRps(reg, series, number);
    }

private:
    Then m_then;
    GatewaySimulator m_simulator;
};

InvoiceKey Key(const char *entry) { return {QStringLiteral("0001"), QString::fromLatin1(entry)}; }

class ConnectionLost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString();
        db = Database::Get().Open(kConnection);
    }
    void TearDown() override
    {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kConnection);
    }
    OperationResult Run(MunicipalGateway &gateway, const QList<InvoiceKey> &keys)
    {
        if (!db.isOpen()) {
            EXPECT_TRUE(db.open());
        }
        return Transmission(db, gateway, {}).Run(keys, QStringLiteral("OPER"));
    }
    // Past the lease, the server's own run settles what was left behind.
    void Settle()
    {
        ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE LOTERPS SET DTINICIO = DATEADD(-1 HOUR TO DTINICIO) "
                                                       "WHERE IDSITUACAO = 'P'")));
        ASSERT_TRUE(Database::Get().Run(QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = DATEADD(-1 HOUR TO "
                                                       "DTENVIORPS) WHERE DTENVIORPS IS NOT NULL")));
        if (!db.isOpen()) {
            ASSERT_TRUE(db.open());
        }
        GatewaySimulator simulator(kConnection, {}, QStringLiteral("faults-gw"));
        const RecoveryOutcome run = Transmission(db, simulator, {}).RecoverInterrupted();
        EXPECT_FALSE(run.unreachable);
        EXPECT_GE(run.settled, 1);
    }
    QString Status(const char *entry) const { return Database::Get().Column(QString::fromLatin1(entry), "IDTRANSMISRPS"); }
    QSqlDatabase db;
};

TEST_F(ConnectionLost, BeforeTheStatusIsWrittenBackTheReplyDoesNotClaimItWas)
{
    LosesTheConnection gateway(LosesTheConnection::Then::NotSent);
    const OperationResult r = Run(gateway, {Key("0000000107")});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.contains(QStringLiteral("voltaram à situação anterior"))) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("continuam em transmissão"))) << r.message.toStdString();
    EXPECT_EQ(Status("0000000107"), QStringLiteral("2"));

    Settle();
    EXPECT_EQ(Status("0000000107"), QStringLiteral("1")) << "the municipality never got it";
}

TEST_F(ConnectionLost, BeforeTheAnswerIsRecordedTheLookUpRecordsTheIssuedNfse)
{
    LosesTheConnection gateway(LosesTheConnection::Then::Answer);
    const OperationResult r = Run(gateway, {Key("0000000109")});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.contains(QStringLiteral("voltaram à situação anterior"))) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("conciliado"))) << r.message.toStdString();
    EXPECT_EQ(Status("0000000109"), QStringLiteral("2"));

    Settle();
    EXPECT_EQ(Status("0000000109"), QStringLiteral("4"));
    EXPECT_EQ(Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE G JOIN NOTAFISCAL N ON "
                                                   "N.NRNOTAFISCSE = G.NRNFSE WHERE G.NRRPS = '109' "
                                                   "AND N.NRLANCTONF = '0000000109'")), 1);
}

} // namespace
