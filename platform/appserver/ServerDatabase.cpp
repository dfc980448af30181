// The worker's database connection.
#include "platform/appserver/ServerDatabase.h"

#include "platform/appserver/CallContext.h"
#include "platform/appserver/ServerSettings.h"

#include <QSqlError>

QSqlDatabase OpenServerDatabase(const ServerSettings &settings, const QString &connectionName)
{
    const QString path = settings.Value(QStringLiteral("database/path")).toString().trimmed();
    if (path.isEmpty())
        throw ERemoteError(QStringLiteral("Banco de dados do servidor de aplicação não configurado (database/path)."));
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connectionName);
        db.setDatabaseName(path);
        db.setUserName(settings.Value(QStringLiteral("database/user"), QStringLiteral("SYSDBA")).toString());
        db.setPassword(settings.Secret(QStringLiteral("database/password"), "NFSE_DB_PASSWORD"));
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        if (db.open())
            return db;
        failure = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(connectionName);
    throw ERemoteError(QStringLiteral("Não foi possível abrir o banco de dados do servidor de aplicação (%1).")
                           .arg(failure));
}
