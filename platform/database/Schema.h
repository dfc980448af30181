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

// The DDL folder: $NFSE_DDL_DIR, else the one of the installation the program belongs
// to (share/nfse/ddl under its prefix), else platform/database/ddl under the source
// root found from the executable, else the one the build was made from.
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

// The file of the DDL folder that makes the version table, which the upgrade of a
// database made before it existed applies first.
inline constexpr char kVersionTableFile[] = "00-versao.sql";

// Runs script through isql (-bail, no autocommit of DDL) with the login of settings in
// the child's environment; *ok tells whether every statement ran. Returns isql's output.
// A statement that fails ends isql and rolls back what was not committed.
QString RunIsql(const nfse::db::TDatabaseSettings &settings, const QString &script, bool *ok);

// text as an isql string literal: inside single quotes, quotes doubled.
QString IsqlQuoted(const QString &text);

} // namespace nfse::dbtools
