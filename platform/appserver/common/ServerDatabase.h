#pragma once
// Opens a worker's connection to the host database from the server's settings
// (group [database]). Each worker calls it on its own thread with its own name.
#include "platform/appserver/CallContext.h"
#include "platform/framework/core/db/Database.h"

#include <QSqlDatabase>
#include <QString>

class ServerSettings;

// The database has a schema version this server does not work on (older or newer).
class ESchemaMismatch : public ERemoteError {
public:
    using ERemoteError::ERemoteError;
};

// The failure to open the server's database as the user reads it.
ERemoteError ServerDatabaseError(const nfse::db::EDatabaseConnect &error);

// Opens the connection `connectionName`; throws ERemoteError with a Portuguese text
// (and removes the half-made connection) when it cannot be opened. The password
// comes from the environment or the settings and is never part of the text.
QSqlDatabase OpenServerDatabase(const ServerSettings &settings, const QString &connectionName);

// Throws ESchemaMismatch, whose text tells the operator to upgrade the database or the
// server, unless the open connection connectionName has the schema version of this
// build. The server checks it once, at start.
void RequireServerSchema(const ServerSettings &settings, const QString &connectionName);
