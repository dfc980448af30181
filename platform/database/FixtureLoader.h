// Loading a fixture folder into a Firebird database: one CSV file per table (file name
// = table name; INVOICES.csv goes to NOTAFISCAL), a header row of column names, values
// as text (ISO 8601 dates and times, "." as the decimal point, \N for null). Tables are
// filled in the order their foreign keys need, all in one transaction: on any error
// nothing is loaded and the message names the file, the line and the column.
#pragma once

#include <QDate>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

#include <stdexcept>

namespace nfse::dbtools {

class EFixtureError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The table a fixture file fills: INVOICES -> NOTAFISCAL, else the file's base name in
// upper case.
QString TableOfFixture(const QString &fileName);

// A fixture written around the day From made to stand around the day To.
struct TDateMove
{
    QDate From;
    QDate To;
    qint64 Days() const { return From.isValid() && To.isValid() ? From.daysTo(To) : 0; }
};

// Loads every *.csv of folder into db, which must be an open Firebird connection.
// Every DATE and TIMESTAMP value (but the holidays of FERIADO) is moved by move.Days()
// whole days (times of day kept; the day zero 1899-12-30, an empty date, stays), so that
// a fixture written around one day can stand around another with every interval
// between its dates unchanged. A column of a file whose values are all firsts of months
// at midnight (a competence) holds months: its values go to the first of the month the
// moved day falls in. An RPS not yet sent or rejected (NOTAFISCAL), issued up to two
// default deadlines of business days before From, keeps instead its age in business
// days on the municipality's calendar (FERIADO), so that its deadline shows at To as it
// did at From, whatever weekends and holidays lie between; older ones are late on any
// day and move by whole days.
// Returns the rows loaded per table. Throws EFixtureError; the database is then as it
// was before.
QMap<QString, int> LoadFixture(QSqlDatabase db, const QString &folder, const TDateMove &move = {});

} // namespace nfse::dbtools
