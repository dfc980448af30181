#pragma once
// A small host database for the operations suites: one company with a branch in
// Londrina registered at the municipality, clients with and without e-mail (one with
// a CNPJ whose check digits are wrong), and invoices added per test.
#include "tests/appserver/GatewayTestDb.h"

#include <QString>
#include <QVariant>

namespace OpsFixture {

inline constexpr char Company[] = "01";
inline constexpr char Branch[] = "0001";
inline constexpr char MunicipalReg[] = "1234567";

// Reference rows; false with db.Error() on failure.
bool Seed(GatewayTestDb &db);

// An invoice of the branch with its RPS number = entry. `client`: "C1" (CPF, e-mail),
// "C2" (bad CNPJ, e-mail), "C3" (valid CNPJ, no e-mail).
bool AddInvoice(GatewayTestDb &db, const QString &entry, const QString &status,
                const QString &client = QStringLiteral("C1"), double value = 1500.50);

// A column of an invoice, trimmed text ("" for null).
QString Column(GatewayTestDb &db, const QString &entry, const QString &column);
int Count(GatewayTestDb &db, const QString &sql);

} // namespace OpsFixture
