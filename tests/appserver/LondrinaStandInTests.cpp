// The real web-service client against the real nfse-municipio over HTTPS on
// loopback: issue, re-send, rejection, look-ups by RPS and by NFS-e, cancellation, a
// wrong password, a wrong server certificate, an answer slower than the time-out;
// the password in no stored envelope and no output.
#include "tests/appserver/LondrinaTestSupport.h"

#include "platform/appserver/gateway/LondrinaGateway.h"
#include "tests/support/MunicipioProcess.h"
#include "tests/tls/TlsCertificates.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace londrina_test;

namespace {

class LondrinaStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(FillReference(db)) << db.Error().toStdString();
        ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();
        secrets = dir.filePath(QStringLiteral("senhas.ini"));
        ASSERT_TRUE(nfse_test::MunicipioProcess::WriteLogins(secrets, {{kReg, kCnpj, QString(), kPassword}}));
    }

    void TearDown() override { ReleaseThreadConnections(); }

    // The stand-in on this test's database; false when it did not start.
    bool StartMunicipio(int delayMs = 0)
    {
        nfse_test::MunicipioOptions options;
        options.database = db.Path();
        options.logins = {{kReg, kCnpj, QString(), kPassword}};
        options.certificate = Certificates().server;
        options.privateKey = Certificates().key;
        options.delayMs = delayMs;
        municipio = std::make_unique<nfse_test::MunicipioProcess>(options);
        const bool started = municipio->Start();
        EXPECT_TRUE(started) << municipio->Output().toStdString();
        return started;
    }

    LondrinaGateway Gateway(const QString &ca = Certificates().ca, int answerSeconds = 20)
    {
        LondrinaSettings s;
        s.homologationUrl = municipio->Url();
        s.caFile = ca;
        s.connectSeconds = 10;
        s.answerSeconds = answerSeconds;
        return LondrinaGateway(db.Connection(), s, LondrinaCredentials::Load(secrets),
                               QStringLiteral("standin%1").arg(++s_gateways));
    }

    int IssuedCount()
    {
        QSqlQuery q(db.Db());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM GWNFSE"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    GatewayTestDb db{QStringLiteral("wsstandin")};
    QTemporaryDir dir;
    QString secrets;
    std::unique_ptr<nfse_test::MunicipioProcess> municipio;
    static inline int s_gateways = 0;
};

TEST_F(LondrinaStandInTest, IssueLookUpAndCancelThroughTheProtocol)
{
    ASSERT_TRUE(StartMunicipio());
    LondrinaGateway gateway = Gateway();

    const RpsOutcome issued = gateway.IssueRps(SoundRps(QStringLiteral("10")));
    ASSERT_TRUE(issued.accepted) << (issued.messages.isEmpty() ? "" : issued.messages[0].text.toStdString());
    EXPECT_TRUE(issued.nfseNumber.startsWith(QString::number(QDate::currentDate().year())));
    EXPECT_EQ(issued.verificationCode.size(), 8);
    EXPECT_EQ(issued.environment, QStringLiteral("4")); // a stand-in: never a real NFS-e
    EXPECT_TRUE(issued.printLink.startsWith(QStringLiteral("https://127.0.0.1:"))) << issued.printLink.toStdString();
    EXPECT_TRUE(issued.messages.isEmpty());

    // Sent again, the RPS gets the NFS-e it has, with a warning.
    const RpsOutcome again = gateway.IssueRps(SoundRps(QStringLiteral("10")));
    EXPECT_TRUE(again.accepted);
    EXPECT_EQ(again.nfseNumber, issued.nfseNumber);
    ASSERT_EQ(again.messages.size(), 1);
    EXPECT_TRUE(again.messages[0].warning);
    EXPECT_EQ(IssuedCount(), 1);

    const std::optional<RpsOutcome> byRps = gateway.LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("10"));
    ASSERT_TRUE(byRps);
    EXPECT_EQ(byRps->nfseNumber, issued.nfseNumber);
    EXPECT_EQ(byRps->verificationCode, issued.verificationCode);
    EXPECT_EQ(byRps->environment, QStringLiteral("4"));
    EXPECT_FALSE(byRps->cancelled);
    EXPECT_TRUE(byRps->nfseIssued.isValid());
    EXPECT_EQ(byRps->competence.day(), 1);
    EXPECT_FALSE(gateway.LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("11")));

    const std::optional<RpsOutcome> byNumber = gateway.LookUpNfse(kReg, issued.nfseNumber);
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(byNumber->verificationCode, issued.verificationCode);
    EXPECT_FALSE(gateway.LookUpNfse(kReg, QStringLiteral("999")));

    const CancelOutcome cancelled = gateway.CancelNfse(kReg, issued.nfseNumber, QStringLiteral("02"));
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.when.isValid());
    const std::optional<RpsOutcome> after = gateway.LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("10"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->cancelled);
    EXPECT_EQ(after->cancelReason, QStringLiteral("02"));
    const CancelOutcome twice = gateway.CancelNfse(kReg, issued.nfseNumber, QStringLiteral("02"));
    EXPECT_FALSE(twice.cancelled);
    ASSERT_EQ(twice.messages.size(), 1);
    EXPECT_EQ(twice.messages[0].code, QStringLiteral("E051"));

    // Every call is on record, answered, and the password is in none of it.
    const QList<EnvelopeRow> rows = Envelopes(db);
    EXPECT_EQ(rows.size(), 9);
    for (const EnvelopeRow &row : rows) {
        EXPECT_TRUE(row.answered);
        EXPECT_EQ(row.status.toInt(), 200) << row.operation.toStdString();
        EXPECT_TRUE(row.request.contains(QStringLiteral("<senha xsi:type=\"xsd:string\">********</senha>")));
        for (const QString &text : {row.request, row.reply, row.failure}) {
            EXPECT_FALSE(text.contains(kPassword));
            EXPECT_FALSE(text.contains(QStringLiteral("Pw&amp;&lt;9")));
        }
    }
    EXPECT_EQ(rows[0].operation, QStringLiteral("GerarNota"));
    EXPECT_EQ(rows[0].number, QStringLiteral("10"));
    EXPECT_EQ(rows.last().operation, QStringLiteral("CancelarNota"));
    EXPECT_EQ(rows.last().nfse, issued.nfseNumber);
    EXPECT_FALSE(municipio->Output().contains(kPassword));
}

TEST_F(LondrinaStandInTest, RejectionsAndAWrongPassword)
{
    ASSERT_TRUE(StartMunicipio());
    LondrinaGateway gateway = Gateway();
    RpsRequest bad = SoundRps(QStringLiteral("20"));
    bad.clientTaxId = QStringLiteral("52998224726"); // check digits wrong
    const RpsOutcome rejected = gateway.IssueRps(bad);
    EXPECT_FALSE(rejected.accepted);
    ASSERT_EQ(rejected.messages.size(), 1);
    EXPECT_EQ(rejected.messages[0].code, QStringLiteral("E022"));
    EXPECT_FALSE(rejected.messages[0].warning);
    EXPECT_TRUE(rejected.messages[0].text.contains(QStringLiteral("dígitos verificadores")));

    ASSERT_TRUE(nfse_test::MunicipioProcess::WriteLogins(secrets, {{kReg, kCnpj, QString(), QStringLiteral("errada")}}));
    LondrinaGateway wrong = Gateway();
    const RpsOutcome denied = wrong.IssueRps(SoundRps(QStringLiteral("21")));
    EXPECT_FALSE(denied.accepted);
    ASSERT_EQ(denied.messages.size(), 1);
    EXPECT_EQ(denied.messages[0].code, QStringLiteral("E005"));
    // A look-up refused for its login answers nothing about the RPS: still a doubt.
    EXPECT_THROW(wrong.LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("21")), EGatewayUnavailable);
    EXPECT_FALSE(wrong.CancelNfse(kReg, QStringLiteral("1"), QStringLiteral("01")).cancelled);
    EXPECT_EQ(IssuedCount(), 0);
}

TEST_F(LondrinaStandInTest, AServerCertificateOfAnotherAuthorityIsNeverSentAnything)
{
    ASSERT_TRUE(StartMunicipio());
    LondrinaGateway gateway = Gateway(Certificates().otherCa);
    EXPECT_THROW(gateway.IssueRps(SoundRps(QStringLiteral("30"))), EGatewayNotSent);
    EXPECT_EQ(IssuedCount(), 0);
    const QList<EnvelopeRow> rows = Envelopes(db);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].reply.isEmpty());
    EXPECT_FALSE(rows[0].failure.isEmpty());
}

TEST_F(LondrinaStandInTest, AnAnswerTooLateIsADoubtTheLookUpSettles)
{
    ASSERT_TRUE(StartMunicipio(2500));
    LondrinaGateway impatient = Gateway(Certificates().ca, 1);
    EXPECT_THROW(
        {
            try {
                impatient.IssueRps(SoundRps(QStringLiteral("40")));
            } catch (const EGatewayNotSent &) {
                ADD_FAILURE() << "a request that reached the service reported as not sent";
                throw;
            }
        },
        EGatewayUnavailable);
    // The municipality issued it: the look-up finds that one NFS-e.
    LondrinaGateway patient = Gateway(Certificates().ca, 20);
    const std::optional<RpsOutcome> found = patient.LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("40"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->accepted);
    EXPECT_EQ(IssuedCount(), 1);
    const QList<EnvelopeRow> rows = Envelopes(db);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].reply.isEmpty()); // asked, never answered in time
    EXPECT_TRUE(rows[0].failure.contains(QStringLiteral("depois do envio"))) << rows[0].failure.toStdString();
}

} // namespace
