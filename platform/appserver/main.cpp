// nfse-appserver: the application server process. Reads its settings, listens, and
// serves the remote data modules registered in its library until SIGTERM or
// SIGINT, on which it lets calls in progress answer and stops cleanly; SIGHUP opens
// its log file again (logrotate renames it first). Beside the
// workers, a thread of its own settles the batches a crash interrupted. A fatal
// signal leaves a crash report on standard error (core/base/CrashReport.h).
//
// main reads as the start does, one named step a line; a step that cannot go on
// throws StartRefused with the exit code and the text for standard error.
#include "platform/appserver/ListProcesses.h"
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
#include <QSqlQuery>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Exit codes: 2 for settings that do not read, 1 for everything else that stops the start.
constexpr int kBadSettings = 2;
constexpr int kCannotStart = 1;

struct StartRefused {
    int exitCode;
    QString text;
};

void Fatal(const QString &text)
{
    std::fprintf(stderr, "nfse-appserver: %s\n", qPrintable(text));
}

// SIGTERM, SIGINT and SIGHUP are blocked in every thread (threads inherit the mask made
// here, before any starts) and read from a descriptor by the event loop. Delivered
// to handlers, they would also reach the ones the embedded database engine installs
// when it loads (at the first connection, whenever that is), which shut the engine
// down on a thread of its own: every connection closed under the calls still
// running, and the orderly stop crashing on it.
sigset_t BlockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

QString ConfigPathFromCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Servidor de aplicação da NFS-e de Londrina."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Arquivo de configuração (INI)."),
                                          QStringLiteral("arquivo"));
    parser.addOption(configOption);
    QCommandLineOption listRole(QString::fromLatin1(list_processes::kRoleSwitch + 2),
                                QStringLiteral("Processo de listagem (iniciado pelo próprio servidor)."));
    listRole.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(listRole);
    parser.process(app);
    const QString path = parser.value(configOption);
    return path.isEmpty() ? qEnvironmentVariable("NFSE_APPSERVER_CONFIG") : path;
}

ServerSettings ReadSettings(const QString &configPath)
{
    try {
        return ServerSettings::Load(configPath);
    } catch (const ESettingsError &error) {
        throw StartRefused{kBadSettings, QString::fromUtf8(error.what())};
    }
}

// The operations read their keys at each call; a value that does not read stops the
// start here rather than failing every transmission or e-mail.
void CheckOperationSettings(const ServerSettings &settings)
{
    try {
        const SettingValue value = [&settings](const QString &key, const QVariant &fallback) {
            return settings.Value(key, fallback);
        };
        CheckGatewaySettings(value, settings.Keys(QStringLiteral("gatewaykind")),
                             QFileInfo(settings.path).absolutePath());
        TransmissionSettings::FromSettings(value);
        MailSettings::FromSettings(value, QString(), QString());
    } catch (const std::exception &error) {
        throw StartRefused{kBadSettings, QString::fromUtf8(error.what())};
    }
}

// Certificates of the national standard that expire soon (or cannot be read), said in
// the log while there is time; the start goes on.
void LogCertificateWarnings(const ServerSettings &settings, ServerLog &log)
{
    try {
        const QStringList warnings = GatewayStartWarnings(
            [&settings](const QString &key, const QVariant &fallback) { return settings.Value(key, fallback); },
            settings.Keys(QStringLiteral("gatewaykind")), QFileInfo(settings.path).absolutePath());
        for (const QString &line : warnings)
            log.Write(QStringLiteral("aviso: %1").arg(line));
    } catch (const std::exception &failure) {
        log.Write(QStringLiteral("aviso: %1").arg(QString::fromUtf8(failure.what())));
    }
}

// The client library reads its folder once: set it before any worker connects (the
// settings admit no database but Firebird).
void PrepareDatabaseEngine()
{
    try {
        nfse::db::PrepareFirebirdEnvironment();
    } catch (const std::exception &error) {
        throw StartRefused{kCannotStart, QString::fromUtf8(error.what())};
    }
}

// The signals blocked at the start, read from a descriptor in the event loop: a stop
// signal ends the loop, which returns to main's orderly stop; SIGHUP reopens the log.
class SignalLoop {
public:
    SignalLoop(const sigset_t &blocked, ServerLog &log)
        : m_fd(::signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC))
    {
        if (m_fd < 0)
            throw StartRefused{kCannotStart, QStringLiteral("não foi possível preparar o tratamento de sinais.")};
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this, &log] {
            bool stop = false, reopen = false;
            signalfd_siginfo info;
            while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
                stop = stop || info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT;
                reopen = reopen || info.ssi_signo == SIGHUP;
            }
            if (reopen)
                log.Reopen();
            if (stop) {
                log.Write(QStringLiteral("sinal de término recebido"));
                QCoreApplication::quit();
            }
        });
    }
    ~SignalLoop()
    {
        m_notifier.reset();
        ::close(m_fd);
    }
    SignalLoop(const SignalLoop &) = delete;
    SignalLoop &operator=(const SignalLoop &) = delete;

private:
    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

void OpenTheDoor(NetServer &server)
{
    QString error;
    if (!server.Listen(error))
        throw StartRefused{kCannotStart, error};
}

// A database that cannot be opened does not stop the server (it may come up later;
// each call then says why it failed), but the log tells at once. One with a schema
// this server does not know stops it: every call would fail or, worse, half work.
// Returns false, having logged it, on the latter.
bool CheckTheSchema(const ServerSettings &settings, ServerLog &log)
{
    const QString probe = QStringLiteral("nfse-appserver-probe");
    bool known = true;
    try {
        OpenServerDatabase(settings, probe);
        RequireServerSchema(settings, probe);
        // The audit trail is append-only only for a user that does not own it.
        QSqlQuery owner(QSqlDatabase::database(probe, false));
        if (owner.exec(QStringLiteral("SELECT TRIM(CURRENT_USER), TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS "
                                      "WHERE RDB$RELATION_NAME = 'AUDITORIA'")) &&
            owner.next() &&
            (owner.value(0).toString() == owner.value(1).toString() || owner.value(0).toString() == u"SYSDBA"))
            log.Write(QStringLiteral("aviso: o servidor de aplicação entra no banco de dados como %1, que pode alterar "
                                     "e apagar a trilha de auditoria; use um usuário que não seja o dono "
                                     "([database] ServerUser, docs/database.md)")
                          .arg(owner.value(0).toString()));
    } catch (const ESchemaMismatch &mismatch) {
        Fatal(mismatch.message());
        log.Write(mismatch.message());
        known = false;
    } catch (const std::exception &failure) {
        log.Write(QStringLiteral("aviso: %1").arg(QString::fromUtf8(failure.what())));
    }
    nfse::db::CloseDatabase(probe);
    return known;
}

// Clients will refuse such a certificate; the log says why at once.
void WarnOfTheCertificate(const ServerSettings &settings, ServerLog &log)
{
    if (!settings.Tls())
        return;
    const QSslCertificate &certificate = settings.certificateChain.first();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (certificate.expiryDate() < now)
        log.Write(QStringLiteral("aviso: o certificado do servidor expirou em %1")
                      .arg(certificate.expiryDate().toUTC().toString(Qt::ISODate)));
    else if (certificate.effectiveDate() > now)
        log.Write(QStringLiteral("aviso: o certificado do servidor só vale a partir de %1")
                      .arg(certificate.effectiveDate().toUTC().toString(Qt::ISODate)));
}

void LogReady(const ServerSettings &settings, const NetServer &server, ServerLog &log)
{
    log.Write(QStringLiteral("servidor pronto em %1:%2 com %3 worker(s)%4, instância %5")
                  .arg(settings.listenAddress)
                  .arg(server.Port())
                  .arg(settings.workers)
                  .arg(settings.Tls() ? QStringLiteral(", TLS") : QString(), server.InstanceId()));
}

// A run in progress gives up between look-ups while the calls finish; its
// connections close before the engine shuts down.
void StopInOrder(NetServer &server, BatchRecovery &recovery)
{
    recovery.RequestStop();
    server.Shutdown(30000);
    list_processes::Stop();
    recovery.Stop();
    nfse::db::ShutdownFirebird();
}

int Run(QCoreApplication &app, const sigset_t &stopSignals)
{
    const ServerSettings settings = ReadSettings(ConfigPathFromCommandLine(app));
    CheckOperationSettings(settings);
    ServerLog log;
    log.Open(settings.logFile);
    LogCertificateWarnings(settings, log);
    PrepareDatabaseEngine();
    SignalLoop signalLoop(stopSignals, log);
    std::signal(SIGPIPE, SIG_IGN);

    NetServer server(settings, log, [&settings](const QString &name) { return OpenServerDatabase(settings, name); });
    OpenTheDoor(server);
    if (!CheckTheSchema(settings, log)) {
        server.Shutdown(0);
        nfse::db::ShutdownFirebird();
        return kCannotStart;
    }
    WarnOfTheCertificate(settings, log);
    list_processes::Start(settings, log, QCoreApplication::applicationFilePath());
    LogReady(settings, server, log);
    // After the schema check: a first run at once settles what a crash left past its lease.
    BatchRecovery recovery(settings, log);
    recovery.Start();
    const int rc = QCoreApplication::exec();
    StopInOrder(server, recovery);
    return rc;
}

// A list process (ListProcesses.h): the server's settings, its own connection, and
// the list calls its socket brings until the server closes it.
int RunListProcess(QCoreApplication &app)
{
    const ServerSettings settings = ReadSettings(ConfigPathFromCommandLine(app));
    PrepareDatabaseEngine();
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C in a terminal reaches the whole group: the server stops, and ends this
    // process once its call has answered. SIGHUP is the server's log reopening.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    const int rc = list_processes::RunChild(settings);
    nfse::db::ShutdownFirebird();
    return rc;
}

bool IsListProcess(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], list_processes::kRoleSwitch) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    PinLocalTimeZone(); // before any thread: it sets TZ
    const bool listProcess = IsListProcess(argc, argv);
    // A list process keeps the default signals: the server ends it by closing its socket.
    const sigset_t stopSignals = listProcess ? sigset_t{} : BlockStopSignals();
    InstallCrashReport(listProcess ? "nfse-appserver (listagem)" : "nfse-appserver");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-appserver"));
    try {
        if (listProcess)
            return RunListProcess(app);
        return Run(app, stopSignals);
    } catch (const StartRefused &refused) {
        Fatal(refused.text);
        return refused.exitCode;
    }
}
