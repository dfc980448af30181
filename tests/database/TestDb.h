// Support for the database suites: one temporary run folder per test process (the
// Firebird folder is fixed at the first connection of a process), and databases made
// from the real DDL and the small fixture beside this file.
#pragma once

#include "platform/framework/core/db/Database.h"

#include <QString>

namespace testdb {

// The process's temporary run folder (prepared and set as FIREBIRD by main()).
QString RunDir();
// The source tree, the DDL folder and the small fixture folder.
QString SourceDir();
QString DdlDir();
QString FixtureDir();
// A program of the build tree (bin/<name>).
QString Program(const QString &name);

// A new database file named name in the run folder, with the schema and, when
// withFixture, the small fixture loaded. Made once and copied for speed.
QString NewDatabase(const QString &name, bool withFixture = true);

// Settings for the embedded file path.
nfse::db::TDatabaseSettings Embedded(const QString &path);
// Settings for the database file path on the run's backend (embedded, or the project's
// Firebird server in the server-db runs), and the name a program is given for it.
nfse::db::TDatabaseSettings Settings(const QString &path);
QString Name(const QString &path);

// Writes a file (UTF-8) under folder, creating the folder.
void WriteFile(const QString &folder, const QString &name, const QByteArray &text);

} // namespace testdb
