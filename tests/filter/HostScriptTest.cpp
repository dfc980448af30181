// The filter's scripts (tests/filter/*.script) run on the real host, nfse-host
// --script, against the database and the application server of the filter suites.
#include "tests/filter/FilterEnvironment.h"
#include "tests/support/HostScript.h"

#include <gtest/gtest.h>

namespace {

class FilterScript : public ::testing::TestWithParam<QString> {};

TEST_P(FilterScript, RunsOnTheRealHost)
{
    filtro::Ambiente &ambiente = filtro::Ambiente::Get();
    ASSERT_TRUE(ambiente.Pronto()) << ambiente.Problema().toStdString();
    nfse_test::HostScript host(ambiente.Backend());
    host.session.insert(QStringLiteral("billing_branch"), QStringLiteral("0003"));
    host.session.insert(QStringLiteral("processing_date"), QStringLiteral("2026-12-18"));
    const nfse_test::HostRun run = host.Run(GetParam());
    EXPECT_TRUE(run.Passed()) << run.Report();
}

INSTANTIATE_TEST_SUITE_P(Scripts, FilterScript, ::testing::ValuesIn(nfse_test::ScriptsIn(QStringLiteral("tests/filter"))),
                         nfse_test::ScriptTestName);

} // namespace
