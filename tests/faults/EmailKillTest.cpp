// The app server killed (SIGKILL) while the SMTP server holds a message it took but
// has not yet answered for, then started again on the same port. The attempt stays
// open in EMAILNFSE; within its lease "all pending" leaves the invoice alone, after it
// reports the earlier send as not confirmed and sends nothing; only the selected mode
// sends again. The SMTP server is the suites' local one (python3-aiosmtpd).
#include "tests/faults/FaultEnvironment.h"
#include "tests/appserver/GatewaySmtpServer.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using faults::Database;

constexpr char kEntry[] = "0000000901";


VariantArray SelectedArgs()
{
    return {Variant("N"), Variant("0001"), Variant(kEntry), Variant("")};
}

VariantArray PendingArgs()
{
    DataPacketWriter w({{QStringLiteral("CDFILIAL"), ftString, 4}, {QStringLiteral("NRLANCTONF"), ftString, 10},
                        {QStringLiteral("IDTRANSMISRPS"), ftString, 1}, {QStringLiteral("IDEMAILNFE"), ftString, 1}});
    w.AddRow({Variant("0001"), Variant(kEntry), Variant("4"), Variant("P")}); // as a list loaded before the fault
    return {Variant("S"), Variant(""), Variant(""), w.ToVariant()};
}

// The report of SendEmailNFSe; a test failure when the call itself fails.
QString Mail(quint16 port, const VariantArray &args)
{
    return faults::Payload(port, AppServer::Method::SendEmailNFSe, args).toString();
}

// Attempts of the invoice in one situation of the delivery log.
int Attempts(const char *situation)
{
    return Database::Get().Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE CDFILIAL = '0001' AND "
                                                "NRLANCTONF = ? AND IDSITUACAO = ?"),
                                 {QString::fromLatin1(kEntry), QString::fromLatin1(situation)});
}

TEST(EmailKilled, WhileTheSmtpServerHoldsTheReplyTheMessageIsNeverSentTwiceSilently)
{
    const Database &db = Database::Get();
    ASSERT_TRUE(db.Ready()) << db.Problem().toStdString();
    // An accepted NFS-e of its own, e-mail pending.
    ASSERT_TRUE(db.Run(QStringLiteral(
        "INSERT INTO NOTAFISCAL (CDFILIAL, NRLANCTONF, CDEMPRESA, CDFILIEMIT, CDINSCESTA, CDINSCMUNI, CDSERIE, "
        "NRNOTAFISC, DTEMISSAO, DTENTRSAID, VRNOTAFISC, CDTIPOOPER, IDENTRSAIDOP, IDSTATUS, CDCLIENTE, IDTPIJURNF, "
        "NRINSJURNF, NMRAZSOCCLIE, CDSERIERPSNOTA, CDSERIERPSSERIE, NRRPS, IDTRANSMISRPS, NRNOTAFISCSE, CDVERIFNFSE, "
        "DTEMISSAONFSE, IDSTATUSNFSE, IDAMBIENTENFSE, IDEMAILNFE) "
        "VALUES ('0001', ?, '01', '0001', '9012345678', '1234567', 'K', '901', CURRENT_TIMESTAMP, CURRENT_DATE, "
        "100, '01', 'S', 'N', 'C1', 'F', '52998224725', 'João da Silva', 'A1', 'A1', '901', '4', "
        "'209900000000901', 'KILL0901', CURRENT_TIMESTAMP, 'N', '3', 'P')"),
                       {QString::fromLatin1(kEntry)}));

    LocalSmtp smtp(false);
    ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
    smtp.Behave("delay 15");
    const QMap<QString, QString> settings{{QStringLiteral("email/from"), QStringLiteral("nfse@alfa.com.br")},
                                          {QStringLiteral("smtp/host"), QStringLiteral("127.0.0.1")},
                                          {QStringLiteral("smtp/port"), QString::number(smtp.port)},
                                          {QStringLiteral("smtp/starttls"), QStringLiteral("false")},
                                          {QStringLiteral("smtp/timeoutseconds"), QStringLiteral("20")}};
    auto server = faults::NewServer(settings);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();

    QString lost;
    std::unique_ptr<QThread> call(QThread::create([&] {
        RpcClient client;
        try {
            client.Connect(QStringLiteral("127.0.0.1"), port, faults::ClientOptions());
            client.Call(QString::fromLatin1(AppServer::ServerName),
                        QString::fromLatin1(AppServer::Method::SendEmailNFSe), SelectedArgs());
        } catch (const ENetError &error) {
            lost = error.message();
        }
    }));
    call->start();
    ASSERT_TRUE(faults::WaitFor([&] { return smtp.Received() == 1; })) << "the message never reached the SMTP server";
    server->Process().kill();
    ASSERT_TRUE(server->Process().waitForFinished(10000));
    call->wait();
    EXPECT_FALSE(lost.isEmpty()) << "the call should have lost its server";
    EXPECT_EQ(Attempts("A"), 1);
    EXPECT_EQ(db.Column(QString::fromLatin1(kEntry), "IDEMAILNFE"), QStringLiteral("P"));

    smtp.Behave({});
    auto again = faults::NewServer(settings, port);
    ASSERT_TRUE(again->Start()) << again->Output().toStdString();
    // Within the lease the open attempt may still be running somewhere: left alone.
    EXPECT_EQ(Mail(port, PendingArgs()), QString());
    EXPECT_EQ(smtp.Received(), 1);

    // The lease runs out (moved in the data: the clock is not worth minutes of the suite).
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE EMAILNFSE SET DTENVIO = DATEADD(-1 HOUR TO DTENVIO) "
                                      "WHERE IDSITUACAO = 'A' AND NRLANCTONF = ?"),
                       {QString::fromLatin1(kEntry)}));
    for (int run = 0; run < 2; ++run) {
        const QString report = Mail(port, PendingArgs());
        EXPECT_TRUE(report.startsWith(QStringLiteral("NFS-e 209900000000901 não confirmada ")) &&
                    report.contains(QStringLiteral("não foi confirmado")))
            << report.toStdString();
        EXPECT_EQ(report.mid(44, 4), QStringLiteral("0001"));
        EXPECT_EQ(report.mid(51, 10), QString::fromLatin1(kEntry));
        EXPECT_EQ(smtp.Received(), 1) << "sent twice without the clerk";
    }
    EXPECT_EQ(Attempts("A"), 0);
    EXPECT_EQ(Attempts("N"), 1);

    // The clerk's explicit request sends again.
    EXPECT_EQ(Mail(port, SelectedArgs()), QString());
    EXPECT_EQ(smtp.Received(), 2);
    EXPECT_EQ(Attempts("N"), 1);
    EXPECT_EQ(Attempts("E"), 1);
    EXPECT_EQ(db.Column(QString::fromLatin1(kEntry), "IDEMAILNFE"), QStringLiteral("E"));
    EXPECT_EQ(again->Stop(), 0);
}

} // namespace
