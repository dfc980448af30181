// The provider's A1 certificate from a PKCS#12 file.
#include "platform/nacional/Certificate.h"
#include "platform/nacional/NacionalError.h"
#include "tests/tls/TlsCertificates.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace nfse::nacional;

namespace {

const ProviderCertificatesSet &Made()
{
    const ProviderCertificatesSet &c = ProviderCertificates();
    EXPECT_TRUE(c.ok) << c.error.toStdString();
    return c;
}

QByteArray Pass() { return ProviderCertificatesSet::Passphrase().toUtf8(); }

QString ErrorOf(const QString &path, const QByteArray &passphrase)
{
    try {
        LoadPkcs12(path, passphrase);
    } catch (const ENacionalError &e) {
        return e.Message();
    }
    return QStringLiteral("(carregou)");
}

} // namespace

TEST(NacionalCertificate, LoadsCertificateKeyChainDatesAndCnpj)
{
    const ProviderCertificatesSet &c = Made();
    const Credential credential = LoadPkcs12(c.provider.p12, Pass());
    EXPECT_TRUE(credential.certificatePem.startsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(credential.keyPem.contains("PRIVATE KEY-----"));
    EXPECT_TRUE(credential.chainPem.startsWith("-----BEGIN CERTIFICATE-----")); // the authority came along
    EXPECT_EQ(credential.cnpj, ProviderCertificatesSet::Cnpj());
    EXPECT_TRUE(credential.subject.contains(QStringLiteral("EMPRESA PRESTADOR LTDA"))) << credential.subject.toStdString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(credential.notBefore, now);
    EXPECT_GT(credential.notAfter, now.addDays(28));
    EXPECT_EQ(ValidityProblem(credential, now), QString());
    EXPECT_GE(DaysLeft(credential, now), 28);

    QFile pem(c.provider.certificate);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    EXPECT_EQ(credential.certificatePem.trimmed(), pem.readAll().trimmed());
}

TEST(NacionalCertificate, RefusalsSayWhatIsWrong)
{
    const ProviderCertificatesSet &c = Made();
    struct Case {
        QString path;
        QByteArray passphrase;
        const char *expected;
    };
    const Case cases[] = {
        {c.dir + QStringLiteral("/nao-existe.p12"), Pass(), "não encontrado"},
        {QString(), Pass(), "não informado"},
        {c.provider.p12, "senha-errada", "Senha do certificado digital incorreta"},
        {c.provider.p12, "", "Senha do certificado digital incorreta"},
        {c.provider.certificate, Pass(), "não é um certificado PKCS#12"},
        {c.noKeyP12, Pass(), "não contém um certificado com a sua chave privada"},
    };
    for (const Case &k : cases) {
        const QString error = ErrorOf(k.path, k.passphrase);
        EXPECT_TRUE(error.contains(QString::fromUtf8(k.expected))) << k.path.toStdString() << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QString::fromUtf8(k.passphrase)) && !k.passphrase.isEmpty());
    }
}

TEST(NacionalCertificate, ExpiredCertificateLoadsAndIsReportedWithItsDates)
{
    const Credential expired = LoadPkcs12(Made().expired.p12, Pass());
    EXPECT_EQ(expired.notBefore, QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(expired.notAfter, QDateTime(QDate(2024, 2, 1), QTime(0, 0), QTimeZone::utc()));
    const QString problem = ValidityProblem(expired, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(problem, QStringLiteral("Certificado digital vencido em 01/02/2024 (válido de 01/01/2024 a 01/02/2024)."));
    EXPECT_LT(DaysLeft(expired, QDateTime::currentDateTimeUtc()), 0);
    // Before its first day it is not valid either.
    EXPECT_TRUE(ValidityProblem(expired, QDateTime(QDate(2023, 12, 31), QTime(12, 0), QTimeZone::utc()))
                    .startsWith(QStringLiteral("Certificado digital ainda não é válido")));
    EXPECT_EQ(ValidityProblem(expired, QDateTime(QDate(2024, 1, 15), QTime(12, 0), QTimeZone::utc())), QString());
}

TEST(NacionalCertificate, CnpjFromTheCommonNameWhenNoOtherName)
{
    // The authority's own certificate names no CNPJ at all.
    QFile ca(Made().ca);
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    const QByteArray pem = ca.readAll();
    QByteArray body = pem;
    body.replace("-----BEGIN CERTIFICATE-----", "").replace("-----END CERTIFICATE-----", "");
    EXPECT_EQ(CnpjOfCertificate(QByteArray::fromBase64(body.simplified())), QString());
    EXPECT_EQ(CnpjOfCertificate("não é DER"), QString());
}

TEST(NacionalCertificate, ProblemOfASignerAgainstTheTrustedAuthorities)
{
    const ProviderCertificatesSet &c = Made();
    QFile caFile(c.ca);
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    const QByteArray authorities = caFile.readAll();
    const auto der = [](const QString &p12) {
        const Credential credential = LoadPkcs12(p12, Pass());
        QByteArray body = credential.certificatePem;
        body.replace("-----BEGIN CERTIFICATE-----", "").replace("-----END CERTIFICATE-----", "");
        return QByteArray::fromBase64(body.simplified());
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(CertificateProblem(der(c.provider.p12), authorities, now), QString());
    EXPECT_TRUE(CertificateProblem(der(c.otherCa.p12), authorities, now).contains(QStringLiteral("não emitido")));
    EXPECT_TRUE(CertificateProblem(der(c.expired.p12), authorities, now)
                    .startsWith(QStringLiteral("Certificado digital vencido em 01/02/2024")));
    EXPECT_FALSE(CertificateProblem(der(c.provider.p12), QByteArray(), now).isEmpty());
    // One made on demand for a fixture's branch is of the same authority.
    const ProviderCertificate branch = ProviderCertificateFor(QStringLiteral("12345678000195"));
    ASSERT_FALSE(branch.p12.isEmpty());
    EXPECT_EQ(LoadPkcs12(branch.p12, Pass()).cnpj, QStringLiteral("12345678000195"));
    // Valid from the second it was made, after `now` above.
    EXPECT_EQ(CertificateProblem(der(branch.p12), authorities, QDateTime::currentDateTimeUtc()), QString());
    EXPECT_EQ(ProviderCertificateFor(QStringLiteral("12345678000195")).p12, branch.p12);
}
