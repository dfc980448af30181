#pragma once
// Opens a worker's connection to the host database from the server's settings
// (group [database]). Each worker calls it on its own thread with its own name.
#include <QSqlDatabase>
#include <QString>

class ServerSettings;

// Opens the connection `connectionName`; throws ERemoteError with a Portuguese text
// (and removes the half-made connection) when it cannot be opened. The password
// comes from the environment or the settings and is never part of the text.
QSqlDatabase OpenServerDatabase(const ServerSettings &settings, const QString &connectionName);
