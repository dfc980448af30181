#pragma once
// A generated fixture for measuring and for tests that need many invoices in one
// list: the demo's references cut to one issuer (company 01, registrations
// 9012345601 / 1020304, series 1) and its exit operation types, `invoices` invoices
// made by the real nfse-db tool, loaded into `database`. Made once: an existing file
// is reused. False with `error` set when the tool failed.
#include <QString>

#include "platform/framework/core/variant/Variant.h"

namespace large_fixture {

bool Make(const QString &buildDir, const QString &sourceDir, const QString &runDir, int invoices,
          const QString &database, QString &error);

// GetNotaFiscal's twelve criteria that list every invoice of such a fixture.
VariantArray AllInvoices();

} // namespace large_fixture
