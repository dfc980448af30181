// E-mail of accepted NFS-e against a real database: one invoice, all pending ones
// into the outbox, the report's layout with the key at its fixed columns, and one
// e-mail through a local SMTP server.
#include "GatewayOpsFixture.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/operations/EmailDispatch.h"
#include "platform/appserver/operations/Transmission.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace OpsFixture;

TEST(EmailReportTest, KeyAtItsColumns)
{
    struct Case { const char *branch, *entry, *nfse; };
    const Case cases[] = {
        {"0001", "0000001234", "202600000000042"},
        {"12", "77", ""},                       // shorter key values are padded
        {"0001", "0000000001", "12345678901234567890"}, // an over-long number does not shift the key
    };
    for (const Case &c : cases) {
        const QString line = EmailDispatch::ReportLine({QString::fromLatin1(c.branch), QString::fromLatin1(c.entry)},
                                                       QString::fromLatin1(c.nfse), QStringLiteral("motivo"));
        // Columns 45-48 and 52-61, counting from 1.
        EXPECT_EQ(line.mid(44, 4).trimmed(), QString::fromLatin1(c.branch)) << line.toStdString();
        EXPECT_EQ(line.mid(51, 10).trimmed(), QString::fromLatin1(c.entry)) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(": motivo")));
    }
}

class EmailDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(Seed(db)) << db.Error().toStdString();
        settings.fromAddress = QStringLiteral("nfse@alfa.com.br");
        settings.outbox = outboxDir.filePath(QStringLiteral("outbox"));
    }
    void Accept(const QList<const char *> &entries, const char *client = "C1")
    {
        QList<InvoiceKey> keys;
        for (const char *e : entries) {
            ASSERT_TRUE(AddInvoice(db, QString::fromLatin1(e), "1", QString::fromLatin1(client)));
            keys << InvoiceKey{QString::fromLatin1(Branch), QString::fromLatin1(e)};
        }
        GatewaySimulator gateway(db.Connection(), {});
        ASSERT_TRUE(Transmission(db.Db(), gateway, {}).Run(keys, QStringLiteral("OPER")).ok);
    }
    QStringList Outbox() const
    {
        return QDir(settings.outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    QByteArray Mail(const QString &name) const
    {
        QFile f(QDir(settings.outbox).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    GatewayTestDb db;
    QTemporaryDir outboxDir;
    MailSettings settings;
};

TEST_F(EmailDispatchTest, SelectedModeSendsOneAcceptedNfse)
{
    Accept({"0000000001"});
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1"));
    OutboxTransport outbox(settings.outbox);
    EmailDispatch dispatch(db.Db(), outbox, settings);

    EXPECT_EQ(dispatch.SendOne({QString::fromLatin1(Branch), QStringLiteral("0000000001")}, QStringLiteral("OPER")),
              QString());
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));
    ASSERT_EQ(Outbox().size(), 1);
    const QByteArray mail = Mail(Outbox()[0]);
    EXPECT_TRUE(mail.contains("To: <joao@example.com.br>"));
    EXPECT_TRUE(mail.contains("Content-Type: application/pdf"));
    const QString nfse = Column(db, QStringLiteral("0000000001"), QStringLiteral("NRNOTAFISCSE"));
    EXPECT_TRUE(mail.contains(("filename=\"NFSe-" + nfse + ".pdf\"").toLatin1()));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE IDSITUACAO = 'E'")), 1);

    // Already sent: the selected mode sends again.
    EXPECT_EQ(dispatch.SendOne({QString::fromLatin1(Branch), QStringLiteral("0000000001")}, QString()), QString());
    EXPECT_EQ(Outbox().size(), 2);

    // Not accepted: a report line, nothing sent.
    const QString report = dispatch.SendOne({QString::fromLatin1(Branch), QStringLiteral("0000000002")}, QString());
    EXPECT_EQ(report.mid(44, 4), QString::fromLatin1(Branch));
    EXPECT_EQ(report.mid(51, 10), QStringLiteral("0000000002"));
    EXPECT_TRUE(report.contains(QStringLiteral("não foi aceita")));
    EXPECT_EQ(Outbox().size(), 2);
}

TEST_F(EmailDispatchTest, AllModeSendsPendingAndReportsEachFailure)
{
    Accept({"0000000001", "0000000002", "0000000003"});
    Accept({"0000000004"}, "C3"); // no address: not pending
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDEMAILNFE = 'E' WHERE NRLANCTONF = '0000000002'")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE CLIENTE SET DSEMAILNFSE = 'sem arroba' WHERE CDCLIENTE = 'C1'")));
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO CLIENTE (CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, "
                                      "DSEMAILNFSE) VALUES ('C9', 'F', '11144477735', 'Ana', "
                                      "'ana@example.com; contas@example.com')")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET CDCLIENTE = 'C9' WHERE NRLANCTONF = '0000000003'")));

    OutboxTransport outbox(settings.outbox);
    EmailDispatch dispatch(db.Db(), outbox, settings);
    const QString report = dispatch.SendPending(
        {{QString::fromLatin1(Branch), QStringLiteral("0000000001")}, {QString::fromLatin1(Branch), QStringLiteral("0000000002")},
         {QString::fromLatin1(Branch), QStringLiteral("0000000003")}},
        QStringLiteral("OPER"));

    const QStringList lines = report.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1) << report.toStdString();
    EXPECT_EQ(lines[0].mid(44, 4), QString::fromLatin1(Branch));
    EXPECT_EQ(lines[0].mid(51, 10), QStringLiteral("0000000001"));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("sem arroba")));
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDEMAILNFE")), QStringLiteral("P"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000003"), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));
    ASSERT_EQ(Outbox().size(), 1);
    EXPECT_TRUE(Mail(Outbox()[0]).contains("To: <ana@example.com>,\r\n <contas@example.com>"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE IDSITUACAO = 'F'")), 1);
}

} // namespace
