// Cancellation of an NFS-e against a real database and the simulator: each reason
// code, refused reasons and invoices, and a cancellation the municipality already had.
#include "tests/appserver/GatewayOpsFixture.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/common/ThreadConnection.h"
#include "platform/appserver/operations/Cancellation.h"
#include "platform/appserver/operations/Transmission.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace OpsFixture;

class CancelamentoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(Seed(db)) << db.Error().toStdString();
    }
    // An invoice accepted by the simulator; its NFS-e number.
    QString Accepted(const QString &entry)
    {
        EXPECT_TRUE(AddInvoice(db, entry, "1"));
        GatewaySimulator gateway(db.Connection(), {});
        Transmission(db.Db(), gateway, {}).Run({{QString::fromLatin1(Branch), entry}}, QStringLiteral("OPER"));
        return Column(db, entry, QStringLiteral("NRNOTAFISCSE"));
    }
    OperationResult Cancel(const QString &entry, const QString &nfse, const QString &reason)
    {
        GatewaySimulator gateway(db.Connection(), {});
        return Cancellation(db.Db(), gateway).Run(QString::fromLatin1(Branch), entry, nfse, reason,
                                                  QStringLiteral("MARIA@caixa1"));
    }
    GatewayTestDb db;
};

TEST(CancellationReasonTest, ReadsTheCodeFromTheChosenText)
{
    struct Case { const char *text; const char *code; };
    const Case cases[] = {
        {"01 - Erro na Emissão", "01"}, {"02 - Serviço não Prestado", "02"}, {"04 - Duplicidade da Nota", "04"},
        {"04", "04"}, {" 02-x", "02"}, {"03 - Outro", ""}, {"1 - Erro", ""}, {"010 - Erro", ""}, {"", ""},
        {"Erro na Emissão", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Cancellation::ReasonCode(QString::fromUtf8(c.text)), QString::fromLatin1(c.code)) << c.text;
}

TEST_F(CancelamentoTest, CancelsWithEachReasonAndBarsASecondOne)
{
    const char *const reasons[] = {"01 - Erro na Emissão", "02 - Serviço não Prestado", "04 - Duplicidade da Nota"};
    int n = 0;
    for (const char *reason : reasons) {
        const QString entry = QStringLiteral("000000010%1").arg(++n);
        const QString nfse = Accepted(entry);
        ASSERT_FALSE(nfse.isEmpty());
        const OperationResult r = Cancel(entry, nfse, QString::fromUtf8(reason));
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.message, QStringLiteral("NFS-e %1 cancelada com sucesso.").arg(nfse));
        EXPECT_TRUE(r.errors.isEmpty());
        EXPECT_EQ(Column(db, entry, QStringLiteral("IDSTATUS")), QStringLiteral("E"));
        EXPECT_EQ(Column(db, entry, QStringLiteral("IDSTATUSNFSE")), QStringLiteral("C"));
        EXPECT_EQ(Column(db, entry, QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"));
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL WHERE NRLANCTONF = '%1' AND CDMOTIVO = '%2' "
                                           "AND DSMOTIVO = '%3' AND CDOPERADOR = 'MARIA@caixa1'")
                                .arg(entry, QString::fromUtf8(reason).left(2), QString::fromUtf8(reason))), 1);
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRNFSE = '%1' AND IDSITUACAO = 'C'").arg(nfse)), 1);

        const OperationResult twice = Cancel(entry, nfse, QString::fromUtf8(reason));
        EXPECT_FALSE(twice.ok);
        EXPECT_FALSE(twice.message.isEmpty());
    }
}

TEST_F(CancelamentoTest, RefusesBadReasonsAndInvoicesThatCannotBeCancelled)
{
    const QString nfse = Accepted(QStringLiteral("0000000001"));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1"));
    const QString barred = Accepted(QStringLiteral("0000000003"));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDSTATUS = 'A' WHERE NRLANCTONF = '0000000003'")));

    struct Case { const char *entry; QString nfse; const char *reason; const char *says; };
    const Case cases[] = {
        {"0000000001", nfse, "03 - Outro motivo", "Código de cancelamento inválido"},
        {"0000000001", nfse, "", "Código de cancelamento inválido"},
        {"0000000001", QStringLiteral("999"), "01 - Erro na Emissão", "não confere"},
        {"0000000002", QString(), "01 - Erro na Emissão", "Somente uma NFS-e aceita"},
        {"0000000003", barred, "01 - Erro na Emissão", "não permite cancelamento"},
        {"0000000099", QStringLiteral("1"), "01 - Erro na Emissão", "não encontrada"},
    };
    for (const Case &c : cases) {
        const OperationResult r = Cancel(QString::fromLatin1(c.entry), c.nfse, QString::fromUtf8(c.reason));
        EXPECT_FALSE(r.ok) << c.entry << " " << c.reason;
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.says))) << r.message.toStdString();
    }
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUS")), QStringLiteral("N"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL")), 0);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE IDSITUACAO = 'C'")), 0);
}

TEST_F(CancelamentoTest, UnreachableMunicipalityCancelsNothing)
{
    const QString nfse = Accepted(QStringLiteral("0000000001"));
    GatewaySimulatorSettings down;
    down.unavailable = true;
    GatewaySimulator gateway(db.Connection(), down);
    const OperationResult r = Cancellation(db.Db(), gateway).Run(QString::fromLatin1(Branch), QStringLiteral("0000000001"),
                                                                 nfse, QStringLiteral("01 - Erro na Emissão"), QString());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("não foi cancelada")));
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUS")), QStringLiteral("N"));
}

TEST_F(CancelamentoTest, SettlesACancellationTheMunicipalityAlreadyHad)
{
    const QString nfse = Accepted(QStringLiteral("0000000001"));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE GWNFSE SET IDSITUACAO = 'C', CDMOTIVOCANC = '01'")));
    const OperationResult r = Cancel(QStringLiteral("0000000001"), nfse, QStringLiteral("02 - Serviço não Prestado"));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("já estava cancelada")));
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUS")), QStringLiteral("E"));
    // Recorded with the municipality's reason, not the one of this request.
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL WHERE CDMOTIVO = '01' "
                                       "AND DSMOTIVO = '01 - Erro na Emissão'")), 1);
}

TEST_F(CancelamentoTest, TwoUsersCancellingAtOnceKeepTheFirstRecord)
{
    const QString nfse = Accepted(QStringLiteral("0000000001"));
    const char *const reasons[] = {"01 - Erro na Emissão", "04 - Duplicidade da Nota"};
    std::vector<OperationResult> results(2);
    std::vector<std::thread> users;
    for (int u = 0; u < 2; ++u)
        users.emplace_back([&, u] {
            ThreadConnection own(db.Connection(), QStringLiteral("user"));
            GatewaySimulator gateway(db.Connection(), {});
            results[u] = Cancellation(own.Get(), gateway).Run(QString::fromLatin1(Branch), QStringLiteral("0000000001"),
                                                               nfse, QString::fromUtf8(reasons[u]),
                                                               QStringLiteral("USER%1").arg(u));
        });
    for (std::thread &t : users)
        t.join();
    EXPECT_TRUE(results[0].ok || results[1].ok) << results[0].message.toStdString() << " / "
                                                << results[1].message.toStdString();
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUS")), QStringLiteral("E"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL")), 1);
    // The record names the user whose cancellation the municipality took.
    QSqlQuery who(db.Db());
    ASSERT_TRUE(who.exec(QStringLiteral("SELECT C.CDOPERADOR, G.CDMOTIVOCANC FROM NFSECANCEL C JOIN GWNFSE G "
                                        "ON G.NRNFSE = C.NRNOTAFISCSE")) && who.next());
    EXPECT_EQ(who.value(0).toString() == u"USER0" ? QStringLiteral("01") : QStringLiteral("04"),
              who.value(1).toString().trimmed());
}

} // namespace

namespace {

// The simulator, whose cancellation fails in the way the case says.
class CancelFails : public MunicipalGateway {
public:
    enum class Kind { NotSent, AnswerLost, RequestLost };
    CancelFails(const QString &connection, Kind kind, bool lookUpDown)
        : m_kind(kind), m_lookUpDown(lookUpDown), m_simulator(connection, {})
    {
    }
    RpsOutcome IssueRps(const RpsRequest &rps) override { return m_simulator.IssueRps(rps); }
    CancelOutcome CancelNfse(const QString &reg, const QString &nfse, const QString &code) override
    {
        if (m_kind == Kind::NotSent)
            throw EGatewayNotSent("Conexão recusada pelo serviço de NFS-e do município.");
        if (m_kind == Kind::AnswerLost)
            m_simulator.CancelNfse(reg, nfse, code);
        throw EGatewayUnavailable("Tempo esgotado aguardando o serviço de NFS-e do município.");
    }
    std::optional<RpsOutcome> LookUpRps(const QString &reg, const QString &series, const QString &number) override
    {
        ++lookUps;
        if (m_lookUpDown)
            throw EGatewayUnavailable("Tempo esgotado aguardando o serviço de NFS-e do município.");
        return m_simulator.LookUpRps(reg, series, number);
    }
    int lookUps = 0;

private:
    Kind m_kind;
    bool m_lookUpDown;
    GatewaySimulator m_simulator;
};

class CancelamentoFailureTest : public CancelamentoTest {};

TEST_F(CancelamentoFailureTest, ALostAnswerIsLookedUpAndOnlyANotSentOneIsCertain)
{
    struct Case {
        const char *name;
        CancelFails::Kind kind;
        bool lookUpDown;
        bool ok;
        bool cancelledThere;
        const char *says;
    };
    const Case cases[] = {
        {"not sent", CancelFails::Kind::NotSent, false, false, false, "A NFS-e não foi cancelada."},
        {"answer lost", CancelFails::Kind::AnswerLost, false, true, true, "cancelada com sucesso"},
        {"request lost", CancelFails::Kind::RequestLost, false, false, false, "válida: ela não foi cancelada."},
        {"answer lost, look-up down", CancelFails::Kind::AnswerLost, true, false, true, "não se sabe se a NFS-e"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString entry = QStringLiteral("000000020%1").arg(++n);
        const QString nfse = Accepted(entry);
        ASSERT_FALSE(nfse.isEmpty()) << c.name;
        CancelFails gateway(db.Connection(), c.kind, c.lookUpDown);
        const OperationResult r = Cancellation(db.Db(), gateway)
                                      .Run(QString::fromLatin1(Branch), entry, nfse,
                                           QStringLiteral("02 - Serviço não Prestado"), QStringLiteral("MARIA"));
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.says))) << c.name << ": " << r.message.toStdString();
        EXPECT_EQ(gateway.lookUps, c.kind == CancelFails::Kind::NotSent ? 0 : 1) << c.name;
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRNFSE = '%1' AND IDSITUACAO = 'C'")
                                .arg(nfse)), c.cancelledThere ? 1 : 0) << c.name;
        // Recorded only when known: then with the reason the municipality took.
        EXPECT_EQ(Column(db, entry, QStringLiteral("IDSTATUS")), c.ok ? QStringLiteral("E") : QStringLiteral("N"))
            << c.name;
        EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL WHERE NRLANCTONF = '%1' AND CDMOTIVO = '02'")
                                .arg(entry)), c.ok ? 1 : 0) << c.name;
    }
}

} // namespace
