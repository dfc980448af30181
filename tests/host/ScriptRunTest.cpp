// nfse-host --script run as a program on the real module under Qt's offscreen
// platform: a passing script exits 0; a wrong expectation exits 1 naming its line and
// what differed, with a picture; a bad line stops before anything runs; commands act
// inside a modal dialog; the runner is a library loaded only under --script.
#include "tests/support/ScreenEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct HostRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class ScriptRun : public ::testing::Test {
protected:
    HostRun run(const QString &script, const QStringList &extra = {})
    {
        const QString path = dir.filePath(QStringLiteral("roteiro.txt"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script.toUtf8());
        file.close();

        const QString settings = dir.filePath(QStringLiteral("host.ini"));
        QFile ini(settings);
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[session]\ncompany=07\nbranch=0001\noperator=TESTE\n");
        // The real screen's app server and database.
        const screens::Environment &screen = screens::Environment::Get();
        EXPECT_TRUE(screen.Ready()) << screen.Problem().toStdString();
        ini.write(QStringLiteral("[server]\nhost=127.0.0.1\nport=%1\ntoken=%2\n[database]\nDatabase=%3\n")
                      .arg(screen.ServerPort())
                      .arg(AppServerProcess::Token(), screen.DatabasePath())
                      .toUtf8());
        ini.close();

        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The user's data folder, where the host keeps its log.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("dados")));
        host.setProcessEnvironment(environment);
        host.start(QStringLiteral(HOST_PROGRAM),
                   QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--modules-dir"),
                               QStringLiteral(MODULES_DIR), QStringLiteral("--script"), path}
                       + extra);
        EXPECT_TRUE(host.waitForFinished(120000));
        HostRun result;
        result.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
        result.out = QString::fromUtf8(host.readAllStandardOutput());
        result.err = QString::fromUtf8(host.readAllStandardError());
        return result;
    }

    QTemporaryDir dir;
};

TEST_F(ScriptRun, APassingScriptExitsZero)
{
    const HostRun result = run(QStringLiteral(
        "# the screen with a company, then brought back to the front\n"
        "open DFS61000 03\n"
        "expect no-message\n"
        "expect text lblCodTela \"DFS61000\"\n"
        "expect text medCdEmpresa \"03\"\n"
        "expect focus medCdEmpresa\n"
        "open DFS61000 \"05\"\n"
        "expect text medCdEmpresa \"03\"\n"
        "focus medCdEmpresa\n"
        "key Ctrl+A\n"
        "type \"12\"\n"
        "expect text medCdEmpresa \"12\"\n"
        "screenshot tela.png\n"
        "close\n"
        "open DFS61000 null\n"
        "expect text frm4113700_01.medCdEmpresa \"07\"\n"
        "close\n"),
        {QStringLiteral("--screenshot-dir"), dir.filePath(QStringLiteral("imagens"))});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("imagens/tela.png"))).size() > 0);
}

TEST_F(ScriptRun, TheHostKeepsALogOfItsOwnInTheUsersDataFolder)
{
    const HostRun result = run(QStringLiteral("open DFS61000 03\n"
                                              "focus medCdEmpresa\n"
                                              "key Ctrl+A\n"
                                              "type \"99\"\n"
                                              "key Tab\n"
                                              "expect message error \"Empresa não cadastrada.\"\n"
                                              "close\n"));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QFile file(dir.filePath(QStringLiteral("dados/nfse-host/nfse-host.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    const QString log = QString::fromUtf8(file.readAll());
    // In the order they happened, one line each.
    const QStringList expected{QStringLiteral("host iniciado operador=\"TESTE\" empresa=07 filial=0001"),
                               QStringLiteral("módulo carregado arquivo=\""),
                               QStringLiteral("erro mostrado ao usuário: \"Empresa não cadastrada.\""),
                               QStringLiteral("módulo descarregado arquivo=\""),
                               QStringLiteral("host encerrado código=0")};
    qsizetype at = 0;
    for (const QString &line : expected) {
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString() << "\n" << log.toStdString();
        at = std::max(at, found);
    }
    EXPECT_FALSE(log.contains(AppServerProcess::Token()));
}

TEST_F(ScriptRun, AWrongExpectationFailsWithItsLineAndGoesOn)
{
    const HostRun result = run(QStringLiteral(
        "open DFS61000 03\n"
        "expect text medCdEmpresa \"04\"\n"
        "expect visible medCdEmpresa yes\n"
        "expect message error \"Empresa não cadastrada.\"\n"),
        {QStringLiteral("--screenshot-dir"), dir.filePath(QStringLiteral("imagens"))});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral(
        "roteiro.txt:2: expect text medCdEmpresa \"04\": o texto é \"03\"")))
        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("roteiro.txt:3:")));
    EXPECT_TRUE(result.err.contains(QStringLiteral("roteiro.txt:4: expect message error \"Empresa não cadastrada.\": "
                                                   "nenhuma mensagem foi mostrada")))
        << result.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("imagens/falha-linha-2.png"))));
}

TEST_F(ScriptRun, ABadLineStopsBeforeAnythingRuns)
{
    const HostRun result = run(QStringLiteral("open DFS61000\nexpect text medCdEmpresa 03\n"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("roteiro.txt:2: o texto deve vir entre aspas: 03")))
        << result.err.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("[mensagem")));
}

TEST_F(ScriptRun, CommandsActInsideAModalDialog)
{
    const HostRun result = run(QStringLiteral(
        "open DFS61000\n"
        "click mnuSobre\n"
        "expect visible frmSobre yes\n"
        "expect text lblModulos \"Módulos carregados: PKG_4113700.so\"\n"
        "click btnFechar\n"
        "expect text medCdEmpresa \"07\"\n"
        "key F1\n"
        "expect visible frmSobre yes\n"
        "close\n"
        "expect focus medCdEmpresa\n"
        "# Alt+F4 closes the active window, as a window manager does\n"
        "key F1\n"
        "key Alt+F4\n"
        "expect focus medCdEmpresa\n"
        "# closing the screen unloads its module once the event is over\n"
        "close\n"
        "click mnuSobre\n"
        "expect text lblModulos \"Nenhum módulo carregado.\"\n"
        "click btnFechar\n"));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
}

TEST_F(ScriptRun, AltF4OnTheMainWindowEndsTheSystemAndTheScriptWithItsResult)
{
    const HostRun passed = run(QStringLiteral("open DFS61000\nkey Alt+F4\n"));
    EXPECT_EQ(passed.exitCode, 0) << passed.err.toStdString();
    const HostRun failed = run(QStringLiteral("open DFS61000\nexpect text medCdEmpresa \"99\"\n"
                                              "key Alt+F4\nexpect no-message\n"));
    EXPECT_EQ(failed.exitCode, 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral("roteiro.txt:2:"))) << failed.err.toStdString();
    EXPECT_FALSE(failed.err.contains(QStringLiteral("roteiro.txt:4:"))) << failed.err.toStdString();
}

TEST_F(ScriptRun, AMissingNameEndsTheScript)
{
    const HostRun result = run(QStringLiteral("open DFS61000\nclick sbtNaoExiste\nexpect text medCdEmpresa \"99\"\n"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("roteiro.txt:2: click sbtNaoExiste: componente sbtNaoExiste não encontrado")))
        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("roteiro.txt:3:")));
}

} // namespace

// The runner is a library the host loads only under --script: the program itself
// needs neither it nor QtTest, and without the library a script is refused with a
// clear message instead of running half.
TEST(ScriptLibrary, TheHostLoadsItOnlyUnderScript)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(HOST_PROGRAM)});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString needed = QString::fromUtf8(readelf.readAllStandardOutput());
    EXPECT_TRUE(needed.contains(QStringLiteral("libnfse_framework.so"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QStringLiteral("libnfse_scripting"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QStringLiteral("libQt6Test"))) << needed.toStdString();

    // A copy of the program with no lib folder beside it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bin")));
    const QString copy = dir.filePath(QStringLiteral("bin/nfse-host"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HOST_PROGRAM), copy));
    QFile script(dir.filePath(QStringLiteral("roteiro.txt")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("close\n");
    script.close();
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(environment);
    host.start(copy, {QStringLiteral("--script"), script.fileName()});
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitCode(), 2);
    const QString err = QString::fromUtf8(host.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Não foi possível carregar o executor de roteiros"))) << err.toStdString();
}
