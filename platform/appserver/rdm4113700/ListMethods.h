#pragma once
// The invoice-list query of GetNotaFiscal: one builder of its text and values, run
// through Qt's driver (any database; the benchmarks' peers) or, on Firebird, on the
// engine's object interface (the method itself). Both give the same packet.
#include "platform/framework/core/variant/Variant.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>

#include <optional>

namespace nfse::db {
struct TDatabaseSettings;
}

// The list query's text (positional ? placeholders) and its values in their order.
struct InvoiceListQuery {
    QString sql;
    QVariantList values;
};

// The query for the twelve criteria (already checked for kind and size). Empty when
// the criteria select nothing without asking the database (an operation-type list
// naming no code). Throws ERemoteError for a bad value.
std::optional<InvoiceListQuery> BuildInvoiceListQuery(const VariantArray &args);

// Prepares, binds and runs the list query on `db`; positioned before the first row.
// Empty as BuildInvoiceListQuery. Throws ERemoteError for a bad value or a database
// failure.
std::optional<QSqlQuery> ExecInvoiceListQuery(QSqlDatabase &db, const VariantArray &args);

// GetNotaFiscal's packet read through `db`.
Variant InvoiceListPacket(QSqlDatabase &db, const VariantArray &args);
// The same packet read on the engine's object interface, on the calling thread's own
// attachment for `settings` (Firebird only). Throws ERemoteError.
Variant InvoiceListPacket(const nfse::db::TDatabaseSettings &settings, const VariantArray &args);
