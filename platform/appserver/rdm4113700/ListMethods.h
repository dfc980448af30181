#pragma once
// The invoice-list query of GetNotaFiscal, apart from the packet it fills, so that
// the benchmark can time the query alone.
#include "platform/framework/core/variant/Variant.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <optional>

// Prepares, binds and runs the list query for the twelve criteria (already checked
// for kind and size); positioned before the first row. Empty when the criteria
// select nothing without asking the database (an operation-type list naming no
// code). Throws ERemoteError for a bad value or a database failure.
std::optional<QSqlQuery> ExecInvoiceListQuery(QSqlDatabase &db, const VariantArray &args);
