// The schema version of the host database. The database records it in the table
// VERSAOESQUEMA (ddl/00-versao.sql); one made before that table existed, with the
// invoice tables, is version 1. The programs of this build know exactly one version,
// kSchemaVersion: nfse-db create makes it, nfse-db upgrade brings older ones to it by
// the numbered migrations of ddl/migrations, and the application server refuses to
// run on any other.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <stdexcept>

namespace nfse::dbtools {

// The version of the schema the DDL of this build makes: the number of its last
// migration (ddl/migrations/NNN-*.sql).
inline constexpr int kSchemaVersion = 5;

// A database whose schema this build cannot work on; what() says what to do, in
// Portuguese.
class ESchemaVersion : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The version of db's schema: the highest NRVERSAO of VERSAOESQUEMA; 1 when that
// table is absent or empty but the invoice table NOTAFISCAL exists; 0 for a database
// without the project's schema. Throws ESchemaVersion when the system tables cannot
// be read.
int ReadSchemaVersion(QSqlDatabase &db);

// Throws ESchemaVersion unless db has kSchemaVersion. The text names the database as
// displayName and tells the server's operator what to do: an older schema is upgraded
// with nfse-db upgrade, a newer one needs a newer server.
void RequireSchemaVersion(QSqlDatabase &db, const QString &displayName);

} // namespace nfse::dbtools
