// E-mail of accepted NFS-e against a real database: one invoice, all pending ones
// into the outbox, the report's layout with the key at its fixed columns, cancelled
// NFS-e out of the pending ones, and the delivery log around each send: a final
// reply lost by the local SMTP server, and an outcome that cannot be written after
// the message went, never sent twice.
#include "tests/appserver/GatewayOpsFixture.h"
#include "tests/appserver/GatewaySmtpServer.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/operations/Cancellation.h"
#include "platform/appserver/operations/EmailDispatch.h"
#include "platform/appserver/operations/Transmission.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>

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
    InvoiceKey Key(const char *entry) const { return {QString::fromLatin1(Branch), QString::fromLatin1(entry)}; }
    // The delivery log of an invoice, oldest first: "situation|reply|error" per attempt.
    QStringList LogOf(const char *entry)
    {
        QSqlQuery q(db.Db());
        q.prepare(QStringLiteral("SELECT IDSITUACAO, DSRESPOSTA, DSERRO, DTFIM FROM EMAILNFSE "
                                 "WHERE CDFILIAL = '0001' AND NRLANCTONF = ? ORDER BY NRSEQEMAIL"));
        q.addBindValue(QString::fromLatin1(entry));
        QStringList rows;
        if (!q.exec())
            return {QStringLiteral("<erro>")};
        while (q.next())
            rows << QStringLiteral("%1|%2|%3|%4").arg(q.value(0).toString(), q.value(1).toString(),
                                                      q.value(2).toString(),
                                                      q.value(3).isNull() ? QStringLiteral("sem fim")
                                                                          : QStringLiteral("fim"));
        return rows;
    }
    QStringList Situations(const char *entry)
    {
        QStringList all;
        for (const QString &row : LogOf(entry))
            all << row.section(u'|', 0, 0);
        return all;
    }
    // From now on the database refuses to mark an invoice's e-mail sent, as it would
    // refuse any write of the outcome, after the message went.
    void FailWritesThatMarkSent()
    {
        ASSERT_TRUE(db.Run(QStringLiteral("CREATE EXCEPTION TESTE_GRAVACAO 'falha simulada na gravação'")));
        ASSERT_TRUE(db.Run(QStringLiteral(
            "CREATE TRIGGER TESTE_MARCA FOR NOTAFISCAL BEFORE UPDATE AS BEGIN "
            "IF (NEW.IDEMAILNFE = 'E' AND OLD.IDEMAILNFE IS DISTINCT FROM 'E') THEN EXCEPTION TESTE_GRAVACAO; END")));
    }
    void WriteAgain()
    {
        ASSERT_TRUE(db.Run(QStringLiteral("DROP TRIGGER TESTE_MARCA")));
        ASSERT_TRUE(db.Run(QStringLiteral("DROP EXCEPTION TESTE_GRAVACAO")));
    }
    GatewayTestDb db;
    QTemporaryDir outboxDir;
    MailSettings settings;
};

TEST_F(EmailDispatchTest, SelectedModeSendsOneAcceptedNfse)
{
    Accept({"0000000001"});
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1"));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDAMBIENTENFSE = '2' WHERE NRLANCTONF = '0000000001'")));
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
    // Issued in homologation: the e-mail says it has no fiscal value.
    EXPECT_TRUE(MailHeader(mail, "Subject").startsWith(QStringLiteral("SEM VALOR FISCAL - HOMOLOGAÇÃO - NFS-e nº ")))
        << MailHeader(mail, "Subject").toStdString();
    EXPECT_TRUE(QString::fromUtf8(MailPart(mail, "text/plain")).contains(QStringLiteral("SEM VALOR FISCAL - HOMOLOGAÇÃO")));

    // The log: one attempt, sent, with its file, recipients, Message-ID and operator.
    QSqlQuery log(db.Db());
    ASSERT_TRUE(log.exec(QStringLiteral("SELECT IDSITUACAO, DSRESPOSTA, DSDESTINO, DSMENSAGEMID, CDOPERADOR, "
                                        "DTENVIO, DTFIM, NRNOTAFISCSE FROM EMAILNFSE")));
    ASSERT_TRUE(log.next());
    EXPECT_EQ(log.value(0).toString(), QStringLiteral("E"));
    EXPECT_EQ(log.value(1).toString(), QDir(settings.outbox).filePath(Outbox()[0]));
    EXPECT_EQ(log.value(2).toString(), QStringLiteral("joao@example.com.br"));
    EXPECT_EQ(u'<' + log.value(3).toString() + u'>', MailHeader(mail, "Message-ID"));
    EXPECT_EQ(log.value(4).toString(), QStringLiteral("OPER"));
    EXPECT_LE(log.value(5).toDateTime(), log.value(6).toDateTime());
    EXPECT_EQ(log.value(7).toString(), nfse);
    EXPECT_FALSE(log.next());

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

TEST_F(EmailDispatchTest, CancelledNfseIsNoLongerPending)
{
    Accept({"0000000001", "0000000002"});
    const QString nfse = Column(db, QStringLiteral("0000000001"), QStringLiteral("NRNOTAFISCSE"));
    GatewaySimulator gateway(db.Connection(), {});
    ASSERT_TRUE(Cancellation(db.Db(), gateway).Run(QString::fromLatin1(Branch), QStringLiteral("0000000001"), nfse,
                                                   QStringLiteral("01 - Erro na Emissão"), QStringLiteral("OPER")).ok);
    ASSERT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDEMAILNFE")), QStringLiteral("P"));
    OutboxTransport outbox(settings.outbox);
    EmailDispatch dispatch(db.Db(), outbox, settings);

    // The list still offers it as pending: skipped, no line, no attempt, every time.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(dispatch.SendPending({Key("0000000001"), Key("0000000002")}, QStringLiteral("OPER")), QString());
        EXPECT_EQ(Outbox().size(), 1);
    }
    EXPECT_EQ(Column(db, QStringLiteral("0000000002"), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));
    EXPECT_EQ(Situations("0000000001"), QStringList());

    // Asked for by itself, it answers why.
    const QString report = dispatch.SendOne(Key("0000000001"), QStringLiteral("OPER"));
    EXPECT_EQ(report, EmailDispatch::ReportLine(Key("0000000001"), nfse, QStringLiteral("a NFS-e está cancelada.")));
    EXPECT_EQ(Outbox().size(), 1);
}

// The SMTP server took the message but its final reply never came: not confirmed,
// told to the clerk, never sent again by "all pending"; the selected mode sends.
TEST_F(EmailDispatchTest, LostFinalReplyIsNeverASilentSecondSend)
{
    struct Case { const char *behaviour; const char *entry; };
    for (const Case &c : {Case{"drop", "0000000001"}, Case{"delay 15", "0000000002"}}) {
        const char *entry = c.entry;
        SCOPED_TRACE(c.behaviour);
        LocalSmtp smtp(true);
        ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
        MailSettings mail = smtp.Settings();
        mail.fromAddress = settings.fromAddress;
        mail.timeoutSeconds = 5; // room for the TLS handshake on a busy machine
        Accept({entry});
        SmtpTransport transport(mail);
        EmailDispatch dispatch(db.Db(), transport, mail);

        smtp.Behave(c.behaviour);
        const QString first = dispatch.SendPending({Key(entry)}, QStringLiteral("OPER"));
        EXPECT_TRUE(first.startsWith(QStringLiteral("NFS-e ")) && first.contains(QStringLiteral(" não confirmada ")))
            << first.toStdString();
        EXPECT_EQ(first.mid(51, 10), QString::fromLatin1(entry));
        EXPECT_TRUE(first.contains(QStringLiteral("não confirmou o recebimento"))) << first.toStdString();
        EXPECT_EQ(smtp.Received(), 1);
        EXPECT_EQ(Situations(entry), QStringList{QStringLiteral("N")});
        EXPECT_EQ(Column(db, QString::fromLatin1(entry), QStringLiteral("IDEMAILNFE")), QStringLiteral("P"))
            << "never marked sent without the server's word";

        smtp.Behave({});
        const QString again = dispatch.SendPending({Key(entry)}, QStringLiteral("OPER"));
        EXPECT_TRUE(again.contains(QStringLiteral(" não confirmada "))) << again.toStdString();
        EXPECT_TRUE(again.contains(QRegularExpression(QStringLiteral("o envio de \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d "
                                                                     "não foi confirmado"))))
            << again.toStdString();
        EXPECT_EQ(smtp.Received(), 1) << "all pending sent it again";

        // The clerk was told; the explicit request sends.
        EXPECT_EQ(dispatch.SendOne(Key(entry), QStringLiteral("OPER")), QString());
        EXPECT_EQ(smtp.Received(), 2);
        EXPECT_EQ(Situations(entry), (QStringList{QStringLiteral("N"), QStringLiteral("E")}));
        EXPECT_TRUE(LogOf(entry).last().startsWith(QStringLiteral("E|250 2.0.0 OK: queued as 2||fim")))
            << LogOf(entry).last().toStdString();
        EXPECT_EQ(dispatch.SendPending({Key(entry)}, QStringLiteral("OPER")), QString());
        EXPECT_EQ(smtp.Received(), 2);
    }
}

// The message went, then every try to write its outcome failed: the attempt stays
// open, nothing is sent twice, and the later settling tells what can be known.
TEST_F(EmailDispatchTest, FailedOutcomeWriteAfterTheSendNeverSendsTwice)
{
    struct Case { const char *transport; const char *entry; };
    for (const Case &c : {Case{"smtp", "0000000001"}, Case{"outbox", "0000000002"}}) {
        SCOPED_TRACE(c.transport);
        const bool smtp = c.transport[0] == 's';
        LocalSmtp server(true);
        ASSERT_TRUE(server.ok) << server.error.toStdString();
        MailSettings mail = smtp ? server.Settings() : settings;
        mail.fromAddress = settings.fromAddress;
        std::unique_ptr<MailTransport> transport = MakeMailTransport(mail);
        const std::function<int()> delivered = [&] { return smtp ? server.Received() : int(Outbox().size()); };
        Accept({c.entry});

        FailWritesThatMarkSent();
        EmailDispatch dispatch(db.Db(), *transport, mail);
        const QString first = dispatch.SendOne(Key(c.entry), QStringLiteral("OPER"));
        EXPECT_TRUE(first.contains(QStringLiteral(" não confirmada ")) && first.contains(QStringLiteral("foi enviado"))
                    && first.contains(QStringLiteral("não o envie de novo")))
            << first.toStdString();
        EXPECT_EQ(delivered(), 1);
        EXPECT_EQ(Situations(c.entry), QStringList{QStringLiteral("A")});
        EXPECT_EQ(Column(db, QString::fromLatin1(c.entry), QStringLiteral("IDEMAILNFE")), QStringLiteral("P"));
        WriteAgain();

        // Within the lease the open attempt holds the invoice.
        EXPECT_EQ(dispatch.SendPending({Key(c.entry)}, QStringLiteral("OPER")), QString());
        EXPECT_TRUE(dispatch.SendOne(Key(c.entry), QStringLiteral("OPER"))
                        .endsWith(QStringLiteral("a nota fiscal está sendo enviada por outro usuário.")));
        EXPECT_EQ(delivered(), 1);

        // Past it: the outbox is looked up; SMTP keeps no trace, so the clerk is told.
        mail.leaseSeconds = 0;
        EmailDispatch later(db.Db(), *transport, mail);
        for (int run = 0; run < 2; ++run) {
            const QString report = later.SendPending({Key(c.entry)}, QStringLiteral("OPER"));
            if (smtp) {
                EXPECT_TRUE(report.contains(QStringLiteral(" não confirmada ")) && report.contains(QStringLiteral("o envio de ")))
                    << report.toStdString();
                EXPECT_EQ(Situations(c.entry), QStringList{QStringLiteral("N")});
                EXPECT_EQ(Column(db, QString::fromLatin1(c.entry), QStringLiteral("IDEMAILNFE")), QStringLiteral("P"));
            } else {
                EXPECT_EQ(report, QString());
                ASSERT_EQ(Outbox().size(), 1);
                EXPECT_EQ(LogOf(c.entry), QStringList{QStringLiteral("E|%1||fim").arg(QDir(settings.outbox).filePath(Outbox()[0]))});
                EXPECT_EQ(Column(db, QString::fromLatin1(c.entry), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));
            }
            EXPECT_EQ(delivered(), 1);
        }
    }
}

// A server that died after its claim and before writing the file: the look-up finds
// no file, so the invoice was never sent and goes now.
TEST_F(EmailDispatchTest, InterruptedAttemptWithoutItsFileIsSentOnce)
{
    Accept({"0000000001"});
    OutboxTransport outbox(settings.outbox);
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO EMAILNFSE (CDFILIAL, NRLANCTONF, DTENVIO, IDSITUACAO, DSMEIO, "
                                      "DSMENSAGEMID) VALUES ('0001', '0000000001', DATEADD(-2 HOUR TO CURRENT_TIMESTAMP), "
                                      "'A', '%1', 'f1d2c3b4-0000-4000-8000-000000000001@alfa.com.br')")
                           .arg(outbox.Describe())));
    EmailDispatch dispatch(db.Db(), outbox, settings);
    EXPECT_EQ(dispatch.SendPending({Key("0000000001")}, QStringLiteral("OPER")), QString());
    EXPECT_EQ(Outbox().size(), 1);
    EXPECT_EQ(Situations("0000000001"), (QStringList{QStringLiteral("F"), QStringLiteral("E")}));
    EXPECT_EQ(dispatch.SendPending({Key("0000000001")}, QStringLiteral("OPER")), QString());
    EXPECT_EQ(Outbox().size(), 1);
}

} // namespace
