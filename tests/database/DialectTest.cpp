// The dialect of a connection, the choice of a query's text and the parameters found in
// a text.
#include "platform/framework/core/db/SqlDialect.h"

#include <gtest/gtest.h>

namespace {

using nfse::db::TSqlDialect;

TEST(Dialect, EachEngineRunsItsOwnTextElseTheCommonOne)
{
    const nfse::db::TSqlTexts texts{QStringLiteral("common"), QStringLiteral("oracle"),
                                    QStringLiteral("mssql"), QStringLiteral("ib")};
    const struct { QSqlDriver::DbmsType Type; TSqlDialect Dialect; const char *Text; } cases[] = {
        {QSqlDriver::Interbase, TSqlDialect::InterBase, "ib"},
        {QSqlDriver::MSSqlServer, TSqlDialect::MSSqlServer, "mssql"},
        {QSqlDriver::Oracle, TSqlDialect::Oracle, "oracle"},
        {QSqlDriver::SQLite, TSqlDialect::Other, "common"},
        {QSqlDriver::UnknownDbms, TSqlDialect::Other, "common"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nfse::db::DialectOf(c.Type), c.Dialect) << c.Text;
        EXPECT_EQ(nfse::db::ChooseSqlText(texts, c.Dialect), QLatin1String(c.Text));
        // A blank text of the dialect falls back to the common one.
        EXPECT_EQ(nfse::db::ChooseSqlText({QStringLiteral("common"), QStringLiteral(" "),
                                           QString(), QStringLiteral("\n")}, c.Dialect),
                  QStringLiteral("common"));
    }
}

TEST(Dialect, ParameterNamesSkipLiteralsAndComments)
{
    EXPECT_EQ(nfse::db::ParameterNames(QStringLiteral(
                  "SELECT ':P_NO', \":P_NO2\" FROM T -- :P_NO3\n"
                  "WHERE A = :P_A /* :P_NO4 */ AND B = :p_b OR :P_A = 'T'")),
              (QStringList{QStringLiteral("P_A"), QStringLiteral("p_b")}));
}

} // namespace
