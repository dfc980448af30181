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

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace {

int Fail(const QString &text) { return StandInProgram::Fail(QStringLiteral("nfse-municipio"), text); }

} // namespace

int main(int argc, char **argv)
{
    StandInProgram::BlockStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-municipio"));
    const QString configPath =
        StandInProgram::ConfigFile(app, QStringLiteral("Substituto local do serviço de NFS-e de Londrina."));
    if (configPath.isEmpty())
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
        code = StandInProgram::Run(app, QStringLiteral("nfse-municipio"), server.Url());
    }
    ReleaseThreadConnections();
    nfse::db::CloseDatabase(connection);
    return code;
}
