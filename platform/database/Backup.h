// Backup and restore of a Firebird database through gbak, online: on the embedded file
// (sharing it with the host and the app server through the project's Firebird folder)
// or on a server (host/port:path). The login travels in gbak's environment
// (ISC_USER / ISC_PASSWORD), never on its command line, where ps would show it.
#pragma once

#include "platform/framework/core/db/Database.h"

#include <QString>

#include <stdexcept>

namespace nfse::dbtools {

// A backup or restore that did not happen; what() is one Portuguese message.
class EBackupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Without a password in settings, takes the first line of passwordFile (or of the file
// named by NFSE_DB_PASSWORD_FILE when passwordFile is empty), such as the Firebird
// server's FOLDER/SYSDBA.password. Throws EBackupError when a named file is unreadable.
void ApplyPasswordFile(nfse::db::TDatabaseSettings &settings, const QString &passwordFile);

// Writes a backup of the database to file, replacing an older one only when the new
// one is complete (gbak writes a temporary file beside it first). The file is readable
// by its owner only.
void BackupDatabase(const nfse::db::TDatabaseSettings &settings, const QString &file);

// Restores file into the database of settings. An existing database is refused unless
// replace; then the backup is first restored to a scratch file (so an unreadable backup
// never costs the database it would replace) and the database is replaced only if no
// one is connected to it.
void RestoreDatabase(const QString &file, const nfse::db::TDatabaseSettings &settings, bool replace);

} // namespace nfse::dbtools
