#pragma once
// Which Firebird the suites run against. By default the embedded engine opens each test
// database file itself; in the server-db runs NFSE_TEST_FBSERVER_DIR names the folder of
// the project's own Firebird server (scripts/lib/fbserver.sh), and the same files are
// opened through it as 127.0.0.1/PORT:/path with SYSDBA and the server's password. The
// suites make their database files as before and name them through DatabaseName(), so
// one test runs unchanged on both.
#include "platform/framework/core/db/Database.h"

#include <QString>

namespace nfse_test {

// True in the server-db runs.
bool OnFirebirdServer();

// What a client names the database file path by: the path itself (embedded) or
// 127.0.0.1/PORT:path (server).
QString DatabaseName(const QString &path);

// SYSDBA on the database file path, embedded or through the server.
nfse::db::TDatabaseSettings DatabaseSettingsFor(const QString &path);

// On the server: sets NFSE_DB_USER and NFSE_DB_PASSWORD of this process, so that the
// programs a test starts (nfse-db, nfse-host) log in as it does, and
// NFSE_APPSERVER_DB_PASSWORD, the password of the application server's own user. The
// password stays in environments, never on a command line. Called by the functions above.
void ExportServerLogin();

} // namespace nfse_test
