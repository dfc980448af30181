// XMLDSig enveloped signatures of the national layout, checked by the library and
// by Debian's xmlsec1 command.
#include "platform/nacional/Certificate.h"
#include "platform/nacional/NacionalError.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/XmlSignature.h"
#include "tests/nacional/NacionalFixtures.h"
#include "tests/tls/TlsCertificates.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace nfse::nacional;
using nfse_test::kGoldenDpsId;

namespace {

QByteArray SignedGolden()
{
    return SignEnveloped(nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml")), kGoldenDpsId,
                         nfse_test::ProviderCredential());
}

// xmlsec1 --verify over the document, trusting `trusted` (PEM); its exit code and output.
std::pair<int, QString> XmlSec1Verify(const QByteArray &xml, const QString &trusted)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("dps.xml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return {-2, QStringLiteral("não gravou")};
    file.close();
    QProcess xmlsec;
    xmlsec.setProcessChannelMode(QProcess::MergedChannels);
    xmlsec.start(QStringLiteral("xmlsec1"),
                 {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), trusted,
                  QStringLiteral("--id-attr:Id"), QStringLiteral("http://www.sped.fazenda.gov.br/nfse:infDPS"),
                  file.fileName()});
    if (!xmlsec.waitForFinished(30000))
        return {-3, QStringLiteral("xmlsec1 não terminou")};
    return {xmlsec.exitCode(), QString::fromUtf8(xmlsec.readAll())};
}

} // namespace

TEST(NacionalSignature, SignedDpsVerifiesAndStillMatchesTheSchema)
{
    const QByteArray signedXml = SignedGolden();
    // The algorithms the standard's schema fixes, and the signer's certificate.
    for (const char *piece : {"<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">",
                              "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"",
                              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"",
                              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"",
                              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"",
                              "URI=\"#DPS411370021122233300018100001000000000000123\"", "<X509Certificate>"})
        EXPECT_TRUE(signedXml.contains(piece)) << piece;
    EXPECT_LT(signedXml.indexOf("</infDPS>"), signedXml.indexOf("<Signature"));
    EXPECT_EQ(XsdValidator{QLatin1String(kDpsSchema)}.Validate(signedXml), QStringList());

    const Verification v = VerifyEnveloped(signedXml);
    EXPECT_TRUE(v.valid) << v.why.toStdString();
    EXPECT_EQ(v.referenceId, QByteArray(kGoldenDpsId));
    EXPECT_EQ(CnpjOfCertificate(v.signerCertificateDer), ProviderCertificatesSet::Cnpj());
}

TEST(NacionalSignature, XmlSec1CommandAcceptsOurSignature)
{
    const QByteArray signedXml = SignedGolden();
    const auto [code, output] = XmlSec1Verify(signedXml, ProviderCertificates().ca);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("OK"))) << output.toStdString();

    QByteArray tampered = signedXml;
    tampered.replace("<vServ>1500.50</vServ>", "<vServ>1500.51</vServ>");
    EXPECT_NE(XmlSec1Verify(tampered, ProviderCertificates().ca).first, 0);
}

TEST(NacionalSignature, AnyChangeAfterSigningFailsVerification)
{
    const QByteArray signedXml = SignedGolden();
    struct Case {
        const char *name;
        QByteArray from, to;
    };
    const Case cases[] = {
        {"valor", "<vServ>1500.50</vServ>", "<vServ>1500.51</vServ>"},
        {"um byte do texto", "Suporte técnico", "Suporte tecnico"},
        {"atributo", "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"},
    };
    for (const Case &c : cases) {
        QByteArray tampered = signedXml;
        ASSERT_TRUE(tampered.contains(c.from)) << c.name;
        tampered.replace(c.from, c.to);
        const Verification v = VerifyEnveloped(tampered);
        EXPECT_FALSE(v.valid) << c.name;
        EXPECT_TRUE(v.why.contains(QStringLiteral("alterado"))) << c.name << ": " << v.why.toStdString();
    }
    // A flipped bit of the signature value itself.
    QByteArray badValue = signedXml;
    const qsizetype at = badValue.indexOf("<SignatureValue>") + 20;
    badValue[at] = badValue[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(VerifyEnveloped(badValue).valid);
}

TEST(NacionalSignature, StructuralAttacksAndMissingPartsAreRefused)
{
    const QByteArray signedXml = SignedGolden();
    // A second element with the same Id: which one was signed would be ambiguous.
    QByteArray duplicated = signedXml;
    duplicated.replace("<tpAmb>2</tpAmb>",
                       "<tpAmb>2</tpAmb><x Id=\"DPS411370021122233300018100001000000000000123\"/>");
    EXPECT_TRUE(VerifyEnveloped(duplicated).why.contains(QStringLiteral("repetido")));

    QByteArray noCertificate = signedXml;
    const qsizetype from = noCertificate.indexOf("<KeyInfo>");
    const qsizetype to = noCertificate.indexOf("</KeyInfo>") + 10;
    noCertificate.remove(from, to - from);
    EXPECT_TRUE(VerifyEnveloped(noCertificate).why.contains(QStringLiteral("certificado")));

    EXPECT_EQ(VerifyEnveloped(nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"))).why,
              QStringLiteral("Documento sem assinatura."));
    EXPECT_FALSE(VerifyEnveloped("não é XML").valid);

    // Signed with another key but carrying the provider's certificate.
    const ProviderCertificatesSet &c = ProviderCertificates();
    Credential mixed = LoadPkcs12(c.otherCnpj.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    mixed.certificatePem = nfse_test::ProviderCredential().certificatePem;
    EXPECT_THROW(SignEnveloped(nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml")), kGoldenDpsId, mixed),
                 ENacionalError);
}

TEST(NacionalSignature, SigningRefusesWhatItCannotSign)
{
    const QByteArray golden = nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"));
    const Credential &credential = nfse_test::ProviderCredential();
    EXPECT_THROW(SignEnveloped(golden, "DPS000", credential), ENacionalError);
    EXPECT_THROW(SignEnveloped("<DPS><infDPS Id=\"a\">", "a", credential), ENacionalError);
    EXPECT_THROW(SignEnveloped(SignedGolden(), kGoldenDpsId, credential), ENacionalError); // already signed
    Credential noKey = credential;
    noKey.keyPem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_THROW(SignEnveloped(golden, kGoldenDpsId, noKey), ENacionalError);
}

TEST(NacionalSignature, ManyThreadsSignAndVerifyAtOnce)
{
    // The app server's workers sign and check at the same time.
    const QByteArray golden = nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"));
    const Credential &credential = nfse_test::ProviderCredential();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                QByteArray signedXml = SignEnveloped(golden, kGoldenDpsId, credential);
                if (!VerifyEnveloped(signedXml).valid)
                    ++wrong;
                signedXml.replace("<nDPS>123</nDPS>", "<nDPS>124</nDPS>");
                if (VerifyEnveloped(signedXml).valid)
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
