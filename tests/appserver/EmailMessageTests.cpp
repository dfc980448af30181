// E-mail of an NFS-e: the RFC 5322 message, the PDF and what it says in each issuing
// environment (read back with poppler's pdftotext), the outbox and the SMTP client
// against a local SMTP server with STARTTLS and AUTH (Python's aiosmtpd).
#include "tests/appserver/GatewaySmtpServer.h"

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
    EXPECT_EQ(MailHeader(bytes, "Subject"), NfseText::Subject(SampleDocument()));
    EXPECT_TRUE(MailHeader(bytes, "From").contains(QStringLiteral("Faturamento Alfa Serviços")));
    EXPECT_TRUE(MailHeader(bytes, "From").endsWith(QStringLiteral("<faturamento@alfa.com.br>")));
    EXPECT_EQ(MailHeader(bytes, "To"), QStringLiteral("<jose@example.com.br>"));
    EXPECT_EQ(MailHeader(bytes, "MIME-Version"), QStringLiteral("1.0"));
    EXPECT_EQ(MailHeader(bytes, "Message-ID"), u'<' + m.messageId() + u'>');
    EXPECT_TRUE(MailHeader(bytes, "Date").contains(QRegularExpression(
        QStringLiteral("^[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"))))
        << MailHeader(bytes, "Date").toStdString();

    const QString body = QString::fromUtf8(MailPart(bytes, "text/plain"));
    EXPECT_TRUE(body.contains(QStringLiteral("Número da NFS-e: 202600000000042")));
    EXPECT_TRUE(body.contains(QStringLiteral("Código de verificação: AB3DE6GH")));
    EXPECT_TRUE(body.contains(QStringLiteral("Valor dos serviços: R$ 1.234.567,89")));
    EXPECT_TRUE(body.contains(QStringLiteral("CNPJ: 11.222.333/0001-81")));
    EXPECT_TRUE(body.contains(QStringLiteral("Inscrição municipal: 1234567")));
    EXPECT_FALSE(body.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    EXPECT_EQ(MailPart(bytes, "filename=\"NFSe-202600000000042.pdf\""), QByteArrayLiteral("%PDF-1.4 fake"));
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

// The words of a PDF's text with the height of each, as pdftotext -bbox reads them.
struct PdfWord {
    QString text;
    double height = 0;
};

QList<PdfWord> PdfWords(const QByteArray &pdf, QString *error)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nfse.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    if (!text.waitForFinished(60000) || text.exitStatus() != QProcess::NormalExit || text.exitCode() != 0) {
        *error = QStringLiteral("pdftotext (poppler-utils) falhou: ") + text.errorString()
                 + QString::fromUtf8(text.readAllStandardError());
        return {};
    }
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    QList<PdfWord> words;
    for (auto it = word.globalMatch(QString::fromUtf8(text.readAllStandardOutput())); it.hasNext();) {
        const auto m = it.next();
        QString t = m.captured(5);
        t.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words.append({t, m.captured(4).toDouble() - m.captured(2).toDouble()});
    }
    return words;
}

QString Joined(const QList<PdfWord> &words)
{
    QStringList all;
    for (const PdfWord &w : words)
        all << w.text;
    return all.join(u' ').normalized(QString::NormalizationForm_KC); // "ﬁ" ligatures as "fi"
}

double HeightOf(const QList<PdfWord> &words, const QString &text)
{
    for (const PdfWord &w : words)
        if (w.text == text)
            return w.height;
    return 0;
}

TEST(NfseDocumentTest, SaysWhenItHasNoFiscalValue)
{
    const QString link = QStringLiteral("https://nfse.londrina.example/imprimir?nfse=42&cv=AB3DE6GH");
    struct Case { const char *environment; const char *name; };
    const Case cases[] = {
        {"1", nullptr}, {"2", "HOMOLOGAÇÃO"}, {"3", "SIMULADOR"}, {"4", "SERVIÇO SUBSTITUTO"},
        {"", "AMBIENTE DESCONHECIDO"}, {"9", "AMBIENTE DESCONHECIDO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment);
        NfseDocument doc = SampleDocument();
        doc.environment = QString::fromLatin1(c.environment);
        doc.printLink = link;
        const bool fiscal = c.name == nullptr;
        const QString banner = fiscal ? QString() : QStringLiteral("SEM VALOR FISCAL - ") + QString::fromUtf8(c.name);

        QString error;
        const QList<PdfWord> words = PdfWords(NfsePdf::Render(doc), &error);
        ASSERT_FALSE(words.isEmpty()) << error.toStdString();
        const QString text = Joined(words);
        EXPECT_TRUE(text.contains(QStringLiteral("Código de verificação: AB3DE6GH"))) << text.toStdString();
        if (fiscal) {
            EXPECT_FALSE(text.contains(QStringLiteral("VALOR FISCAL"))) << text.toStdString();
            EXPECT_TRUE(text.contains(link)) << text.toStdString();
        } else {
            EXPECT_EQ(text.count(QStringLiteral("SEM VALOR FISCAL ") + QString::fromUtf8(c.name)), 2) << text.toStdString();
            EXPECT_FALSE(text.contains(link)) << "a print link makes it look real";
            // Large type: well above the page's own heading and fields.
            EXPECT_GT(HeightOf(words, QStringLiteral("SEM")), 2.5 * HeightOf(words, QStringLiteral("Número")));
            EXPECT_GT(HeightOf(words, QString::fromUtf8(c.name).section(u' ', 0, 0)),
                      1.5 * HeightOf(words, QStringLiteral("PREFEITURA")));
        }

        const QString subject = NfseText::Subject(doc);
        const QString body = NfseText::Body(doc);
        EXPECT_TRUE(subject.endsWith(QStringLiteral("NFS-e nº 202600000000042 - Alfa Serviços de Informática Ltda")));
        if (fiscal) {
            EXPECT_FALSE(subject.contains(QStringLiteral("VALOR FISCAL")));
            EXPECT_FALSE(body.contains(QStringLiteral("VALOR FISCAL")));
            EXPECT_TRUE(body.contains(QStringLiteral("autenticidade")));
            EXPECT_TRUE(body.contains(link));
        } else {
            EXPECT_TRUE(subject.startsWith(banner + QStringLiteral(" - "))) << subject.toStdString();
            EXPECT_TRUE(body.startsWith(QString(banner.size(), u'=') + u'\n' + banner + u'\n')) << body.toStdString();
            EXPECT_TRUE(body.contains(QStringLiteral("não tem valor fiscal")));
            EXPECT_FALSE(body.contains(QStringLiteral("autenticidade"))) << "no claim of authenticity";
            EXPECT_FALSE(body.contains(link));
        }
    }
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
    NfseDocument simulated = SampleDocument();
    simulated.environment = QStringLiteral("3");
    pdf.write(NfsePdf::Serialize(simulated));
    pdf.closeWriteChannel();
    ASSERT_TRUE(pdf.waitForFinished(60000));
    EXPECT_EQ(pdf.exitCode(), 0) << pdf.readAllStandardError().toStdString();
    const QByteArray bytes = pdf.readAllStandardOutput();
    EXPECT_TRUE(bytes.startsWith("%PDF-1."));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    QString error;
    const QString text = Joined(PdfWords(bytes, &error)); // the environment crossed over too
    EXPECT_TRUE(text.contains(QStringLiteral("SEM VALOR FISCAL SIMULADOR"))) << text.toStdString() << error.toStdString();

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
    QString where;
    EXPECT_EQ(outbox.Lookup(QStringLiteral("0f0e-1@alfa.com.br"), where), MailLookup::NotDelivered)
        << "no folder yet, so nothing was ever written";
    MailMessage sent = SampleMessage();
    sent.setMessageId(MailMessage::NewMessageId(sent.fromAddress));
    const QString first = outbox.Send(sent);
    EXPECT_EQ(first, outbox.lastFile());
    const QString second = outbox.Send(SampleMessage());
    EXPECT_EQ(second, outbox.lastFile());
    EXPECT_NE(outbox.lastFile(), first);
    // Looked up by the Message-ID of the attempt.
    EXPECT_EQ(outbox.Lookup(sent.messageId(), where), MailLookup::Delivered);
    EXPECT_EQ(where, first);
    EXPECT_EQ(outbox.Lookup(MailMessage::NewMessageId(sent.fromAddress), where), MailLookup::NotDelivered);
    const QStringList files = QDir(dir.filePath(QStringLiteral("saida/nfse"))).entryList({QStringLiteral("*.eml")});
    ASSERT_EQ(files.size(), 2);
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(MailHeader(bytes, "To"), QStringLiteral("<jose@example.com.br>"));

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
    QString reply;
    ASSERT_NO_THROW(reply = transport.Send(m));
    EXPECT_EQ(reply, QStringLiteral("250 2.0.0 OK: queued as 1")) << "the server's own reply, for the log";
    const QStringList envelope = QString::fromUtf8(smtp.Stored("1.env")).split(u'\n');
    ASSERT_GE(envelope.size(), 4);
    EXPECT_EQ(envelope[0], QStringLiteral("faturamento@alfa.com.br"));
    EXPECT_EQ(envelope[1], QStringLiteral("jose@example.com.br,financeiro@example.com.br"));
    EXPECT_EQ(envelope[2], QStringLiteral("nfse"));
    EXPECT_EQ(envelope[3], QStringLiteral("tls"));
    const QByteArray stored = smtp.Stored("1.eml");
    EXPECT_EQ(MailHeader(stored, "Subject"), m.subject);
    EXPECT_EQ(MailPart(stored, "filename=\"NFSe-202600000000042.pdf\""), QByteArrayLiteral("%PDF-1.4 fake"));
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

// After the data went out, a lost or late final reply leaves the delivery unknown;
// a refusal is a certain failure.
TEST(SmtpTransportTest, TellsALostFinalReplyFromARefusal)
{
    LocalSmtp smtp(true);
    ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
    MailSettings settings = smtp.Settings();
    settings.timeoutSeconds = 5; // room for the TLS handshake on a busy machine
    struct Case { const char *behaviour; bool uncertain; };
    const Case cases[] = {{"drop", true}, {"delay 15", true}, {"refuse", false}};
    int received = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        smtp.Behave(c.behaviour);
        bool uncertain = false, failed = false;
        try {
            SmtpTransport(settings).Send(SampleMessage());
        } catch (const EMailUncertain &) {
            uncertain = true;
        } catch (const EMailError &e) {
            failed = true;
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("554"))) << e.what();
        }
        EXPECT_EQ(uncertain, c.uncertain);
        EXPECT_EQ(failed, !c.uncertain);
        EXPECT_EQ(smtp.Received(), ++received) << "the server had the message in every case";
    }
    // Refused before any data: certain, whatever the cause.
    smtp.Behave({});
    MailSettings wrong = smtp.Settings();
    wrong.smtpPassword = QStringLiteral("errada-123");
    try {
        SmtpTransport(wrong).Send(SampleMessage());
        FAIL() << "sent with a wrong password";
    } catch (const EMailUncertain &) {
        FAIL() << "a refused login is no doubt";
    } catch (const EMailError &) {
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
