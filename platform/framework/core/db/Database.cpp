// Opening the host's database from settings; see Database.h.
#include "platform/framework/core/db/Database.h"

#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlError>

namespace nfse::db {

namespace {

QString Setting(QSettings *settings, const char *key, const char *env, const QString &fallback)
{
    const QString fromEnv = qEnvironmentVariable(env);
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (settings) {
        const QString value = settings->value(QStringLiteral("database/") + QLatin1String(key))
                                  .toString();
        if (!value.isEmpty())
            return value;
    }
    return fallback;
}

// host:/path, host/port:/path or inet://host/path name a server; a path, absolute or
// relative, the embedded engine.
bool HasHost(const QString &database)
{
    if (database.startsWith(QLatin1Char('/')) || database.startsWith(QLatin1Char('.')))
        return false;
    return database.contains(QLatin1Char(':'));
}

} // namespace

TDatabaseSettings TDatabaseSettings::FromSettings(QSettings *settings)
{
    TDatabaseSettings s;
    s.Driver = Setting(settings, "Driver", "NFSE_DB_DRIVER", QStringLiteral("QIBASE")).toUpper();
    const bool firebird = s.Driver == QLatin1String("QIBASE");
    s.Database = Setting(settings, "Database", "NFSE_DB_DATABASE",
                         firebird ? DefaultDatabasePath() : QString());
    s.User = Setting(settings, "User", "NFSE_DB_USER",
                     firebird ? QStringLiteral("SYSDBA") : QString());
    s.Password = Setting(settings, "Password", "NFSE_DB_PASSWORD", QString());
    s.Role = Setting(settings, "Role", "NFSE_DB_ROLE", QString());
    return s;
}

bool TDatabaseSettings::IsEmbedded() const
{
    return Driver == QLatin1String("QIBASE") && !HasHost(Database);
}

QString TDatabaseSettings::DisplayName() const
{
    return Driver == QLatin1String("QIBASE") ? Database : QStringLiteral("ODBC");
}

QString DefaultDatabasePath()
{
    return RunDir() + QStringLiteral("/nfse.fdb");
}

namespace {

// The project's Firebird server keeps its files in FOLDER/data beside FOLDER/server.pid
// and FOLDER/port. In Classic mode it opens them shared under its own lock folder, so an
// embedded engine, with another lock folder, would open the same file beside it and
// each would write pages the other does not know of: such a file is refused by path
// while its server runs.
void RefuseFileOfRunningServer(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    for (const QString &folder : {dir, QFileInfo(dir).absolutePath()}) {
        QFile pidFile(folder + QStringLiteral("/server.pid"));
        if (!QFileInfo::exists(folder + QStringLiteral("/port")) || !pidFile.open(QIODevice::ReadOnly))
            continue;
        const QString pid = QString::fromLatin1(pidFile.readLine()).trimmed();
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (pid.isEmpty() || !comm.open(QIODevice::ReadOnly)
            || !QString::fromLatin1(comm.readAll()).contains(QLatin1String("firebird")))
            continue; // a server that stopped left its files free
        QFile portFile(folder + QStringLiteral("/port"));
        const QString port = portFile.open(QIODevice::ReadOnly) ? QString::fromLatin1(portFile.readLine()).trimmed()
                                                                : QStringLiteral("PORTA");
        throw EDatabaseConnect(
            QStringLiteral("O banco de dados %1 é do servidor Firebird em execução na pasta %2 (processo %3): "
                           "abra-o pelo servidor, como 127.0.0.1/%4:%5, nunca pelo caminho do arquivo.")
                .arg(path, folder, pid, port, QFileInfo(path).absoluteFilePath())
                .toStdString());
    }
}

} // namespace

void PrepareFirebirdAttach(const TDatabaseSettings &settings)
{
    try {
        // A process that prepared its folder at start keeps it.
        if (PreparedFirebirdFolder().isEmpty())
            PrepareFirebirdEnvironment();
    } catch (const std::runtime_error &e) {
        throw EDatabaseConnect(e.what());
    }
    if (settings.IsEmbedded() && !QFileInfo(settings.Database).isFile())
        throw EDatabaseConnect(
            QStringLiteral("Banco de dados não encontrado: %1. Crie-o com "
                           "\"nfse-db init %1 fixtures/demo\".")
                .arg(settings.Database)
                .toStdString());
    if (settings.IsEmbedded())
        RefuseFileOfRunningServer(settings.Database);
}

QSqlDatabase OpenDatabase(const TDatabaseSettings &settings, const QString &connectionName)
{
    CloseDatabase(connectionName);
    const bool firebird = settings.Driver == QLatin1String("QIBASE");
    if (!firebird && settings.Driver != QLatin1String("QODBC"))
        throw EDatabaseConnect(
            QStringLiteral("Driver de banco de dados \"%1\" não suportado (use QIBASE ou QODBC).")
                .arg(settings.Driver)
                .toStdString());
    if (settings.Database.trimmed().isEmpty())
        throw EDatabaseConnect("Banco de dados não configurado (chave Database do grupo "
                               "[database]).");
    if (firebird)
        PrepareFirebirdAttach(settings);
    if (!QSqlDatabase::isDriverAvailable(settings.Driver))
        throw EDatabaseConnect(
            QStringLiteral("Driver %1 do Qt não instalado (pacote %2).")
                .arg(settings.Driver,
                     firebird ? QStringLiteral("libqt6sql6-ibase") : QStringLiteral("libqt6sql6-odbc"))
                .toStdString());

    QSqlDatabase db = QSqlDatabase::addDatabase(settings.Driver, connectionName);
    db.setDatabaseName(settings.Database);
    db.setUserName(settings.User);
    db.setPassword(settings.Password);
    if (firebird) {
        QString options = QStringLiteral("ISC_DPB_LC_CTYPE=UTF8");
        if (!settings.Role.isEmpty())
            options += QStringLiteral(";ISC_DPB_SQL_ROLE_NAME=") + settings.Role;
        db.setConnectOptions(options);
    }
    if (!db.open()) {
        const QString reason = db.lastError().databaseText().trimmed().isEmpty()
                                   ? db.lastError().text().trimmed()
                                   : db.lastError().databaseText().trimmed();
        const QString where = settings.DisplayName();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw EDatabaseConnect(QStringLiteral("Não foi possível conectar ao banco de dados %1: %2")
                                   .arg(where, reason)
                                   .toStdString());
    }
    return db;
}

void CloseDatabase(const QString &connectionName)
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

} // namespace nfse::db
