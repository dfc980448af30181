// The SQL dialect of a connection and the choice of a query's text. A host query holds
// a common text and one per dialect (Oracle, SQL Server, InterBase); the text of the
// connected dialect runs when it is not blank, else the common one. Qt names the engine
// behind a connection (also behind ODBC) in QSqlDriver::dbmsType().
#pragma once

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QStringList>

namespace nfse::db {

enum class TSqlDialect { Other, InterBase, MSSqlServer, Oracle };

TSqlDialect DialectOf(QSqlDriver::DbmsType type);
// The dialect of an open connection; Other when it has no driver.
TSqlDialect DialectOf(const QSqlDatabase &db);
QString DialectName(TSqlDialect dialect);

struct TSqlTexts
{
    QString SQL, SQL_ORACLE, SQL_MSSQL, SQL_IB;
};

// The text to run for dialect: its own when not blank, else SQL.
QString ChooseSqlText(const TSqlTexts &texts, TSqlDialect dialect);

// Names of the :NAME parameters of sql in order of first appearance, spelled as they
// first stand, each once (names compare ignoring case). Text inside '...' literals, "..." identifiers and comments is skipped.
QStringList ParameterNames(const QString &sql);

// A text of a query from a file or a Qt resource (":/Unit/qryX.sql"): one line per item,
// UTF-8, each ending with a line feed. Items are joined with "\n". A missing file is an
// error (std::runtime_error, Portuguese).
QString ReadSqlFile(const QString &path);

} // namespace nfse::db
