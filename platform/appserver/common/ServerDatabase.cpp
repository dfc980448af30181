// The worker's database connection.
#include "platform/appserver/common/ServerDatabase.h"

#include "platform/appserver/CallContext.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/database/SchemaVersion.h"

ERemoteError ServerDatabaseError(const nfse::db::EDatabaseConnect &error)
{
    // The user reads this on the screen, next to the host's own database: say whose it is.
    QString reason = QString::fromUtf8(error.what()).trimmed();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return ERemoteError(QStringLiteral("Não foi possível abrir o banco de dados do servidor de aplicação (%1).")
                            .arg(reason));
}

QSqlDatabase OpenServerDatabase(const ServerSettings &settings, const QString &connectionName)
{
    try {
        return nfse::db::OpenDatabase(settings.database, connectionName);
    } catch (const nfse::db::EDatabaseConnect &error) {
        throw ServerDatabaseError(error);
    }
}

void RequireServerSchema(const ServerSettings &settings, const QString &connectionName)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    try {
        nfse::dbtools::RequireSchemaVersion(db, settings.database.DisplayName());
    } catch (const nfse::dbtools::ESchemaVersion &mismatch) {
        throw ESchemaMismatch(QString::fromUtf8(mismatch.what()));
    }
}
