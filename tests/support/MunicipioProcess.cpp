// Starting the stand-in of the municipality's web service for a test.
#include "tests/support/MunicipioProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace nfse_test {

StandInProcess::StandInProcess(QString program) : m_program(std::move(program))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

StandInProcess::~StandInProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        Stop();
}

MunicipioProcess::MunicipioProcess(MunicipioOptions options)
    : StandInProcess(MunicipioProgram()), m_options(std::move(options))
{
}

QString BuiltProgram(const QString &name)
{
    return qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/") + name;
}

QString MunicipioProgram()
{
    return BuiltProgram(QStringLiteral("nfse-municipio"));
}

bool MunicipioProcess::WriteLogins(const QString &path, const QList<MunicipioLogin> &logins)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text;
    for (const MunicipioLogin &l : logins)
        text += "[" + l.ccm.toUtf8() + "]\ncnpj=" + l.cnpj.toUtf8() + "\ncpf=" + l.cpf.toUtf8() + "\nsenha=" +
                l.password.toUtf8() + "\n";
    return file.write(text) == text.size();
}

QString MunicipioProcess::WriteSettings(QString &problem)
{
    const QString logins = QDir(Folder()).filePath(QStringLiteral("logins.ini"));
    if (!WriteLogins(logins, m_options.logins)) {
        problem = QStringLiteral("não foi possível escrever %1").arg(logins);
        return {};
    }
    const QString config = QDir(Folder()).filePath(QStringLiteral("municipio.ini"));
    {
        QSettings ini(config, QSettings::IniFormat);
        ini.setValue(QStringLiteral("municipio/listen"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("municipio/port"), 0);
        ini.setValue(QStringLiteral("municipio/logins"), logins);
        ini.setValue(QStringLiteral("municipio/delayms"), m_options.delayMs);
        if (!m_options.certificate.isEmpty()) {
            ini.setValue(QStringLiteral("municipio/certificate"), m_options.certificate);
            ini.setValue(QStringLiteral("municipio/privatekey"), m_options.privateKey);
        }
        ini.setValue(QStringLiteral("database/Database"), m_options.database);
        for (auto it = m_options.extra.cbegin(); it != m_options.extra.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }
    return config;
}

QProcessEnvironment MunicipioProcess::RunEnvironment() const
{
    QProcessEnvironment env = environment;
    if (!m_options.database.isEmpty()) { // the file of its settings, not the test process's
        env.remove(QStringLiteral("NFSE_DB_DATABASE"));
        env.remove(QStringLiteral("NFSE_DB_DRIVER"));
    }
    return env;
}

bool StandInProcess::Start(int timeoutMs)
{
    m_output.clear();
    m_url.clear();
    QString problem;
    const QString config = WriteSettings(problem);
    if (config.isEmpty()) {
        m_output = problem;
        return false;
    }
    m_process.setProcessEnvironment(RunEnvironment());
    m_process.start(m_program, {QStringLiteral("-c"), config});
    if (!m_process.waitForStarted(10000)) {
        m_output = QStringLiteral("%1 não iniciou: %2").arg(m_program, m_process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(200);
        m_output += QString::fromUtf8(m_process.readAll());
        const qsizetype at = m_output.indexOf(QStringLiteral("pronto em "));
        if (at >= 0) {
            const qsizetype end = m_output.indexOf(u'\n', at);
            if (end > at) {
                m_url = m_output.mid(at + 10, end - at - 10).trimmed();
                return true;
            }
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

int StandInProcess::Stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    m_output += QString::fromUtf8(m_process.readAll());
    return m_process.exitCode();
}

bool StandInProcess::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.kill();
    if (!m_process.waitForFinished(10000))
        return false;
    m_output += QString::fromUtf8(m_process.readAll());
    return m_process.exitStatus() == QProcess::CrashExit;
}

QString StandInProcess::Output()
{
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

} // namespace nfse_test
