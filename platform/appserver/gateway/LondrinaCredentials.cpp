// Reading the logins of Londrina's web service from the secrets file and the environment.
#include "platform/appserver/gateway/LondrinaCredentials.h"

#include "platform/appserver/CallContext.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace {

QString FromEnvironment(const char *prefix, const QString &ccm)
{
    return qEnvironmentVariable((QLatin1String(prefix) + ccm).toLatin1().constData()).trimmed();
}

} // namespace

LondrinaCredentials LondrinaCredentials::Load(const QString &path)
{
    LondrinaCredentials credentials;
    if (path.isEmpty())
        return credentials;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        throw ERemoteError(QStringLiteral("Arquivo de senhas do serviço de NFS-e de Londrina não encontrado: %1.")
                               .arg(path));
    // Readable by anyone but the server's user, the passwords would not be secret.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw ERemoteError(QStringLiteral("O arquivo de senhas do serviço de NFS-e de Londrina %1 pode ser lido ou "
                                          "alterado por outros usuários (permissões %2): restrinja-o ao usuário do "
                                          "servidor (chmod 600).")
                               .arg(path).arg(info.st_mode & 0777, 3, 8, QChar(u'0')));
    if (!QFileInfo(path).isReadable())
        throw ERemoteError(QStringLiteral("Sem permissão de leitura no arquivo de senhas do serviço de NFS-e de "
                                          "Londrina %1.").arg(path));
    const QDir folder = QFileInfo(path).absoluteDir();
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw ERemoteError(QStringLiteral("Arquivo de senhas do serviço de NFS-e de Londrina ilegível: %1.").arg(path));
    for (const QString &group : ini.childGroups()) {
        ini.beginGroup(group);
        LondrinaCredential c;
        c.cnpj = ini.value(QStringLiteral("cnpj")).toString().trimmed();
        c.cpf = ini.value(QStringLiteral("cpf")).toString().trimmed();
        c.password = ini.value(QStringLiteral("senha")).toString();
        CertificateCredential certificate;
        if (const QString file = ini.value(QStringLiteral("certificado")).toString().trimmed(); !file.isEmpty())
            certificate.file = folder.absoluteFilePath(file);
        certificate.passphrase = ini.value(QStringLiteral("senhacertificado")).toString().toUtf8();
        ini.endGroup();
        credentials.m_byCcm.insert(group.trimmed(), c);
        credentials.m_certificates.insert(group.trimmed(), certificate);
    }
    return credentials;
}

std::optional<LondrinaCredential> LondrinaCredentials::For(const QString &ccm) const
{
    const QString key = ccm.trimmed();
    if (key.isEmpty())
        return std::nullopt;
    LondrinaCredential c = m_byCcm.value(key);
    const QString password = qEnvironmentVariable(("NFSE_LONDRINA_SENHA_" + key).toLatin1().constData());
    if (!password.isEmpty())
        c.password = password;
    if (const QString cnpj = FromEnvironment("NFSE_LONDRINA_CNPJ_", key); !cnpj.isEmpty())
        c.cnpj = cnpj;
    if (const QString cpf = FromEnvironment("NFSE_LONDRINA_CPF_", key); !cpf.isEmpty())
        c.cpf = cpf;
    if (c.password.isEmpty())
        return std::nullopt;
    return c;
}

std::optional<CertificateCredential> LondrinaCredentials::CertificateFor(const QString &ccm) const
{
    const QString key = ccm.trimmed();
    if (key.isEmpty())
        return std::nullopt;
    CertificateCredential c = m_certificates.value(key);
    if (const QString file = FromEnvironment("NFSE_NACIONAL_CERTIFICADO_", key); !file.isEmpty())
        c.file = QFileInfo(file).absoluteFilePath();
    // A passphrase is taken as it stands: blanks may be part of it.
    if (const QByteArray passphrase = qgetenv(("NFSE_NACIONAL_SENHA_" + key).toLatin1().constData());
        !passphrase.isEmpty())
        c.passphrase = passphrase;
    if (c.file.isEmpty())
        return std::nullopt;
    return c;
}

QStringList LondrinaCredentials::CertificateRegistrations() const
{
    QStringList regs;
    for (auto it = m_certificates.begin(); it != m_certificates.end(); ++it)
        if (!it.value().file.isEmpty())
            regs << it.key();
    regs.sort();
    return regs;
}
