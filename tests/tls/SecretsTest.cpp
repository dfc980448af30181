// Secrets stay secret: the access token, the SMTP password, the key passphrase and
// the database password never appear in the server's log or output, in an error
// message to the client, in a crash report of either program, nor on the command
// line of the programs as scripts/lib/start.sh starts them. The crash report itself
// is checked on real processes killed by SIGSEGV.
#include "tests/appserver/AppServerProcess.h"
#include "tests/tls/TlsBackend.h"
#include "tests/tls/TlsCertificates.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/net/TNetConnection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <gtest/gtest.h>

namespace {

const QString ServerToken = QStringLiteral("token-SEGREDO-4b1f9e\u00e7");
const QString WrongToken = QStringLiteral("token-errado-SEGREDO-93c2");
const QString SmtpPassword = QStringLiteral("smtp-SEGREDO-77aa");
const QString DbPassword = QStringLiteral("banco-SEGREDO-5d0e");

QStringList Secrets()
{
    return {ServerToken, WrongToken, SmtpPassword, DbPassword, TestCertificates::Passphrase()};
}

// Every secret found in `text`, for a readable failure.
QStringList Leaks(const QString &text)
{
    QStringList found;
    for (const QString &secret : Secrets())
        if (text.contains(secret))
            found << secret;
    return found;
}

QString ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString CommandLine(qint64 pid)
{
    QByteArray raw = QByteArray::fromStdString(
        ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).toStdString());
    return QString::fromUtf8(raw.replace('\0', ' '));
}

// An SMTP server that offers AUTH PLAIN and refuses every login, keeping what it
// was sent: the password does reach the network, where it belongs.
class RefusingSmtp : public QObject {
public:
    RefusingSmtp()
    {
        listener.listen(QHostAddress::LocalHost, 0);
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                s->setParent(this);
                s->write("220 teste ESMTP\r\n");
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            }
        });
    }
    quint16 Port() const { return listener.serverPort(); }
    QByteArray received;

private:
    void Serve(QTcpSocket *s)
    {
        while (s->canReadLine()) {
            const QByteArray line = s->readLine();
            received += line;
            const QByteArray verb = line.left(4).toUpper();
            if (verb == "EHLO")
                s->write("250-teste\r\n250 AUTH PLAIN\r\n");
            else if (line.toUpper().startsWith("AUTH PLAIN") && line.trimmed().size() <= 10)
                s->write("334 \r\n");
            else if (verb == "AUTH" || awaitingCredentials(line))
                s->write("535 5.7.8 autenticacao recusada\r\n");
            else if (verb == "QUIT") {
                s->write("221 tchau\r\n");
                s->disconnectFromHost();
            } else
                s->write("250 ok\r\n");
        }
    }
    bool awaitingCredentials(const QByteArray &line) const
    {
        return !line.contains(' ') && received.toUpper().contains("AUTH PLAIN\r\n");
    }
    QTcpServer listener;
};

// Whether the process has a handler for SIGILL: the crash report's, since nothing
// else in these programs catches it (the sanitizers leave it alone).
bool CrashReportInstalled(qint64 pid)
{
    const QString status = ReadAll(QStringLiteral("/proc/%1/status").arg(pid));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("SigCgt:\\s*([0-9a-f]+)")).match(status);
    return m.hasMatch() && (m.captured(1).toULongLong(nullptr, 16) >> (SIGILL - 1) & 1) != 0;
}

// Kills `process` with SIGSEGV once its crash report is installed; its whole output.
QString CrashWithSegv(QProcess &process)
{
    QDeadlineTimer deadline(30000);
    while (!CrashReportInstalled(process.processId()) && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_TRUE(CrashReportInstalled(process.processId()));
    ::kill(pid_t(process.processId()), SIGSEGV);
    EXPECT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAll());
    // A sanitizer's handler, run after the report, ends the process with its own
    // status; otherwise the process dies of the signal.
    if (output.contains(QLatin1String("AddressSanitizer")))
        EXPECT_NE(process.exitCode(), 0);
    else
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    return output;
}

void ExpectCrashReport(const QString &output, const QString &program)
{
    EXPECT_NE(output.indexOf(program + QStringLiteral(": falha fatal, sinal 11 (SIGSEGV). Pilha de chamadas:")), -1)
        << output.toStdString();
    EXPECT_NE(output.indexOf(program + QStringLiteral(": fim do relatório de falha.")), -1);
    // The frames are the program's own and its libraries'.
    EXPECT_NE(output.indexOf(QRegularExpression(QStringLiteral("\\[0x[0-9a-f]+\\]"))), -1);
}

TEST(Secrets, ServerKeepsThemOutOfLogErrorsAndCrashReport)
{
    ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();
    ASSERT_TRUE(FixtureBackend().Ready()) << FixtureBackend().Problem().toStdString();
    const QString db = FixtureBackend().DatabasePath();
    RefusingSmtp smtp;
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("appserver.log"));

    AppServerProcess server({{QStringLiteral("server/token"), ServerToken},
                             {QStringLiteral("server/log"), logFile},
                             {QStringLiteral("server/certificate"), Certificates().server},
                             {QStringLiteral("server/privatekey"), Certificates().encryptedKey},
                             {QStringLiteral("database/Database"), db},
                             {QStringLiteral("email/from"), QStringLiteral("nfse@empresa.com.br")},
                             {QStringLiteral("smtp/host"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("smtp/port"), QString::number(smtp.Port())},
                             {QStringLiteral("smtp/user"), QStringLiteral("faturamento")},
                             {QStringLiteral("smtp/starttls"), QStringLiteral("false")}});
    server.environment.insert(QStringLiteral("NFSE_RUN_DIR"), FixtureBackend().RunDir());
    server.environment.insert(QStringLiteral("NFSE_SMTP_PASSWORD"), SmtpPassword);
    server.environment.insert(QStringLiteral("NFSE_DB_PASSWORD"), DbPassword);
    server.environment.insert(QStringLiteral("NFSE_APPSERVER_KEY_PASSPHRASE"), TestCertificates::Passphrase());
    // The log goes to its file, where Start() finds the ready line.
    ASSERT_TRUE(server.Start()) << server.Output().toStdString() << ReadAll(logFile).toStdString();
    const quint16 port = server.Port();
    const qint64 pid = server.Process().processId();
    EXPECT_TRUE(Leaks(CommandLine(pid)).isEmpty()) << CommandLine(pid).toStdString();

    HostSession().Reset();
    HostSession().SetTls(true);
    HostSession().SetTlsCaFile(Certificates().ca);
    TNetConnection net;
    net.ServerName = QString::fromLatin1(AppServer::ServerName);
    net.ThrowException = true;
    net.Host = QStringLiteral("127.0.0.1");
    net.Port = port;
    net.CallTimeoutMs = 60000;
    QStringList toClient;
    const auto call = [&](const QString &method, const VariantArray &args) {
        bool failed = false;
        Variant payload;
        try {
            AppServer::Unwrap(net.AppServer().Call(method, args), failed, payload);
            // An operation reply carries its message as element 1.
            const Variant text = payload.isArray() && payload.count() > 1 ? payload.toArray().at(1) : payload;
            toClient << (text.isArray() || text.isPacket() ? QString() : text.toString());
        } catch (const ENetError &e) {
            toClient << e.message();
        }
    };

    // A caller with a wrong token is refused without either token in the answer.
    net.Token = WrongToken;
    net.Open();
    call(AppServer::Method::GetTipoOper, {Variant(""), Variant("T"), Variant("S")});
    EXPECT_EQ(toClient.last(), QStringLiteral("Acesso negado ao servidor de aplicação: token de acesso inválido."));

    // The e-mail of an accepted NFS-e, refused by the SMTP server: the password went
    // out to it, and comes back nowhere.
    net.Close();
    net.Token = ServerToken;
    net.Open();
    call(AppServer::Method::SendEmailNFSe, {Variant("N"), Variant("0001"), Variant("L04"), Variant("")});
    EXPECT_NE(toClient.last().indexOf(QStringLiteral("usuário ou senha do servidor de e-mail recusados")), -1)
        << toClient.last().toStdString();
    EXPECT_NE(smtp.received.indexOf(QByteArray("\0faturamento\0", 13).append(SmtpPassword.toUtf8()).toBase64()), -1)
        << smtp.received.toStdString();
    // A method that fails on its arguments.
    call(AppServer::Method::Cancelamento, {Variant("0001"), Variant("L01"), Variant(""), Variant("")});
    net.Close();

    const QString output = CrashWithSegv(server.Process());
    ExpectCrashReport(output, QStringLiteral("nfse-appserver"));
    const QString log = ReadAll(logFile);
    EXPECT_NE(log.indexOf(QStringLiteral("resultado=falha \"Acesso negado")), -1) << log.toStdString();
    EXPECT_NE(log.indexOf(QStringLiteral("metodo=\"SendEmailNFSe\"")), -1);
    for (const QString &text : toClient)
        EXPECT_TRUE(Leaks(text).isEmpty()) << text.toStdString();
    EXPECT_TRUE(Leaks(output).isEmpty()) << Leaks(output).join(u',').toStdString();
    EXPECT_TRUE(Leaks(log).isEmpty()) << Leaks(log).join(u',').toStdString();
    HostSession().Reset();
}

TEST(Secrets, ServerStartFailuresDoNotEchoThem)
{
    ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();
    // A wrong passphrase, and a database the server cannot open with its password.
    AppServerProcess server({{QStringLiteral("server/token"), ServerToken},
                             {QStringLiteral("server/certificate"), Certificates().server},
                             {QStringLiteral("server/privatekey"), Certificates().encryptedKey},
                             {QStringLiteral("server/keypassphrase"), WrongToken}});
    EXPECT_FALSE(server.Start(15000));
    server.Process().waitForFinished(15000);
    EXPECT_EQ(server.Process().exitCode(), 2);
    EXPECT_NE(server.Output().indexOf(QStringLiteral("frase-senha incorreta")), -1) << server.Output().toStdString();
    EXPECT_TRUE(Leaks(server.Output()).isEmpty()) << server.Output().toStdString();

    AppServerProcess noDatabase({{QStringLiteral("server/token"), ServerToken},
                                 {QStringLiteral("database/Database"), QStringLiteral("/nao/existe/nfse.fdb")}});
    noDatabase.environment.insert(QStringLiteral("NFSE_RUN_DIR"), FixtureBackend().RunDir());
    noDatabase.environment.remove(QStringLiteral("NFSE_DB_DATABASE"));
    noDatabase.environment.insert(QStringLiteral("NFSE_DB_PASSWORD"), DbPassword);
    ASSERT_TRUE(noDatabase.Start()) << noDatabase.Output().toStdString();
    EXPECT_NE(noDatabase.Output().indexOf(QStringLiteral("aviso: ")), -1) << noDatabase.Output().toStdString();
    EXPECT_EQ(noDatabase.Stop(), 0);
    EXPECT_TRUE(Leaks(noDatabase.Output()).isEmpty()) << noDatabase.Output().toStdString();
}

TEST(Secrets, HostCrashReportHoldsNoSecret)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("host.ini"));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[session]\ncompany=01\nbranch=0001\noperator=TESTE\n[server]\nhost=127.0.0.1\nport=1\ntoken=" +
                   WrongToken.toUtf8() + "\n[database]\nPassword=" + DbPassword.toUtf8() + "\n");
    }
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(Session::TokenEnvironmentVariable), ServerToken);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/nfse-host"),
               {QStringLiteral("--settings"), settings});
    ASSERT_TRUE(host.waitForStarted(30000));
    EXPECT_TRUE(Leaks(CommandLine(host.processId())).isEmpty());
    const QString output = CrashWithSegv(host);
    ExpectCrashReport(output, QStringLiteral("nfse-host"));
    EXPECT_TRUE(Leaks(output).isEmpty()) << output.toStdString();
}

// Runs scripts/lib/start.sh as a user would (offscreen, on a short tour that opens
// the screen, so that the host connects with the token) and looks at the two
// programs while they run: the token it made is in their environment only.
TEST(Secrets, StartScriptPassesTheTokenOutsideTheCommandLine)
{
    const QDir build(qEnvironmentVariable("NFSE_BUILD_DIR"));
    const QString source = qEnvironmentVariable("NFSE_SOURCE_DIR");
    if (QFileInfo(build.absolutePath()).dir().absolutePath() != QDir(source).absoluteFilePath(QStringLiteral("build")))
        GTEST_SKIP() << "the build folder is not under the source's build/, where start.sh looks";
    QTemporaryDir run;
    const QString tour = run.filePath(QStringLiteral("roteiro.txt"));
    {
        QFile file(tour);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("open DFS61000\nclose\n");
    }
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NFSE_PRESET"), build.dirName());
    env.insert(QStringLiteral("NFSE_RUN_DIR"), run.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("NFSE_TOUR_SCRIPT"), tour);
    env.remove(QStringLiteral("NFSE_TOUR_SHOTS"));
    env.remove(QStringLiteral("NFSE_PORT"));
    for (const char *name : {"NFSE_ACCESS_TOKEN", "NFSE_APPSERVER_TOKEN", "NFSE_DB_DATABASE", "NFSE_DB_DRIVER"})
        env.remove(QString::fromLatin1(name));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {source + QStringLiteral("/scripts/lib/start.sh")});
    ASSERT_TRUE(script.waitForStarted(10000));

    // Our run's programs: their environment names our run folder.
    const QByteArray marker = "NFSE_RUN_DIR=" + run.path().toUtf8();
    QMap<QString, QString> lines; // program -> command line
    QString token;
    QDeadlineTimer deadline(240000);
    while (script.state() != QProcess::NotRunning && lines.size() < 2 && !deadline.hasExpired()) {
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
            const QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
            if (program != u"nfse-appserver" && program != u"nfse-host")
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!environ.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> vars = environ.readAll().split('\0');
            if (!vars.contains(marker))
                continue;
            for (const QByteArray &var : vars)
                if (var.startsWith("NFSE_APPSERVER_TOKEN=") || var.startsWith("NFSE_ACCESS_TOKEN="))
                    token = QString::fromUtf8(var.mid(var.indexOf('=') + 1));
            lines.insert(program, CommandLine(pid.toLongLong()));
        }
        script.waitForFinished(20);
    }
    script.waitForFinished(240000);
    const QString output = QString::fromUtf8(script.readAll());
    ASSERT_EQ(lines.size(), 2) << output.toStdString();
    ASSERT_GE(token.size(), 16);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        EXPECT_FALSE(it.value().contains(token)) << it.key().toStdString() << ": " << it.value().toStdString();
        EXPECT_TRUE(it.value().contains(QStringLiteral("--config")) || it.value().contains(QStringLiteral("--settings")));
    }
    EXPECT_FALSE(output.contains(token));
    // Nor in anything the run left: settings, logs, outputs.
    QDirIterator files(run.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QLatin1String(".fdb")) || path.endsWith(QLatin1String(".png")) || path.contains(u"/firebird/"))
            continue;
        EXPECT_FALSE(ReadAll(path).contains(token)) << path.toStdString();
    }
}

} // namespace
