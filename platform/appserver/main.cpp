// nfse-appserver: the application server process. Reads its settings, listens, and
// serves the remote data modules registered in its library until SIGTERM or
// SIGINT, on which it lets calls in progress answer and stops cleanly. Beside the
// workers, a thread of its own settles the batches a crash interrupted. A fatal
// signal leaves a crash report on standard error (core/base/CrashReport.h).
#include "platform/appserver/NetServer.h"
#include "platform/appserver/common/ServerDatabase.h"
#include "platform/appserver/ServerLog.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/SettingValue.h"
#include "platform/appserver/email/MailTransport.h"
#include "platform/appserver/gateway/GatewayFactory.h"
#include "platform/appserver/operations/Transmission.h"
#include "platform/appserver/operations/BatchRecovery.h"
#include "platform/framework/core/base/CrashReport.h"
#include "platform/framework/core/base/LocalTimeZone.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void Fatal(const QString &text)
{
    std::fprintf(stderr, "nfse-appserver: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char **argv)
{
    PinLocalTimeZone(); // before any thread: it sets TZ
    // SIGTERM and SIGINT are blocked in every thread (threads inherit the mask made
    // here, before any starts) and read from a descriptor by the event loop. Delivered
    // to handlers, they would also reach the ones the embedded database engine installs
    // when it loads (at the first connection, whenever that is), which shut the engine
    // down on a thread of its own: every connection closed under the calls still
    // running, and the orderly stop crashing on it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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
    // The operations read their keys at each call; a value that does not read
    // stops the start here rather than failing every transmission or e-mail.
    try {
        const SettingValue value = [&settings](const QString &key, const QVariant &fallback) {
            return settings.Value(key, fallback);
        };
        CheckGatewaySettings(value, settings.Keys(QStringLiteral("gatewaykind")),
                             QFileInfo(settings.path).absolutePath());
        TransmissionSettings::FromSettings(value);
        MailSettings::FromSettings(value, QString(), QString());
    } catch (const std::exception &error) {
        Fatal(QString::fromUtf8(error.what()));
        return 2;
    }

    ServerLog log;
    log.Open(settings.logFile);
    // Certificates of the national standard that expire soon, said while there is time.
    try {
        const QStringList warnings = GatewayStartWarnings(
            [&settings](const QString &key, const QVariant &fallback) { return settings.Value(key, fallback); },
            settings.Keys(QStringLiteral("gatewaykind")), QFileInfo(settings.path).absolutePath());
        for (const QString &line : warnings)
            log.Write(QStringLiteral("aviso: %1").arg(line));
    } catch (const std::exception &failure) {
        log.Write(QStringLiteral("aviso: %1").arg(QString::fromUtf8(failure.what())));
    }
    // The client library reads its folder once: set it before any worker connects
    // (the settings admit no database but Firebird).
    try {
        nfse::db::PrepareFirebirdEnvironment();
    } catch (const std::exception &error) {
        Fatal(QString::fromUtf8(error.what()));
        return 1;
    }

    const int signalFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        Fatal(QStringLiteral("não foi possível preparar o tratamento de sinais."));
        return 1;
    }
    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info;
        while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        log.Write(QStringLiteral("sinal de término recebido"));
        QCoreApplication::quit();
    });
    std::signal(SIGPIPE, SIG_IGN);

    NetServer server(settings, log, [&settings](const QString &name) { return OpenServerDatabase(settings, name); });
    QString error;
    if (!server.Listen(error)) {
        Fatal(error);
        return 1;
    }
    // A database that cannot be opened does not stop the server (it may come up
    // later; each call then says why it failed), but the log tells at once. One with
    // a schema this server does not know stops it: every call would fail or, worse,
    // half work.
    try {
        OpenServerDatabase(settings, QStringLiteral("nfse-appserver-probe"));
        RequireServerSchema(settings, QStringLiteral("nfse-appserver-probe"));
    } catch (const ESchemaMismatch &mismatch) {
        Fatal(mismatch.message());
        log.Write(mismatch.message());
        nfse::db::CloseDatabase(QStringLiteral("nfse-appserver-probe"));
        server.Shutdown(0);
        nfse::db::ShutdownFirebird();
        return 1;
    } catch (const std::exception &failure) {
        log.Write(QStringLiteral("aviso: %1").arg(QString::fromUtf8(failure.what())));
    }
    nfse::db::CloseDatabase(QStringLiteral("nfse-appserver-probe"));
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
    // After the probe: a first run at once settles what a crash left past its lease.
    BatchRecovery recovery(settings, log);
    recovery.Start();
    const int rc = QCoreApplication::exec();
    // A run in progress gives up between look-ups while the calls finish; its
    // connections close before the engine shuts down.
    recovery.RequestStop();
    server.Shutdown(30000);
    recovery.Stop();
    nfse::db::ShutdownFirebird();
    return rc;
}
