// The worker's database connection.
#include "platform/appserver/ServerDatabase.h"

#include "platform/appserver/CallContext.h"
#include "platform/appserver/ServerSettings.h"

QSqlDatabase OpenServerDatabase(const ServerSettings &settings, const QString &connectionName)
{
    try {
        return nfse::db::OpenDatabase(settings.database, connectionName);
    } catch (const nfse::db::EDatabaseConnect &error) {
        throw ERemoteError(QString::fromUtf8(error.what()));
    }
}
