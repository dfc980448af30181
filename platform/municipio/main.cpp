// nfse-municipio: a stand-in of Londrina's NFS-e web service on loopback, for
// development, demonstrations and tests (MunicipioServer.h). Reads an INI file:
//
//   [municipio]
//   listen=127.0.0.1         loopback only
//   port=0                   0: a free port
//   certificate=, privatekey=   PEM files; HTTPS when set (NFSE_MUNICIPIO_KEY_PASSPHRASE)
//   logins=                  the logins it accepts (LondrinaCredentials' form, mode 600)
//   delayms=0                time before each answer
//   dropafterread=false      true: carry the request out, close without answering
//   faultmatch=              the faults only for "METHOD /path..." starting so
//   latedays=30              the simulator's late-RPS warning
//   [database]               its database with the GW* tables (docs/database.md)
//
// Prints "nfse-municipio: pronto em <url>" when it listens; stops on SIGTERM/SIGINT.
#include "platform/municipio/MunicipioServer.h"

#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int Fail(const QString &text)
{
    std::fprintf(stderr, "nfse-municipio: %s\n", qPrintable(text));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-municipio"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Substituto local do serviço de NFS-e de Londrina."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Arquivo de configuração (INI)."), QStringLiteral("arquivo"));
    parser.addOption(configOption);
    parser.process(app);
    const QString configPath = parser.value(configOption);
    if (configPath.isEmpty() || !QFileInfo::exists(configPath))
        return Fail(QStringLiteral("informe o arquivo de configuração com -c."));
    QSettings ini(configPath, QSettings::IniFormat);
    const QString base = QFileInfo(configPath).absolutePath();

    MunicipioSettings settings;
    QString error;
    if (!StandInHttpSettings::FromIni(ini, QStringLiteral("municipio"), base, "NFSE_MUNICIPIO_KEY_PASSPHRASE",
                                      settings.http, error))
        return Fail(error);
    bool ok = true;
    settings.simulator.lateAfterDays = ini.value(QStringLiteral("municipio/latedays"), 30).toInt(&ok);
    if (!ok || settings.simulator.lateAfterDays < 1)
        return Fail(QStringLiteral("[municipio] latedays inválido."));

    LondrinaCredentials logins;
    try {
        logins = LondrinaCredentials::Load(StandInHttpSettings::PathOf(ini, QStringLiteral("municipio/logins"), base));
    } catch (const std::exception &failure) {
        return Fail(QString::fromUtf8(failure.what()));
    }

    const QString connection = QStringLiteral("municipio");
    try {
        const nfse::db::TDatabaseSettings database = nfse::db::TDatabaseSettings::FromSettings(&ini);
        if (database.Driver == QLatin1String("QIBASE"))
            nfse::db::PrepareFirebirdEnvironment();
        nfse::db::OpenDatabase(database, connection);
    } catch (const std::exception &failure) {
        return Fail(QString::fromUtf8(failure.what()));
    }

    int code = 0;
    {
        MunicipioServer server(settings, logins, connection);
        if (!server.Listen(error))
            return Fail(error);
        const int signalFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
        QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            }
            QCoreApplication::quit();
        });
        std::signal(SIGPIPE, SIG_IGN);
        std::printf("nfse-municipio: pronto em %s\n", qPrintable(server.Url()));
        std::fflush(stdout);
        code = app.exec();
    }
    ReleaseThreadConnections();
    nfse::db::CloseDatabase(connection);
    return code;
}
