// Creating a database from the DDL files: a new Firebird database (UTF-8) gets every
// *.sql file of the DDL folder applied in file-name order by isql, which stops at the
// first failing statement. A database that could not be made whole is dropped again.
// DDL files end statements with ";" and change the terminator with SET TERM around
// routine bodies.
#pragma once

#include "platform/framework/core/db/Database.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace nfse::dbtools {

class ESchemaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The DDL folder of the source tree: $NFSE_DDL_DIR, else platform/database/ddl under
// the source root found from the executable, else the one the build was made from.
QString DefaultDdlDir();

// The *.sql files of folder in file-name order; ESchemaError when there are none.
QStringList DdlFiles(const QString &folder);

// Creates the database of settings and applies the DDL. For an embedded database an
// existing file is an error unless replace is set, which deletes it first. Throws
// ESchemaError with isql's message, the file and the line of the failing statement.
void CreateDatabase(const nfse::db::TDatabaseSettings &settings, const QString &ddlDir,
                    bool replace);

// Drops the database of settings (embedded: deletes the file). Best effort.
void DropDatabase(const nfse::db::TDatabaseSettings &settings);

} // namespace nfse::dbtools
