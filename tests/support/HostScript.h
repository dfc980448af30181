#pragma once
// Runs a script on the real host, `nfse-host --script`, against a Backend, signed in
// as `user`: writes the host's settings file (the [session] keys given, the
// backend's server and database)
// into a temporary folder and waits for the program. A folder's *.script files become
// one parameterised GoogleTest case each:
//
//     class MyScript : public ::testing::TestWithParam<QString> {};
//     TEST_P(MyScript, RunsOnTheRealHost) {
//         nfse_test::HostScript host(backend);
//         const nfse_test::HostRun run = host.Run(GetParam());
//         EXPECT_TRUE(run.Passed()) << run.Report();
//     }
//     INSTANTIATE_TEST_SUITE_P(Scripts, MyScript,
//         ::testing::ValuesIn(nfse_test::ScriptsIn(QStringLiteral("tests/mine"))),
//         nfse_test::ScriptTestName);
#include "tests/support/SignIn.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace nfse_test {

class Backend;

struct HostRun {
    bool finished = false; // false: it did not end within the time given and was killed
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
    bool Passed() const { return finished && status == QProcess::NormalExit && exitCode == 0; }
    // What a failing check prints: how it ended and everything it wrote.
    std::string Report() const;
};

class HostScript {
public:
    explicit HostScript(const Backend &backend);

    // The [session] group of the settings file, key by key.
    QMap<QString, QString> session{{QStringLiteral("company"), QStringLiteral("01")},
                                   {QStringLiteral("branch"), QStringLiteral("0001")},
                                   {QStringLiteral("active_module"), QStringLiteral("13")}};
    // Who the host signs in as (NFSE_USUARIO, NFSE_SENHA): the suites' clerk unless
    // set; another user must exist on the backend's database (EnsureUser).
    QString user = ClerkCode();
    QString password = ClerkPassword();
    // Where the script's screenshots go; empty: a temporary folder that goes with
    // the run.
    QString screenshotDir;
    // Appended to the command line.
    QStringList extraArguments;
    int timeoutMs = 180000;

    // Runs `scriptPath` and returns how it ended.
    HostRun Run(const QString &scriptPath) const;

private:
    const Backend &m_backend;
};

// The *.script files of `folder` (relative to the source tree, or absolute), by name.
QStringList ScriptsIn(const QString &folder);
// A script's file name without extension, made a valid GoogleTest name.
std::string ScriptTestName(const ::testing::TestParamInfo<QString> &info);

} // namespace nfse_test
