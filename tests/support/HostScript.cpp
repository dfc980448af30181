// Scripts on the real host; see HostScript.h.
#include "tests/support/HostScript.h"

#include "tests/appserver/AppServerProcess.h"
#include "tests/support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace nfse_test {

std::string HostRun::Report() const
{
    QString text;
    if (!finished)
        text = QStringLiteral("nfse-host não terminou no prazo\n");
    else if (status != QProcess::NormalExit)
        text = QStringLiteral("nfse-host terminou de forma anormal\n");
    else
        text = QStringLiteral("nfse-host saiu com o código %1\n").arg(exitCode);
    return (text + out + err).toStdString();
}

HostScript::HostScript(const Backend &backend)
    : m_backend(backend)
{
}

HostRun HostScript::Run(const QString &scriptPath) const
{
    HostRun run;
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("host.ini"));
    QFile ini(settings);
    if (!dir.isValid() || !ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        run.err = QStringLiteral("não foi possível gravar %1").arg(settings);
        return run;
    }
    QString text = QStringLiteral("[session]\n");
    for (auto it = session.begin(); it != session.end(); ++it)
        text += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n');
    text += QStringLiteral("[server]\nhost=127.0.0.1\nport=%1\ntoken=%2\n[database]\nDatabase=%3\n")
                .arg(m_backend.ServerPort())
                .arg(AppServerProcess::Token(), m_backend.DatabaseName());
    ini.write(text.toUtf8());
    ini.close();

    QProcess host;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    variables.insert(QStringLiteral("NFSE_RUN_DIR"), m_backend.RunDir());
    // The host's own log goes to the run folder, not to the user's data folder.
    variables.insert(QStringLiteral("XDG_DATA_HOME"), m_backend.RunDir() + QStringLiteral("/dados"));
    host.setProcessEnvironment(variables);
    host.start(BuildDir() + QStringLiteral("/bin/nfse-host"),
               QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--modules-dir"),
                           BuildDir() + QStringLiteral("/modules"), QStringLiteral("--script"), scriptPath,
                           QStringLiteral("--screenshot-dir"), screenshotDir.isEmpty() ? dir.path() : screenshotDir}
                   + extraArguments);
    run.finished = host.waitForFinished(timeoutMs);
    if (!run.finished) {
        host.kill();
        host.waitForFinished(5000);
    }
    run.status = host.exitStatus();
    run.exitCode = host.exitCode();
    run.out = QString::fromUtf8(host.readAllStandardOutput());
    run.err = QString::fromUtf8(host.readAllStandardError());
    return run;
}

QStringList ScriptsIn(const QString &folder)
{
    const QDir dir(QDir::isAbsolutePath(folder) ? folder : SourceDir() + QLatin1Char('/') + folder);
    QStringList paths;
    for (const QString &name : dir.entryList({QStringLiteral("*.script")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

std::string ScriptTestName(const ::testing::TestParamInfo<QString> &info)
{
    std::string name = QFileInfo(info.param).completeBaseName().toStdString();
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace nfse_test
