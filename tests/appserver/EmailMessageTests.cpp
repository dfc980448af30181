// E-mail of an NFS-e: the RFC 5322 message, the PDF, the outbox and the SMTP client
// against a local SMTP server with STARTTLS and AUTH (Python's aiosmtpd).
#include "GatewaySmtpServer.h"

#include "platform/appserver/email/MailTransport.h"
#include "platform/appserver/email/NfsePdf.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

NfseDocument SampleDocument()
{
    NfseDocument d;
    d.nfseNumber = QStringLiteral("202600000000042");
    d.verificationCode = QStringLiteral("AB3DE6GH");
    d.issued = QDateTime(QDate(2026, 12, 18), QTime(10, 30, 5));
    d.competence = QDate(2026, 12, 1);
    d.rpsSeries = QStringLiteral("A1");
    d.rpsNumber = QStringLiteral("123");
    d.amountCents = 123456789;
    d.serviceText = QStringLiteral("Manutenção de sistemas de informação");
    d.providerName = QStringLiteral("Alfa Serviços de Informática Ltda");
    d.providerCnpj = QStringLiteral("11222333000181");
    d.providerMunicipalReg = QStringLiteral("1234567");
    d.providerCity = QStringLiteral("Londrina - PR");
    d.clientName = QStringLiteral("José Antônio");
    d.clientTaxId = QStringLiteral("52998224725");
    d.clientEmail = QStringLiteral("jose@example.com.br");
    return d;
}

MailMessage SampleMessage()
{
    const NfseDocument d = SampleDocument();
    MailMessage m;
    m.fromName = QStringLiteral("Faturamento Alfa Serviços");
    m.fromAddress = QStringLiteral("faturamento@alfa.com.br");
    m.to = {d.clientEmail};
    m.subject = NfseText::Subject(d);
    m.body = NfseText::Body(d);
    m.attachments.append({NfsePdf::FileName(d), "application/pdf", QByteArrayLiteral("%PDF-1.4 fake")});
    return m;
}

// Header value with folding undone and encoded words decoded.
QString Header(const QByteArray &message, const QByteArray &name)
{
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    QByteArray unfolded = head;
    unfolded.replace("\r\n ", " ");
    for (const QByteArray &line : unfolded.split('\n')) {
        if (!line.startsWith(name + ": "))
            continue;
        QString value = QString::fromLatin1(line.mid(name.size() + 2).trimmed());
        static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([^?]*)\\?=\\s?"));
        QString decoded;
        qsizetype at = 0;
        for (auto it = word.globalMatch(value); it.hasNext();) {
            const auto match = it.next();
            decoded += value.mid(at, match.capturedStart() - at);
            decoded += QString::fromUtf8(QByteArray::fromBase64(match.captured(1).toLatin1()));
            at = match.capturedEnd();
        }
        return decoded + value.mid(at);
    }
    return {};
}

// The base64 content of the MIME part whose headers contain `marker`.
QByteArray Part(const QByteArray &message, const QByteArray &marker)
{
    const qsizetype at = message.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = message.indexOf("\r\n\r\n", at) + 4;
    const qsizetype end = message.indexOf("\r\n--", start);
    return QByteArray::fromBase64(message.mid(start, end - start).replace("\r\n", ""));
}

TEST(MailMessageTest, WritesRfc5322WithMimeParts)
{
    const MailMessage m = SampleMessage();
    const QByteArray bytes = m.ToRfc5322();

    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.endsWith('\r')) << "bare LF in: " << line.toStdString();
        EXPECT_LE(line.size(), 77) << line.toStdString(); // 76 + CR
        for (char c : line)
            EXPECT_TRUE(uchar(c) < 128) << "8-bit byte in: " << line.toStdString();
    }
    EXPECT_EQ(Header(bytes, "Subject"), NfseText::Subject(SampleDocument()));
    EXPECT_TRUE(Header(bytes, "From").contains(QStringLiteral("Faturamento Alfa Serviços")));
    EXPECT_TRUE(Header(bytes, "From").endsWith(QStringLiteral("<faturamento@alfa.com.br>")));
    EXPECT_EQ(Header(bytes, "To"), QStringLiteral("<jose@example.com.br>"));
    EXPECT_EQ(Header(bytes, "MIME-Version"), QStringLiteral("1.0"));
    EXPECT_EQ(Header(bytes, "Message-ID"), u'<' + m.messageId() + u'>');
    EXPECT_TRUE(Header(bytes, "Date").contains(QRegularExpression(
        QStringLiteral("^[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"))))
        << Header(bytes, "Date").toStdString();

    const QString body = QString::fromUtf8(Part(bytes, "text/plain"));
    EXPECT_TRUE(body.contains(QStringLiteral("Número da NFS-e: 202600000000042")));
    EXPECT_TRUE(body.contains(QStringLiteral("Código de verificação: AB3DE6GH")));
    EXPECT_TRUE(body.contains(QStringLiteral("Valor dos serviços: R$ 1.234.567,89")));
    EXPECT_TRUE(body.contains(QStringLiteral("CNPJ: 11.222.333/0001-81")));
    EXPECT_TRUE(body.contains(QStringLiteral("Inscrição municipal: 1234567")));
    EXPECT_FALSE(body.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    EXPECT_EQ(Part(bytes, "filename=\"NFSe-202600000000042.pdf\""), QByteArrayLiteral("%PDF-1.4 fake"));
    EXPECT_TRUE(bytes.endsWith("--\r\n"));
}

TEST(MailMessageTest, RefusesAddressesThatCouldAddHeadersOrRecipients)
{
    struct Case { const char *field; bool ok; int count; };
    const Case cases[] = {
        {"a@b.com.br", true, 1},
        {" a@b.com ; c.d+e@f-g.org ", true, 2},
        {"a@b.com,c@d.com", true, 2},
        {"a@b.com\r\nBcc: x@evil.com", false, 0},
        {"a@b.com\nBcc: x@evil.com", false, 0},
        {"\"x\"@b.com", false, 0},
        {"a b@c.com", false, 0},
        {"a@b", false, 0},
        {"<a@b.com>", false, 0},
        {"", false, 0},
        {" ; ", false, 0},
    };
    for (const Case &c : cases) {
        if (c.ok) {
            EXPECT_EQ(MailMessage::ParseAddressList(QString::fromLatin1(c.field)).size(), c.count) << c.field;
        } else {
            EXPECT_THROW(MailMessage::ParseAddressList(QString::fromLatin1(c.field)), EMailError) << c.field;
        }
    }
    MailMessage m = SampleMessage();
    m.to = {QStringLiteral("a@b.com\r\nBcc: x@evil.com")};
    EXPECT_THROW(m.ToRfc5322(), EMailError);
    m = SampleMessage();
    m.subject = QStringLiteral("Assunto\r\nBcc: x@evil.com");
    EXPECT_FALSE(m.ToRfc5322().contains("\r\nBcc:"));
}

TEST(NfsePdfTest, RendersOnePagePdf)
{
    const QByteArray pdf = NfsePdf::Render(SampleDocument());
    EXPECT_TRUE(pdf.startsWith("%PDF-1."));
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page "), 1);
    EXPECT_GT(pdf.size(), 2000);
    NfseDocument odd = SampleDocument();
    odd.nfseNumber = QStringLiteral("../../etc/x 1");
    EXPECT_EQ(NfsePdf::FileName(odd), QStringLiteral("NFSe-etcx1.pdf"));
}

TEST(NfsePdfTest, HelperProgramDrawsForHeadlessProcesses)
{
    const QString program = qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/nfse-pdf");
    QProcess pdf;
    pdf.start(program, {});
    ASSERT_TRUE(pdf.waitForStarted(10000)) << program.toStdString();
    pdf.write(NfsePdf::Serialize(SampleDocument()));
    pdf.closeWriteChannel();
    ASSERT_TRUE(pdf.waitForFinished(60000));
    EXPECT_EQ(pdf.exitCode(), 0) << pdf.readAllStandardError().toStdString();
    const QByteArray bytes = pdf.readAllStandardOutput();
    EXPECT_TRUE(bytes.startsWith("%PDF-1."));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));

    QProcess garbage;
    garbage.start(program, {});
    ASSERT_TRUE(garbage.waitForStarted(10000));
    garbage.write("isto não é um documento");
    garbage.closeWriteChannel();
    ASSERT_TRUE(garbage.waitForFinished(60000));
    EXPECT_EQ(garbage.exitCode(), 1);
    EXPECT_TRUE(garbage.readAllStandardOutput().isEmpty());
}

TEST(OutboxTransportTest, WritesOneFilePerMessage)
{
    QTemporaryDir dir;
    OutboxTransport outbox(dir.filePath(QStringLiteral("saida/nfse")));
    outbox.Send(SampleMessage());
    const QString first = outbox.lastFile();
    outbox.Send(SampleMessage());
    EXPECT_NE(outbox.lastFile(), first);
    const QStringList files = QDir(dir.filePath(QStringLiteral("saida/nfse"))).entryList({QStringLiteral("*.eml")});
    ASSERT_EQ(files.size(), 2);
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(Header(bytes, "To"), QStringLiteral("<jose@example.com.br>"));

    MailMessage bad = SampleMessage();
    bad.to = {QStringLiteral("sem-arroba")};
    EXPECT_THROW(outbox.Send(bad), EMailError);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("saida/nfse"))).entryList({QStringLiteral("*.eml")}).size(), 2);
}

TEST(SmtpTransportTest, SendsThroughStartTlsWithLogin)
{
    LocalSmtp smtp(true);
    ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
    SmtpTransport transport(smtp.Settings());
    MailMessage m = SampleMessage();
    m.to = {QStringLiteral("jose@example.com.br"), QStringLiteral("financeiro@example.com.br")};
    ASSERT_NO_THROW(transport.Send(m));
    const QStringList envelope = QString::fromUtf8(smtp.Stored("1.env")).split(u'\n');
    ASSERT_GE(envelope.size(), 4);
    EXPECT_EQ(envelope[0], QStringLiteral("faturamento@alfa.com.br"));
    EXPECT_EQ(envelope[1], QStringLiteral("jose@example.com.br,financeiro@example.com.br"));
    EXPECT_EQ(envelope[2], QStringLiteral("nfse"));
    EXPECT_EQ(envelope[3], QStringLiteral("tls"));
    const QByteArray stored = smtp.Stored("1.eml");
    EXPECT_EQ(Header(stored, "Subject"), m.subject);
    EXPECT_EQ(Part(stored, "filename=\"NFSe-202600000000042.pdf\""), QByteArrayLiteral("%PDF-1.4 fake"));
}

TEST(SmtpTransportTest, ReportsRefusalsWithoutThePassword)
{
    LocalSmtp smtp(true);
    ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
    MailSettings wrong = smtp.Settings();
    wrong.smtpPassword = QStringLiteral("errada-123");
    try {
        SmtpTransport(wrong).Send(SampleMessage());
        FAIL() << "sent with a wrong password";
    } catch (const EMailError &e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.contains(QStringLiteral("senha"))) << e.what();
        EXPECT_FALSE(text.contains(QStringLiteral("errada-123")));
    }
    MailSettings untrusted = smtp.Settings();
    untrusted.caFile.clear(); // self-signed certificate no longer trusted
    EXPECT_THROW(SmtpTransport(untrusted).Send(SampleMessage()), EMailError);
    EXPECT_TRUE(smtp.Stored("1.eml").isEmpty());

    MailSettings closed = smtp.Settings();
    closed.smtpPort = 1; // nothing listens there
    try {
        SmtpTransport(closed).Send(SampleMessage());
        FAIL() << "sent to a closed port";
    } catch (const EMailError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("inacessível"))) << e.what();
    }
}

TEST(SmtpTransportTest, RefusesServerWithoutStartTls)
{
    LocalSmtp smtp(false);
    ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
    MailSettings settings = smtp.Settings();
    settings.smtpUser.clear();
    try {
        SmtpTransport(settings).Send(SampleMessage());
        FAIL() << "sent in the clear";
    } catch (const EMailError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("STARTTLS"))) << e.what();
    }
    settings.startTls = false; // explicitly allowed by the settings
    EXPECT_NO_THROW(SmtpTransport(settings).Send(SampleMessage()));
    EXPECT_FALSE(smtp.Stored("1.eml").isEmpty());
}

} // namespace
