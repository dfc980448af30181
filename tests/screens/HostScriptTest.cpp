// The screen's scripts (tests/screens/*.script) run on the real host, nfse-host
// --script, against the database and the application server of the screen suites.
#include "tests/support/HostScript.h"
#include "tests/support/ScreenEnvironment.h"

#include <gtest/gtest.h>

namespace {

class HostScript : public ::testing::TestWithParam<QString> {};

TEST_P(HostScript, RunsOnTheRealHost)
{
    screens::Environment &environment = screens::Environment::Get();
    ASSERT_TRUE(environment.Ready()) << environment.Problem().toStdString();
    const nfse_test::HostRun run = nfse_test::HostScript(environment.Backend()).Run(GetParam());
    EXPECT_TRUE(run.Passed()) << run.Report();
}

INSTANTIATE_TEST_SUITE_P(Scripts, HostScript, ::testing::ValuesIn(nfse_test::ScriptsIn(QStringLiteral("tests/screens"))),
                         nfse_test::ScriptTestName);

} // namespace
