// The local SMTP server of the e-mail suites.
#include "tests/appserver/GatewaySmtpServer.h"

#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QRegularExpression>

LocalSmtp::LocalSmtp(bool tls)
{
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
                 {script, QStringLiteral("0"), cert, key, QStringLiteral("nfse"), QStringLiteral("s3gr3d0!"),
                  dir.path(), tls ? QStringLiteral("tls") : QStringLiteral("plain")});
    // The server binds port 0 and reports the port it holds: "READY <port>".
    QDeadlineTimer deadline(90000);
    while (!server.canReadLine() && server.state() != QProcess::NotRunning && !deadline.hasExpired())
        server.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    const QList<QByteArray> ready = server.readLine().trimmed().split(' ');
    port = ready.size() == 2 && ready[0] == "READY" ? ready[1].toUShort() : 0;
    if (port == 0) {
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

void LocalSmtp::Behave(const QByteArray &behaviour)
{
    QFile f(dir.filePath(QStringLiteral("behaviour")));
    if (behaviour.isEmpty()) {
        f.remove();
        return;
    }
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(behaviour);
}

int LocalSmtp::Received() const
{
    return int(QDir(dir.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
}
