#pragma once
// Check digits of the Brazilian taxpayer numbers that an RPS carries: CNPJ (companies,
// 14 digits) and CPF (persons, 11 digits). Pure functions over the unformatted digits;
// anything that is not exactly the digits of one of the two forms is invalid.
#include <QString>

namespace TaxId {

enum class Kind { Invalid, Cnpj, Cpf };

// Both check digits right, and not one repeated digit ("00000000000000" and the
// like pass the arithmetic but are no real number).
bool IsValidCnpj(const QString &digits);
bool IsValidCpf(const QString &digits);

// The whole number for its first 12 (CNPJ) or 9 (CPF) digits, check digits added.
QString CnpjWithCheckDigits(const QString &first12);
QString CpfWithCheckDigits(const QString &first9);

// Cnpj for 14 valid digits, Cpf for 11 valid digits, Invalid for anything else.
Kind Classify(const QString &digits);

// The digits of `text` with the mask's dots, slashes, dashes and blanks removed.
QString DigitsOnly(const QString &text);

} // namespace TaxId
