// The local SMTP server of the e-mail suites.
#include "GatewaySmtpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

LocalSmtp::LocalSmtp(bool tls)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
    probe.close();
    cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        error = QString::fromUtf8(openssl.readAllStandardError());
        return;
    }
    const QString script = qEnvironmentVariable("NFSE_SOURCE_DIR", QStringLiteral(NFSE_TEST_SOURCE_DIR))
                           + QStringLiteral("/tests/appserver/smtp_server.py");
    server.start(QStringLiteral("/usr/bin/python3"),
                 {script, QString::number(port), cert, key, QStringLiteral("nfse"), QStringLiteral("s3gr3d0!"),
                  dir.path(), tls ? QStringLiteral("tls") : QStringLiteral("plain")});
    if (!server.waitForReadyRead(30000) || !server.readLine().startsWith("READY")) {
        error = QStringLiteral("smtp_server.py não iniciou: ") + QString::fromUtf8(server.readAllStandardError());
        return;
    }
    ok = true;
}

LocalSmtp::~LocalSmtp()
{
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();
    server.waitForFinished(5000);
}

MailSettings LocalSmtp::Settings() const
{
    MailSettings s;
    s.smtpHost = QStringLiteral("127.0.0.1");
    s.smtpPort = port;
    s.smtpUser = QStringLiteral("nfse");
    s.smtpPassword = QStringLiteral("s3gr3d0!");
    s.caFile = cert;
    s.timeoutSeconds = 20;
    return s;
}

QByteArray LocalSmtp::Stored(const char *name) const
{
    QFile f(dir.filePath(QString::fromLatin1(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
