// nfse-appserver: the application server process. Reads its settings, listens, and
// serves the remote data modules registered in its library until SIGTERM or
// SIGINT, on which it lets calls in progress answer and stops cleanly. A fatal
// signal leaves a crash report on standard error (core/base/CrashReport.h).
#include "platform/appserver/NetServer.h"
#include "platform/appserver/ServerDatabase.h"
#include "platform/appserver/ServerLog.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/framework/core/base/CrashReport.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT go to the event loop, which shuts down in order.
void CatchTermination()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void Fatal(const QString &text)
{
    std::fprintf(stderr, "nfse-appserver: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char **argv)
{
    InstallCrashReport("nfse-appserver");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-appserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Servidor de aplicação da NFS-e de Londrina."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Arquivo de configuração (INI)."),
                                          QStringLiteral("arquivo"));
    parser.addOption(configOption);
    parser.process(app);
    QString configPath = parser.value(configOption);
    if (configPath.isEmpty())
        configPath = qEnvironmentVariable("NFSE_APPSERVER_CONFIG");

    ServerSettings settings;
    try {
        settings = ServerSettings::Load(configPath);
    } catch (const ESettingsError &error) {
        Fatal(QString::fromUtf8(error.what()));
        return 2;
    }

    ServerLog log;
    log.Open(settings.logFile);
    // The client library reads its folder once: set it before any worker connects.
    if (settings.database.Driver == QLatin1String("QIBASE")) {
        try {
            nfse::db::PrepareFirebirdEnvironment();
        } catch (const std::exception &error) {
            Fatal(QString::fromUtf8(error.what()));
            return 1;
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        Fatal(QStringLiteral("não foi possível preparar o tratamento de sinais."));
        return 1;
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        log.Write(QStringLiteral("sinal de término recebido"));
        QCoreApplication::quit();
    });
    CatchTermination();
    std::signal(SIGPIPE, SIG_IGN);

    NetServer server(settings, log, [&settings](const QString &name) { return OpenServerDatabase(settings, name); });
    QString error;
    if (!server.Listen(error)) {
        Fatal(error);
        return 1;
    }
    // A database that cannot be opened does not stop the server (it may come up
    // later; each call then says why it failed), but the log tells at once.
    try {
        OpenServerDatabase(settings, QStringLiteral("nfse-appserver-probe"));
    } catch (const std::exception &failure) {
        log.Write(QStringLiteral("aviso: %1").arg(QString::fromUtf8(failure.what())));
    }
    nfse::db::CloseDatabase(QStringLiteral("nfse-appserver-probe"));
    // The Firebird client, loaded by the probe, puts its own SIGTERM handler in
    // front, which shuts the engine down on a thread of its own while Shutdown()
    // still uses it: a crash at exit. The server's orderly stop takes the signals back.
    CatchTermination();
    if (settings.Tls()) {
        // Clients will refuse such a certificate; the log says why at once.
        const QSslCertificate &certificate = settings.certificateChain.first();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (certificate.expiryDate() < now)
            log.Write(QStringLiteral("aviso: o certificado do servidor expirou em %1")
                          .arg(certificate.expiryDate().toUTC().toString(Qt::ISODate)));
        else if (certificate.effectiveDate() > now)
            log.Write(QStringLiteral("aviso: o certificado do servidor só vale a partir de %1")
                          .arg(certificate.effectiveDate().toUTC().toString(Qt::ISODate)));
    }
    log.Write(QStringLiteral("servidor pronto em %1:%2 com %3 worker(s)%4")
                  .arg(settings.listenAddress)
                  .arg(server.Port())
                  .arg(settings.workers)
                  .arg(settings.Tls() ? QStringLiteral(", TLS") : QString()));
    const int rc = QCoreApplication::exec();
    server.Shutdown(30000);
    nfse::db::ShutdownFirebird();
    return rc;
}
