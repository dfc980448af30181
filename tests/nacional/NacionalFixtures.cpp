#include "tests/nacional/NacionalFixtures.h"

#include "tests/tls/TlsCertificates.h"

#include <QFile>

namespace nfse_test {

QByteArray NacionalFixture(const QString &name)
{
    QFile file(qEnvironmentVariable("NFSE_SOURCE_DIR") + QStringLiteral("/tests/nacional/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s: %s", qPrintable(name), qPrintable(file.errorString()));
    return file.readAll();
}

const nfse::nacional::Credential &ProviderCredential()
{
    static const nfse::nacional::Credential credential = [] {
        const ProviderCertificatesSet &c = ProviderCertificates();
        if (!c.ok)
            qFatal("certificados de teste: %s", qPrintable(c.error));
        return nfse::nacional::LoadPkcs12(c.provider.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    }();
    return credential;
}

} // namespace nfse_test
