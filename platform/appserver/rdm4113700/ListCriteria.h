#pragma once
// The criteria of the list methods turned from client text into values to bind:
// the operation-type list, the status selection, the direction, and the
// descriptive line DTNOTARPS. Nothing here builds SQL from client text.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Operation-type codes named by the list that PesquisaLista hands back (keys
// separated by commas, semicolons or blanks, each optionally in single or double
// quotes). A key that is not 1 to 3 letters or digits names no code and is dropped,
// so text with quotes or SQL in it selects only the codes it names, or nothing.
// Duplicates are dropped; order is kept.
QStringList ParseOperationTypes(const QString &list);

// The status selection: "1" pending (RPS codes 1, 2 and 3), "_4" accepted (4),
// "1_4" both. Empty optional for anything else.
std::optional<QStringList> ParseStatusSelection(const QString &selection);

// The readable line of an invoice and its RPS, at most 143 characters.
QString DescribeInvoice(const QString &invoice, const QString &series, const QDateTime &exit,
                        const QDateTime &issue, const QString &rpsSeries, const QString &rps,
                        const QDateTime &rpsIssue);
// The same from the days alone (an invalid day for none).
QString DescribeInvoice(const QString &invoice, const QString &series, const QDate &exit, const QDate &issue,
                        const QString &rpsSeries, const QString &rps, const QDate &rpsIssue);
