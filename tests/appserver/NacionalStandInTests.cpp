// The operations of a registration served by the national standard against the real
// stand-in nfse-nacional over mutual TLS: a batch with an acceptance and a rejection
// (its errors as the errors window shows them), the DANFSe kept and attached to the
// e-mail, cancellation accepted and then refused, an answer slower than the time-out
// (the RPS stays "2" and the next transmission settles it by HEAD /dps/{id}, never a
// second NFS-e), a cancellation whose answer is lost (looked up by its event, recorded
// as cancelled), and the wrong or expired certificates.
#include "tests/appserver/GatewayOpsFixture.h"
#include "tests/support/NacionalProcess.h"
#include "tests/support/MailFile.h"
#include "tests/tls/TlsCertificates.h"

#include "platform/appserver/common/ThreadConnection.h"
#include "platform/appserver/email/MailTransport.h"
#include "platform/appserver/gateway/GatewayFactory.h"
#include "platform/appserver/gateway/NacionalGateway.h"
#include "platform/appserver/operations/Cancellation.h"
#include "platform/appserver/operations/EmailDispatch.h"
#include "platform/appserver/operations/Transmission.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace OpsFixture;

namespace {

// Names the group in the secrets file and is the registration passed to the gateway calls, so both
// have to use this one text.
const QString kReg = QString::fromLatin1(MunicipalReg);

class NacionalStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(Seed(db)) << db.Error().toStdString();
        ASSERT_TRUE(db.Run(QStringLiteral(
            "INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, CDMUNICIPIO, IDOPSIMPNAC) "
            "VALUES ('01', '1234567', '2', '1058', 'PR', '0001', '1')")));
        // Ties RPS series A1 to DPS series 1 for this registration; the look-ups further down ask
        // for "A1".
        ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO SERIEDPS (CDINSCMUNI, CDSERIERPS, NRSERIEDPS) VALUES "
                                          "('1234567', 'A1', '1')")));
        // Both sets are needed: Settings hands out the CA of the first, and UseCertificate takes
        // the client files of the second.
        ASSERT_TRUE(Certificates().ok && ProviderCertificates().ok);
        // The provider's own certificate is the default. A test that wants another calls
        // UseCertificate again before its next Transmit.
        UseCertificate(ProviderCertificates().provider.p12);
    }

    // Runs before the members are destroyed, so the thread's connections are released while db
    // still exists. It also runs after a failed SetUp, when nacional is still null.
    void TearDown() override
    {
        ReleaseThreadConnections();
        if (nacional)
            nacional->Stop();
    }

    void UseCertificate(const QString &p12)
    {
        // The counter gives each call a new file, such as senhas-1.ini and then senhas-2.ini, so
        // an earlier file is never rewritten. Settings reads the secrets member when asked, so
        // only gateways made afterwards see the new path.
        secrets = dir.filePath(QStringLiteral("senhas-%1.ini").arg(++s_files));
        {
            // QSettings writes the file at the latest when it is destroyed. The inner scope forces
            // that before the permissions are set on the file.
            QSettings ini(secrets, QSettings::IniFormat);
            ini.setValue(kReg + QStringLiteral("/certificado"), p12);
            ini.setValue(kReg + QStringLiteral("/senhacertificado"), ProviderCertificatesSet::Passphrase());
        }
        // The file holds the passphrase in clear text, so only its owner may read or write it.
        QFile::setPermissions(secrets, QFile::ReadOwner | QFile::WriteOwner);
    }

    bool StartNacional(int delayMs = 0)
    {
        if (!nacional)
            nacional = std::make_unique<nfse_test::NacionalProcess>(nfse_test::NacionalTestOptions());
        nacional->Options().delayMs = delayMs;
        // Names the request the delay is meant for. With no delay the match is emptied, so a
        // restart doesn't inherit the one from the earlier start.
        nacional->Options().faultMatch = delayMs ? QStringLiteral("POST /SefinNacional/nfse") : QString();
        const bool started = nacional->Start();
        EXPECT_TRUE(started) << nacional->Output().toStdString();
        return started;
    }

    // The [gateway] keys a server of this registration reads.
    SettingValue Settings(int answerSeconds = 20)
    {
        // The lambda captures the fixture and rebuilds the map at each call, so it gives the
        // current URLs and secrets path, not those from when it was made. nacional must therefore
        // exist by then. A key missing from the map gets the caller's fallback.
        return [this, answerSeconds](const QString &key, const QVariant &fallback) -> QVariant {
            const QMap<QString, QVariant> keys = {
                {QStringLiteral("gateway/kind"), QStringLiteral("nacional")},
                {QStringLiteral("gateway/nacionalhomologationurl"), nacional->Url()},
                {QStringLiteral("gateway/nacionaladnhomologationurl"), nacional->AdnUrl()},
                {QStringLiteral("gateway/cafile"), Certificates().ca},
                {QStringLiteral("gateway/secretsfile"), secrets},
                {QStringLiteral("gateway/answerseconds"), answerSeconds},
                {QStringLiteral("gateway/connectseconds"), 10},
            };
            return keys.value(key, fallback);
        };
    }

    // Sends the entries as one batch of the fixture's branch through a gateway made for this call
    // alone. answerSeconds is the time-out a test shortens to lose an answer.
    OperationResult Transmit(const QStringList &entries, int answerSeconds = 20)
    {
        QList<InvoiceKey> keys;
        for (const QString &e : entries)
            keys << InvoiceKey{QString::fromLatin1(Branch), e};
        std::unique_ptr<MunicipalGateway> gateway =
            MakeMunicipalGateway(Settings(answerSeconds), db.Connection(), dir.path(), Tag());
        TransmissionSettings settings;
        settings.leaseSeconds = 0; // a batch left in doubt is settled by the next call at once
        return Transmission(db.Db(), *gateway, settings).Run(keys, QStringLiteral("OPER"));
    }

    // Gives every gateway and document source of this process a different tag: standin1, standin2
    // and so on.
    QString Tag() { return QStringLiteral("standin%1").arg(++s_gateways); }

    int Posts()
    {
        return Count(db, QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'POST /nfse'"));
    }

    GatewayTestDb db{QStringLiteral("nacstandin")};
    QTemporaryDir dir;
    QString secrets;
    // Null until the first StartNacional.
    std::unique_ptr<nfse_test::NacionalProcess> nacional;
    // Static because GoogleTest builds a new fixture object for each test; the numbers go on
    // rising across tests.
    static inline int s_gateways = 0, s_files = 0;
};

// Puts each error on its own line as entry, code and text, for example "0000000002 E0200 ...". It
// serves as failure output and also as the text the tests search for a code.
QString Errors(const OperationResult &r)
{
    QStringList lines;
    for (const ErrorRow &e : r.errors)
        lines << e.entry + u' ' + e.code + u' ' + e.text;
    return lines.join(u'\n');
}

// Follows one accepted invoice through sending, mailing and cancelling; the number read after the
// transmission is the one cancelled at the end.
TEST_F(NacionalStandInTest, TransmitRejectCancelAndMailTheDanfse)
{
    ASSERT_TRUE(StartNacional());
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1"));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1", QStringLiteral("C2"))); // CNPJ check digits wrong
    const OperationResult sent = Transmit({QStringLiteral("0000000001"), QStringLiteral("0000000002")});
    // A rejected RPS doesn't make the batch fail: ok stays true and the message counts both
    // results.
    EXPECT_TRUE(sent.ok) << sent.message.toStdString();
    EXPECT_EQ(sent.message, QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 1 rejeitada(s)."));
    // In IDTRANSMISRPS these tests expect "4" for an accepted RPS, "3" for a rejected one and "2"
    // for one whose answer is still in doubt.
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000002"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"));
    // The stand-in's NFS-e never looks real.
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDAMBIENTENFSE")), QStringLiteral("4"));
    const QString nfse = Column(db, QStringLiteral("0000000001"), QStringLiteral("NRNOTAFISCSE"));
    EXPECT_FALSE(nfse.isEmpty());
    // Has to be an ASSERT, since the next lines index the first error.
    ASSERT_EQ(sent.errors.size(), 1) << Errors(sent).toStdString();
    EXPECT_EQ(sent.errors[0].entry, QStringLiteral("0000000002"));
    EXPECT_EQ(sent.errors[0].code, QStringLiteral("E0200")) << Errors(sent).toStdString();
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = '0000000002'")), 1);
    // Of the two invoices only the accepted one has a DANFSe, hence a single row with a PDF.
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSENACIONAL WHERE DSPDF IS NOT NULL")), 1);

    // The e-mail attaches the service's DANFSe, as kept.
    MailSettings mail;
    mail.fromAddress = QStringLiteral("nfse@example.com.br");
    mail.outbox = dir.filePath(QStringLiteral("outbox"));
    OutboxTransport outbox(mail.outbox);
    {
        EmailDispatch dispatch(db.Db(), outbox, mail, MakeDocumentSource(Settings(), db.Connection(), dir.path(), Tag()));
        // An empty string means the message was sent.
        EXPECT_EQ(dispatch.SendOne({QString::fromLatin1(Branch), QStringLiteral("0000000001")}, QStringLiteral("OPER")),
                  QString());
        QString name;
        QSqlQuery kept(db.Db());
        ASSERT_TRUE(kept.exec(QStringLiteral("SELECT DSPDF FROM NFSENACIONAL")) && kept.next());
        // Pdf must return the very bytes kept in the table; the file name it fills in isn't
        // checked.
        EXPECT_EQ(dispatch.Pdf({QString::fromLatin1(Branch), QStringLiteral("0000000001")}, name),
                  kept.value(0).toByteArray());
    }
    const QStringList files = QDir(mail.outbox).entryList({QStringLiteral("*.eml")});
    ASSERT_EQ(files.size(), 1);
    QFile eml(QDir(mail.outbox).filePath(files[0]));
    ASSERT_TRUE(eml.open(QIODevice::ReadOnly));
    // The attachment is the stand-in's DANFSe, which says it has no fiscal value.
    const QByteArray attached = MailPart(eml.readAll(), "Content-Type: application/pdf");
    ASSERT_FALSE(attached.isEmpty());
    QSqlQuery pdf(db.Db());
    ASSERT_TRUE(pdf.exec(QStringLiteral("SELECT DSPDF FROM NFSENACIONAL")) && pdf.next());
    // Compares the attachment taken from the message with the stored bytes, so a change made while
    // encoding the mail would show up here.
    EXPECT_EQ(attached, pdf.value(0).toByteArray());

    // Cancelled once; the service refuses a second event for the same NFS-e.
    {
        std::unique_ptr<MunicipalGateway> gateway = MakeMunicipalGateway(Settings(), db.Connection(), dir.path(), Tag());
        const OperationResult cancelled = Cancellation(db.Db(), *gateway)
                                              .Run(QString::fromLatin1(Branch), QStringLiteral("0000000001"), nfse,
                                                   QStringLiteral("02 - Serviço não Prestado"), QStringLiteral("OPER"));
        EXPECT_TRUE(cancelled.ok) << cancelled.message.toStdString();
        EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUSNFSE")), QStringLiteral("C"));
        // Goes straight to the gateway, past Cancellation, so the refusal comes from the service.
        // The reason differs from the first one (01 after 02), which shows that a new reason
        // doesn't open the way for a second event.
        const CancelOutcome again = gateway->CancelNfse(kReg, nfse, QStringLiteral("01"));
        EXPECT_FALSE(again.cancelled);
        ASSERT_FALSE(again.messages.isEmpty());
        EXPECT_EQ(again.messages[0].code, QStringLiteral("E0840")) << again.messages[0].text.toStdString();
    }
}

// A named client without CNPJ/CPF (a foreign company) is refused here, never sent: the
// NFS-e would have no client at all.
TEST_F(NacionalStandInTest, ANamedClientWithoutTaxIdIsRejectedLocallyNeverSent)
{
    ASSERT_TRUE(StartNacional());
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000004"), "1"));
    // Keeps the name but removes the tax number, the combination that has to be stopped before
    // sending.
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET NRINSJURNF = NULL, IDTPIJURNF = 'J', "
                                      "NMRAZSOCCLIE = 'Müller Maschinenbau GmbH (exterior)' "
                                      "WHERE NRLANCTONF = '0000000004'")));
    const OperationResult sent = Transmit({QStringLiteral("0000000004")});
    EXPECT_EQ(Column(db, QStringLiteral("0000000004"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"));
    ASSERT_EQ(sent.errors.size(), 1) << sent.message.toStdString();
    EXPECT_EQ(sent.errors[0].code, QStringLiteral("DPS001"));
    EXPECT_TRUE(sent.errors[0].text.contains(QStringLiteral("CNPJ/CPF do tomador"))) << sent.errors[0].text.toStdString();
    // A local rejection is stored in ERROSNF just like one from the service.
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM ERROSNF WHERE NRLANCTONF = '0000000004'")), 1);
    EXPECT_EQ(Posts(), 0);
    // Stronger than the count of sends: no operation at all was logged, not even a look-up.
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE")), 0);
}

TEST_F(NacionalStandInTest, AnAnswerPastTheTimeOutIsSettledByTheLookUpNeverSentTwice)
{
    // The answer comes after 5000 ms while the gateway waits 2 s, so the time-out passes about 3 s
    // before the service replies.
    ASSERT_TRUE(StartNacional(5000));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000003"), "1"));
    const OperationResult lost = Transmit({QStringLiteral("0000000003")}, 2);
    EXPECT_FALSE(lost.ok) << lost.message.toStdString();
    // "2" keeps the doubt on record. Marking it rejected would be wrong, as the service may have
    // issued the NFS-e.
    EXPECT_EQ(Column(db, QStringLiteral("0000000003"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("2"));
    EXPECT_EQ(Posts(), 1);

    // The service did issue it; the next transmission looks it up first and never sends it.
    nacional->Stop();
    ASSERT_TRUE(StartNacional());
    const OperationResult settled = Transmit({QStringLiteral("0000000003")});
    EXPECT_EQ(Column(db, QStringLiteral("0000000003"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"))
        << settled.message.toStdString() << '\n' << Errors(settled).toStdString();
    EXPECT_FALSE(Column(db, QStringLiteral("0000000003"), QStringLiteral("NRNOTAFISCSE")).isEmpty());
    // Still the one send of the first call: the RPS reached "4" through the look-up alone.
    EXPECT_EQ(Posts(), 1);
    EXPECT_GE(Count(db, QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'HEAD /dps'")), 1);
    // The settled RPS still brings an SRV006 entry in the errors, although it ended as accepted.
    EXPECT_TRUE(Errors(settled).contains(QStringLiteral("SRV006"))) << Errors(settled).toStdString();
}

TEST_F(NacionalStandInTest, AnotherCompanysCertificateIsRefusedAndAnExpiredOneNeverLeaves)
{
    ASSERT_TRUE(StartNacional());
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000004"), "1"));
    UseCertificate(ProviderCertificates().otherCnpj.p12);
    const OperationResult other = Transmit({QStringLiteral("0000000004")});
    EXPECT_EQ(Column(db, QStringLiteral("0000000004"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"))
        << other.message.toStdString();
    EXPECT_TRUE(Errors(other).contains(QStringLiteral("E0713"))) << Errors(other).toStdString();

    UseCertificate(ProviderCertificates().expired.p12);
    // Taken after the first transmission, which may have logged a send of its own, so the later
    // check compares with this count and not with zero.
    const int before = Posts();
    const OperationResult expired = Transmit({QStringLiteral("0000000004")});
    // Unlike a rejection of one RPS, an expired certificate fails the whole operation, with the
    // reason in its message.
    EXPECT_FALSE(expired.ok);
    EXPECT_TRUE(expired.message.contains(QStringLiteral("venceu em"))) << expired.message.toStdString();
    // The "3" is left from the refusal before; the expired certificate changed nothing.
    EXPECT_EQ(Column(db, QStringLiteral("0000000004"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"));
    EXPECT_EQ(Posts(), before);
}

TEST_F(NacionalStandInTest, ACancellationWhoseAnswerIsLostIsLookedUpAndRecordedAsCancelled)
{
    ASSERT_TRUE(StartNacional());
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000005"), "1"));
    const OperationResult sent = Transmit({QStringLiteral("0000000005")});
    ASSERT_EQ(Column(db, QStringLiteral("0000000005"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"))
        << sent.message.toStdString() << '\n' << Errors(sent).toStdString();
    const QString nfse = Column(db, QStringLiteral("0000000005"), QStringLiteral("NRNOTAFISCSE"));
    // No event yet: the look-up finds the NFS-e valid (a 404 of the events, not a doubt).
    const std::optional<RpsOutcome> valid =
        MakeMunicipalGateway(Settings(), db.Connection(), dir.path(), Tag())->LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("5"));
    // Asked by series A1 and number 5, the RPS of entry 0000000005. This look-up also logs a read
    // of the events, which counts in the check near the end.
    ASSERT_TRUE(valid.has_value());
    EXPECT_EQ(valid->nfseNumber, nfse);
    EXPECT_FALSE(valid->cancelled);

    // The service registers the event and the connection closes before its answer.
    nacional->Stop();
    // Set directly and not through StartNacional, which would overwrite faultMatch.
    nacional->Options().dropAfterRead = true;
    // The ending slash points to the paths below /nfse/, where events are posted. The look-ups are
    // GET requests and still get their answers.
    nacional->Options().faultMatch = QStringLiteral("POST /SefinNacional/nfse/");
    ASSERT_TRUE(nacional->Start()) << nacional->Output().toStdString();
    std::unique_ptr<MunicipalGateway> gateway = MakeMunicipalGateway(Settings(), db.Connection(), dir.path(), Tag());
    const OperationResult cancelled = Cancellation(db.Db(), *gateway)
                                          .Run(QString::fromLatin1(Branch), QStringLiteral("0000000005"), nfse,
                                               QStringLiteral("02 - Serviço não Prestado"), QStringLiteral("OPER"));
    // Succeeds although the answer to the event was lost, because the gateway found the event
    // afterwards.
    EXPECT_TRUE(cancelled.ok) << cancelled.message.toStdString();
    EXPECT_EQ(cancelled.message, QStringLiteral("NFS-e %1 cancelada com sucesso.").arg(nfse));
    EXPECT_EQ(Column(db, QStringLiteral("0000000005"), QStringLiteral("IDSTATUSNFSE")), QStringLiteral("C"));
    // Only the code is stored: '02' out of "02 - Serviço não Prestado".
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL WHERE NRLANCTONF = '0000000005' AND "
                                       "CDMOTIVO = '02'")), 1);
    // The event was posted once; the lost answer led to a look-up, not to a second post.
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'POST /nfse/eventos'")), 1);
    // At least two reads: one by the look-up before the cancellation and one to settle the lost
    // answer.
    EXPECT_GE(Count(db, QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'GET /nfse/eventos'")), 2);
    // The service knows it cancelled, with the reason taken.
    const std::optional<RpsOutcome> there = gateway->LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("5"));
    ASSERT_TRUE(there.has_value());
    EXPECT_TRUE(there->cancelled);
    EXPECT_EQ(there->cancelReason, QStringLiteral("02"));
}

} // namespace
