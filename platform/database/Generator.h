// Making a fixture with many invoices for benchmarks and the demo: the reference tables
// of a source fixture are copied, extra clients with valid CNPJ/CPF can be added, and
// INVOICES.csv (with ERROSNF.csv for the rejected ones) is written with invoices spread
// over the branches, registrations, series, clients and operation types of the source,
// over every transmission and e-mail status. The same seed gives the same files.
#pragma once

#include <QString>

#include <stdexcept>

namespace nfse::dbtools {

class EGeneratorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TGeneratorOptions
{
    QString References;  // fixture folder with EMPRESA, FILIAL, SERIENF, CLIENTE, TIPOOPER...
    QString Output;      // folder written; created when absent
    int Invoices = 100000;
    int ExtraClients = 0;
    quint32 Seed = 1;
};

// Writes the fixture. Throws EGeneratorError when the references lack what an invoice
// needs or the output cannot be written.
void GenerateFixture(const TGeneratorOptions &options);

} // namespace nfse::dbtools
