// Starting the stand-in of the municipality's web service for a test.
#include "tests/support/MunicipioProcess.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace nfse_test {

StandInProcess::StandInProcess(QString program) : m_program(std::move(program)) {}

StandInProcess::~StandInProcess()
{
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
    m_url.clear();
    m_notStarted.clear();
    QString problem;
    const QString config = WriteSettings(problem);
    if (config.isEmpty()) {
        m_notStarted = problem + u'\n';
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("pronto em ([^\\n]*\\S)\\s*\\n"));
    const QRegularExpressionMatch match =
        m_child.Start(m_program, {QStringLiteral("-c"), config}, RunEnvironment(), ready, timeoutMs);
    if (!match.hasMatch())
        return false;
    m_url = match.captured(1);
    return true;
}

int StandInProcess::Stop(int timeoutMs)
{
    return m_child.Stop(timeoutMs);
}

bool StandInProcess::Kill()
{
    return m_child.Kill();
}

} // namespace nfse_test
