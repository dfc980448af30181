#pragma once
// The logins of Londrina's NFS-e web service, per municipal registration (ccm): the
// provider's CNPJ or CPF and the password. They live in a secrets file of the server
// (an INI file readable by its user only, one group per registration) or in the
// environment, never in the database, and never appear in a log, a message or a
// stored envelope. nfse-municipio reads the logins it accepts from a file of the same
// form.
//
//   [1234567]
//   cnpj=11222333000181
//   senha=...
//
// The environment overrides the file: NFSE_LONDRINA_SENHA_<ccm>, NFSE_LONDRINA_CNPJ_<ccm>,
// NFSE_LONDRINA_CPF_<ccm>.
//
// A registration served by the national standard has its ICP-Brasil A1 certificate in
// the same group instead: the PKCS#12 file (a relative path is taken from the secrets
// file's folder) and its passphrase, overridden by NFSE_NACIONAL_CERTIFICADO_<ccm> and
// NFSE_NACIONAL_SENHA_<ccm>.
//
//   [1234567]
//   certificado=empresa.pfx
//   senhacertificado=...
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

struct LondrinaCredential {
    QString cnpj;
    QString cpf;
    QString password;
};

struct CertificateCredential {
    QString file;          // the PKCS#12 file, absolute
    QByteArray passphrase;
};

class LondrinaCredentials {
public:
    // Reads `path` (may be empty: environment only). Throws ERemoteError (Portuguese)
    // for a file that is missing, unreadable, or readable or writable by its group or
    // others.
    static LondrinaCredentials Load(const QString &path);

    // The login of `ccm`: the file's, with what the environment sets over it; nothing
    // when neither has a password for it.
    std::optional<LondrinaCredential> For(const QString &ccm) const;

    // The certificate of `ccm`: the file's, with what the environment sets over it;
    // nothing when neither names a certificate file for it.
    std::optional<CertificateCredential> CertificateFor(const QString &ccm) const;
    // The registrations of the file that name a certificate.
    QStringList CertificateRegistrations() const;

private:
    QHash<QString, LondrinaCredential> m_byCcm;
    QHash<QString, CertificateCredential> m_certificates;
};
