// What a database's schema is, read from Firebird's system tables as sorted lines of
// text, so that two databases compare: tables and views, columns (order, type,
// nullability, default, computed source, identity, named domain), constraints with
// their columns, references and checks, indexes, sequences, procedures and
// functions with their parameters, triggers, exceptions and the privileges of the
// application server's role and user. Names the engine made up
// (INTEG_n, RDB$n) are left out; what they name is compared by its content.
#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QStringList>

namespace testdb {

QStringList SchemaSnapshot(QSqlDatabase &db);

// The columns of each user table, in order.
QMap<QString, QStringList> TableColumns(QSqlDatabase &db);

// For each table of columns: its row count and a checksum of the values of those
// columns over all rows (independent of the row order), as "N linhas, <sha256>".
QMap<QString, QString> TableContents(QSqlDatabase &db, const QMap<QString, QStringList> &columns);

} // namespace testdb
