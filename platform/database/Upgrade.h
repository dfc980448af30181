// Upgrading a database's schema to the one of this build. The migrations are the files
// ddl/migrations/NNN-name.sql of the DDL folder: migration N takes a database of
// version N-1 to version N, the first being 002 (version 1 is the schema that had no
// version table). Each migration runs through isql inside one transaction together
// with the row that records its version, so a failing statement leaves the database
// at the version it had. A migration holds DDL only, without COMMIT: Firebird applies
// DDL at commit, so a statement that uses what a DDL statement of the same
// transaction makes (filling a new column) goes in the next migration.
#pragma once

#include "platform/framework/core/db/Database.h"

#include <QList>
#include <QString>

#include <functional>

namespace nfse::dbtools {

struct TMigration
{
    int Number = 0;
    QString Path;
    QString Name() const; // the file name, as recorded in VERSAOESQUEMA
};

// The migrations of ddlDir/migrations in order. Throws ESchemaError when a file name
// is not NNN-name.sql, the numbers do not run from 002 without a gap or a repeat, or
// the last is not kSchemaVersion.
QList<TMigration> Migrations(const QString &ddlDir);

// The version of the database of settings (see ReadSchemaVersion). Throws
// EDatabaseConnect when it cannot be opened.
int DatabaseSchemaVersion(const nfse::db::TDatabaseSettings &settings);

// Brings the database of settings to kSchemaVersion: makes the version table when
// the database is from before it, then applies each migration it lacks, in order,
// calling report with a line for each. Returns the version the database had.
// Throws ESchemaError (Portuguese) for a database without the schema, one newer than
// this build, one other programs are connected to, or a migration that fails (the
// database stays at the last version applied); EDatabaseConnect when it cannot be
// opened.
int UpgradeDatabase(const nfse::db::TDatabaseSettings &settings, const QString &ddlDir,
                    const std::function<void(const QString &)> &report);

} // namespace nfse::dbtools
