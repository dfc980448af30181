// Starting the stand-in of the municipality's web service for a test.
#include "tests/support/MunicipioProcess.h"

#include <QFile>
#include <QSettings>

namespace nfse_test {

MunicipioProcess::MunicipioProcess(MunicipioOptions options) : m_options(std::move(options)) {}

MunicipioProcess::~MunicipioProcess()
{
    Stop();
}

QString MunicipioProgram()
{
    const QString build = qEnvironmentVariable("NFSE_BUILD_DIR");
    return build + QStringLiteral("/bin/nfse-municipio");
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

bool MunicipioProcess::Start(int timeoutMs)
{
    m_url.clear();
    m_notStarted.clear();
    const QString logins = m_dir.filePath(QStringLiteral("logins.ini"));
    if (!WriteLogins(logins, m_options.logins)) {
        m_notStarted = QStringLiteral("não foi possível escrever %1\n").arg(logins);
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("municipio.ini"));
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
    QProcessEnvironment env = environment;
    if (!m_options.database.isEmpty()) { // the file of its settings, not the test process's
        env.remove(QStringLiteral("NFSE_DB_DATABASE"));
        env.remove(QStringLiteral("NFSE_DB_DRIVER"));
    }
    static const QRegularExpression ready(QStringLiteral("pronto em ([^\\n]*\\S)\\s*\\n"));
    const QRegularExpressionMatch match =
        m_child.Start(MunicipioProgram(), {QStringLiteral("-c"), config}, env, ready, timeoutMs);
    if (!match.hasMatch())
        return false;
    m_url = match.captured(1);
    return true;
}

int MunicipioProcess::Stop(int timeoutMs)
{
    return m_child.Stop(timeoutMs);
}

bool MunicipioProcess::Kill()
{
    return m_child.Kill();
}

} // namespace nfse_test
