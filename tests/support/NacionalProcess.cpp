// Starting the stand-in of the national NFS-e API for a test.
#include "tests/support/NacionalProcess.h"

#include "tests/tls/TlsCertificates.h"

#include <QDir>
#include <QSettings>

namespace nfse_test {

QString NacionalProgram()
{
    return BuiltProgram(QStringLiteral("nfse-nacional"));
}

NacionalOptions NacionalTestOptions()
{
    NacionalOptions o;
    const TestCertificates &server = Certificates();
    const ProviderCertificatesSet &providers = ProviderCertificates();
    if (!server.ok || !providers.ok)
        return o;
    o.certificate = server.server;
    o.privateKey = server.key;
    o.clientCa = providers.ca;
    o.signingP12 = providers.standIn.p12;
    o.signingPassphrase = ProviderCertificatesSet::Passphrase();
    o.providers = {{ProviderCertificatesSet::Cnpj(), QStringLiteral("1234567"), QStringLiteral("EMPRESA PRESTADOR LTDA"), true},
                   {ProviderCertificatesSet::OtherCnpj(), QStringLiteral("7654321"), QStringLiteral("OUTRA EMPRESA LTDA"), true}};
    return o;
}

NacionalProcess::NacionalProcess(NacionalOptions options) : StandInProcess(NacionalProgram()), m_options(std::move(options))
{
}

QString NacionalProcess::AdnUrl() const
{
    QString url = Url();
    const QString sefin = QStringLiteral("/SefinNacional");
    return url.endsWith(sefin) ? url.chopped(sefin.size()) : url;
}

QString NacionalProcess::DataFolder() const
{
    return QDir(Folder()).filePath(QStringLiteral("dados"));
}

QString NacionalProcess::WriteSettings(QString &problem)
{
    const QString register_ = QDir(Folder()).filePath(QStringLiteral("prestadores.ini"));
    {
        QFile::remove(register_);
        QSettings ini(register_, QSettings::IniFormat);
        for (const NacionalProviderEntry &p : m_options.providers) {
            ini.beginGroup(p.taxId);
            ini.setValue(QStringLiteral("situacao"), p.active ? QStringLiteral("A") : QStringLiteral("S"));
            ini.setValue(QStringLiteral("im"), p.municipalReg);
            ini.setValue(QStringLiteral("nome"), p.name);
            ini.endGroup();
        }
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            problem = QStringLiteral("não foi possível escrever %1").arg(register_);
            return {};
        }
    }
    const QString config = QDir(Folder()).filePath(QStringLiteral("nacional.ini"));
    QFile::remove(config);
    QSettings ini(config, QSettings::IniFormat);
    ini.setValue(QStringLiteral("nacional/listen"), QStringLiteral("127.0.0.1"));
    ini.setValue(QStringLiteral("nacional/port"), 0);
    ini.setValue(QStringLiteral("nacional/certificate"), m_options.certificate);
    ini.setValue(QStringLiteral("nacional/privatekey"), m_options.privateKey);
    ini.setValue(QStringLiteral("nacional/clientca"), m_options.clientCa);
    ini.setValue(QStringLiteral("nacional/signingcertificate"), m_options.signingP12);
    ini.setValue(QStringLiteral("nacional/prestadores"), register_);
    ini.setValue(QStringLiteral("nacional/data"), DataFolder());
    ini.setValue(QStringLiteral("nacional/delayms"), m_options.delayMs);
    ini.setValue(QStringLiteral("nacional/dropafterread"), m_options.dropAfterRead ? QStringLiteral("true") : QStringLiteral("false"));
    ini.setValue(QStringLiteral("nacional/faultmatch"), m_options.faultMatch);
    for (auto it = m_options.extra.cbegin(); it != m_options.extra.cend(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        problem = QStringLiteral("não foi possível escrever %1").arg(config);
        return {};
    }
    return config;
}

QProcessEnvironment NacionalProcess::RunEnvironment() const
{
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("NFSE_NACIONAL_SIGNING_PASSPHRASE"), m_options.signingPassphrase);
    return env;
}

} // namespace nfse_test
