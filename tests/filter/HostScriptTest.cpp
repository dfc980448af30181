// The filter's scripts (tests/filter/*.script) run on the real host, nfse-host
// --script, against the database and the application server of the filter suites.
#include "FilterEnvironment.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FilterScript : public ::testing::TestWithParam<QString> {};

TEST_P(FilterScript, RunsOnTheRealHost)
{
    filtro::Ambiente &ambiente = filtro::Ambiente::Get();
    ASSERT_TRUE(ambiente.Pronto()) << ambiente.Problema().toStdString();
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("host.ini"));
    QFile ini(settings);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[session]\ncompany=01\nbranch=0001\nbilling_branch=0003\noperator=TESTE\n"
                             "active_module=13\nprocessing_date=2026-12-18\n"
                             "[server]\nhost=127.0.0.1\nport=%1\ntoken=%2\n"
                             "[database]\nDatabase=%3\n")
                  .arg(ambiente.Porta())
                  .arg(AppServerProcess::Token(), ambiente.Banco())
                  .toUtf8());
    ini.close();

    const QString build = qEnvironmentVariable("NFSE_BUILD_DIR");
    QProcess host;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    variables.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    host.setProcessEnvironment(variables);
    host.start(build + QStringLiteral("/bin/nfse-host"),
               {QStringLiteral("--settings"), settings, QStringLiteral("--modules-dir"),
                build + QStringLiteral("/modules"), QStringLiteral("--script"), GetParam(),
                QStringLiteral("--screenshot-dir"), dir.path()});
    ASSERT_TRUE(host.waitForFinished(180000));
    const QString out = QString::fromUtf8(host.readAllStandardOutput());
    const QString err = QString::fromUtf8(host.readAllStandardError());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << out.toStdString() << err.toStdString();
}

QStringList Scripts()
{
    const QDir folder(qEnvironmentVariable("NFSE_SOURCE_DIR") + QStringLiteral("/tests/filter"));
    QStringList paths;
    for (const QString &name : folder.entryList({QStringLiteral("*.script")}, QDir::Files, QDir::Name))
        paths << folder.filePath(name);
    return paths;
}

std::string ScriptName(const ::testing::TestParamInfo<QString> &info)
{
    std::string name = QFileInfo(info.param).completeBaseName().toStdString();
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, FilterScript, ::testing::ValuesIn(Scripts()), ScriptName);

} // namespace
