// The demo fixture and the large-fixture generator: both load into the real schema and
// hold what the module's paths need (every status, both directions, valid CNPJ/CPF,
// a registration outside Londrina); the generator is repeatable.
#include "tests/database/TestDb.h"

#include "platform/database/FixtureLoader.h"
#include "platform/database/Generator.h"
#include "platform/framework/core/base/TaxId.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

QStringList Values(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}

// Loads folder into a new empty database and checks what every fixture must hold.
void CheckFixture(const QString &name, const QString &folder, int invoices)
{
    const QString path = testdb::NewDatabase(name, false);
    {
        QSqlDatabase db = nfse::db::OpenDatabase(testdb::Settings(path), name);
        const QMap<QString, int> counts = nfse::dbtools::LoadFixture(db, folder);
        EXPECT_EQ(counts.value(QStringLiteral("NOTAFISCAL")), invoices);
        EXPECT_EQ(Values(db, QStringLiteral("SELECT DISTINCT IDTRANSMISRPS FROM NOTAFISCAL ORDER BY 1")),
                  (QStringList{"1", "2", "3", "4"}));
        EXPECT_EQ(Values(db, QStringLiteral("SELECT DISTINCT IDEMAILNFE FROM NOTAFISCAL "
                                            "WHERE IDEMAILNFE IS NOT NULL ORDER BY 1")),
                  (QStringList{"E", "P"}));
        EXPECT_EQ(Values(db, QStringLiteral("SELECT DISTINCT IDENTRSAIDOP FROM NOTAFISCAL ORDER BY 1")),
                  (QStringList{"E", "S"}));
        EXPECT_EQ(Values(db, QStringLiteral("SELECT DISTINCT IDSTATUS FROM NOTAFISCAL "
                                            "WHERE IDTRANSMISRPS = '4' AND IDSTATUS IN ('A', 'E') ORDER BY 1")),
                  (QStringList{"A", "E"}));
        EXPECT_GE(Values(db, QStringLiteral("SELECT DISTINCT CDTIPOOPER FROM NOTAFISCAL")).size(), 3);
        // Accepted invoices have their NFS-e; the others none.
        EXPECT_EQ(Values(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE "
                                            "(IDTRANSMISRPS = '4') <> (NRNOTAFISCSE IS NOT NULL)")),
                  QStringList{QStringLiteral("0")});
        // Rejected invoices have errors.
        EXPECT_EQ(Values(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL N WHERE N.IDTRANSMISRPS = '3' "
                                            "AND NOT EXISTS (SELECT 1 FROM ERROSNF E WHERE E.CDFILIAL = N.CDFILIAL "
                                            "AND E.NRLANCTONF = N.NRLANCTONF)")),
                  QStringList{QStringLiteral("0")});
        // Invoices of Londrina and of another municipality of Paraná.
        EXPECT_EQ(Values(db, QStringLiteral(
                      "SELECT DISTINCT M.CDMUNICIBGE FROM NOTAFISCAL N "
                      "JOIN INSCRMUNIC I ON I.CDEMPRESA = N.CDEMPRESA AND I.CDINSCMUNI = N.CDINSCMUNI "
                      "JOIN MUNICIPIO M ON M.CDPAIS = I.CDPAIS AND M.SGESTADO = I.SGESTADO "
                      "AND M.CDMUNICIPIO = I.CDMUNICIPIO ORDER BY 1")),
                  (QStringList{"4113700", "4115200"}));
        QSqlQuery clients(db);
        ASSERT_TRUE(clients.exec(QStringLiteral(
            "SELECT IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE FROM CLIENTE WHERE NRINSJURCLIE <> ''")));
        int checked = 0;
        while (clients.next()) {
            const QString kind = clients.value(0).toString();
            const QString number = clients.value(1).toString();
            EXPECT_TRUE(kind == QLatin1String("J") ? TaxId::IsValidCnpj(number)
                                                    : TaxId::IsValidCpf(number))
                << clients.value(2).toString().toStdString() << " " << number.toStdString();
            ++checked;
        }
        EXPECT_GE(checked, 10);
    }
    nfse::db::CloseDatabase(name);
}

TEST(DemoFixture, LoadsAndCoversEveryStatus)
{
    CheckFixture(QStringLiteral("demo"), testdb::SourceDir() + QStringLiteral("/fixtures/demo"), 300);
}

TEST(Generator, WritesALoadableRepeatableFixture)
{
    nfse::dbtools::TGeneratorOptions options;
    options.References = testdb::SourceDir() + QStringLiteral("/fixtures/demo");
    options.Invoices = 3000;
    options.ExtraClients = 40;
    options.Seed = 7;
    options.Output = testdb::RunDir() + QStringLiteral("/gen-a");
    nfse::dbtools::GenerateFixture(options);
    CheckFixture(QStringLiteral("generated"), options.Output, 3000);

    auto digest = [](const QString &file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QString first = options.Output;
    options.Output = testdb::RunDir() + QStringLiteral("/gen-b");
    nfse::dbtools::GenerateFixture(options);
    for (const char *file : {"/INVOICES.csv", "/CLIENTE.csv", "/ERROSNF.csv"})
        EXPECT_EQ(digest(first + QLatin1String(file)), digest(options.Output + QLatin1String(file))) << file;
}

TEST(Generator, CheckDigits)
{
    const struct { const char *Number; bool Cnpj; bool Valid; } cases[] = {
        {"11222333000181", true, true},  {"11222333000182", true, false},
        {"1122233300018", true, false},  {"12345678909", false, true},
        {"12345678900", false, false},   {"1234567890a", false, false},
    };
    for (const auto &c : cases) {
        const QString n = QString::fromLatin1(c.Number);
        EXPECT_EQ(c.Cnpj ? TaxId::IsValidCnpj(n) : TaxId::IsValidCpf(n), c.Valid) << c.Number;
    }
    EXPECT_EQ(TaxId::CnpjWithCheckDigits(QStringLiteral("112223330001")), QStringLiteral("11222333000181"));
    EXPECT_EQ(TaxId::CpfWithCheckDigits(QStringLiteral("123456789")), QStringLiteral("12345678909"));
}

TEST(Generator, RefusesReferencesWithoutIssuers)
{
    nfse::dbtools::TGeneratorOptions options;
    options.References = testdb::RunDir() + QStringLiteral("/no-refs");
    QDir().mkpath(options.References);
    options.Output = testdb::RunDir() + QStringLiteral("/gen-none");
    options.Invoices = 10;
    try {
        nfse::dbtools::GenerateFixture(options);
        ADD_FAILURE();
    } catch (const nfse::dbtools::EGeneratorError &e) {
        EXPECT_NE(std::string(e.what()).find("FILIAL.csv não encontrado"), std::string::npos) << e.what();
    }
}

} // namespace
