#pragma once
// The client of the national NFS-e standard's service (Sefin Nacional): REST and JSON
// over mutual TLS with the provider's ICP-Brasil A1 certificate.
//
// - IssueRps: the DPS (NacionalDps.h) is checked against the official XSD (one that
//   fails is a rejection with the validator's lines, never sent), signed, compressed
//   and sent by POST /nfse {"dpsXmlGZipB64"}. An accepted reply gives the NFS-e XML
//   and its 50-digit access key, kept in NFSENACIONAL; then the DANFSe (the NFS-e's
//   PDF) is fetched from the ADN host and kept beside it.
// - LookUpRps: HEAD /dps/{id}, then GET /dps/{id} for the access key, GET /nfse/{key}
//   for the NFS-e and GET /nfse/{key}/eventos/101101/1 for a cancellation.
// - CancelNfse: the event 101101, signed like the DPS, by POST /nfse/{key}/eventos.
//
// Failures follow MunicipalGateway's contract (HttpsCall.h). Before anything leaves:
// no certificate for the registration, one that cannot be read, expired or not yet
// valid, no environment, or the envelope that could not be recorded are
// EGatewayNotSent with a Portuguese message. Each request and its reply are kept in
// WSENVELOPE through the gateway's own connection, as Londrina's are.
#include "platform/appserver/gateway/LondrinaCredentials.h"
#include "platform/appserver/gateway/MunicipalGateway.h"
#include "platform/appserver/gateway/NacionalDps.h"
#include "platform/appserver/common/ThreadConnection.h"

#include "platform/appserver/SettingValue.h"

#include <QHash>
#include <QMutex>

#include <memory>

struct NacionalSettings {
    static constexpr char kProductionHost[] = "sefin.nfse.gov.br";
    static constexpr char kHomologationHost[] = "sefin.producaorestrita.nfse.gov.br";

    QString productionUrl = QStringLiteral("https://sefin.nfse.gov.br/SefinNacional");
    QString homologationUrl = QStringLiteral("https://sefin.producaorestrita.nfse.gov.br/SefinNacional");
    QString adnProductionUrl = QStringLiteral("https://adn.nfse.gov.br");
    QString adnHomologationUrl = QStringLiteral("https://adn.producaorestrita.nfse.gov.br");
    QString caFile;          // empty: the system's authorities
    int connectSeconds = 15;
    int answerSeconds = 60;
    QString secretsFile;     // certificates per registration (LondrinaCredentials)

    // Keys of [gateway]: nacionalproductionurl, nacionalhomologationurl,
    // nacionaladnproductionurl, nacionaladnhomologationurl, nacionalcafile (else
    // cafile), connectseconds, answerseconds, secretsfile.
    static NacionalSettings FromSettings(const SettingValue &value, const QString &baseDir = QString());
};

class NacionalGateway : public MunicipalGateway {
public:
    NacionalGateway(const QString &connection, NacionalSettings settings, LondrinaCredentials credentials,
                    const QString &tag = QStringLiteral("nacional"));
    ~NacionalGateway() override;

    RpsOutcome IssueRps(const RpsRequest &rps) override;
    CancelOutcome CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                             const QString &reasonCode) override;
    std::optional<RpsOutcome> LookUpRps(const QString &municipalReg, const QString &rpsSeries,
                                        const QString &rpsNumber) override;

    // The DANFSe of an NFS-e of `municipalReg`: the one kept, else fetched from the ADN
    // host and kept. Nothing when the NFS-e is not one of the national service's or the
    // DANFSe cannot be had now.
    std::optional<QByteArray> Danfse(const QString &municipalReg, const QString &nfseNumber);

    // IDAMBIENTENFSE of what `url` issues: "1" production, "2" restricted production,
    // each only on the service's own host; "4" any other host (a stand-in).
    static QString EnvironmentOf(const QString &url);

    // The certificates of the registrations in `regs` that expire within `days` (or
    // have expired, or cannot be read): one Portuguese line each, for the server's log.
    static QStringList CertificateWarnings(const LondrinaCredentials &credentials, const QStringList &regs, int days);

private:
    struct Registration;
    struct Signer;
    struct Reply;
    Registration RegistrationOf(const QString &municipalReg, const QString &rpsSeries) const;
    std::shared_ptr<const Signer> SignerFor(const QString &municipalReg);
    Reply Call(const Registration &reg, const Signer &signer, const QByteArray &method, const QString &url,
               const QString &operation, const QStringList &key, const QByteArray &body);
    std::optional<RpsOutcome> FromService(const Registration &reg, const Signer &signer, const QString &dpsId,
                                          const QString &series, const QString &number);
    void Keep(const Registration &reg, const Nacional::NfseView &nfse, const QString &series, const QString &number,
              const QByteArray &xml);
    void FetchDanfse(const Registration &reg, const Signer &signer, const QString &accessKey,
                     const QString &nfseNumber);
    RpsOutcome Accepted(const Registration &reg, const Nacional::NfseView &nfse) const;

    ThreadConnection m_db;
    NacionalSettings m_settings;
    LondrinaCredentials m_credentials;
    QMutex m_signersLock;
    QHash<QString, std::shared_ptr<Signer>> m_signers;
};
