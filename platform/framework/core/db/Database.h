// Opening the host's database from settings: the embedded Firebird file by default
// (shared between processes through the project's Firebird folder), a Firebird server
// as host:/path, or an Oracle / SQL Server database through ODBC. Every failure is one
// clear Portuguese message; no password is built in, logged or shown.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <stdexcept>

class QSettings;

namespace nfse::db {

// A database that could not be opened; what() is the Portuguese text for the user.
class EDatabaseConnect : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The [database] group of a settings file, each key overridable by the environment:
//   Driver    (NFSE_DB_DRIVER)    QIBASE (default) or QODBC
//   Database  (NFSE_DB_DATABASE)  QIBASE: a file path (embedded) or host[/port]:/path
//                                 (server); default <run folder>/nfse.fdb.
//                                 QODBC: the ODBC connection string or DSN.
//   User      (NFSE_DB_USER)      default SYSDBA for Firebird (embedded ignores it)
//   Password  (NFSE_DB_PASSWORD)  no default; needed by a server
//   Role      (NFSE_DB_ROLE)      optional SQL role
struct TDatabaseSettings
{
    QString Driver = QStringLiteral("QIBASE");
    QString Database;
    QString User;
    QString Password;
    QString Role;

    // Reads the group "database" of settings (may be null: environment and defaults).
    static TDatabaseSettings FromSettings(QSettings *settings);

    // Firebird through the embedded engine: QIBASE and no host part in Database.
    bool IsEmbedded() const;
    // Database as a user may see it: the path or host:/path; never an ODBC string.
    QString DisplayName() const;
};

// <run folder>/nfse.fdb.
QString DefaultDatabasePath();

// What every Firebird attachment of the process needs first: the Firebird folder of
// RunDir() prepared unless the process prepared one, and an embedded file that exists.
// Throws EDatabaseConnect.
void PrepareFirebirdAttach(const TDatabaseSettings &settings);

// Opens a connection named connectionName (replacing one of that name). For QIBASE it
// prepares the Firebird folder of RunDir() first unless the process prepared one. Throws EDatabaseConnect when the driver is
// missing, the embedded file does not exist, the server cannot be reached or refuses
// the login; the connection is then removed again.
QSqlDatabase OpenDatabase(const TDatabaseSettings &settings, const QString &connectionName);

// Closes and removes the named connection, if any.
void CloseDatabase(const QString &connectionName);

} // namespace nfse::db
