#pragma once
// The provider's ICP-Brasil A1 certificate: a PKCS#12 file with the certificate, its
// private key and the chain of its authority, opened with a passphrase.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace nfse::nacional {

struct Credential {
    QByteArray certificatePem;
    QByteArray keyPem;   // the private key, PEM in the clear: keep it in memory only
    QByteArray chainPem; // the authorities in the file, if any
    QDateTime notBefore, notAfter;
    QString subject;     // one line, "CN=..., O=..."
    QString cnpj;        // the company's CNPJ the certificate names; empty for none
};

// Throws ENacionalError (in Portuguese) when the file is missing or unreadable, the
// passphrase is wrong, or the file holds no certificate with its private key. An
// expired certificate loads: CheckValidity tells.
Credential LoadPkcs12(const QString &path, const QByteArray &passphrase);

// Empty when the certificate is valid at `at`; otherwise why not, with its dates
// ("Certificado digital vencido em 01/02/2024 (válido de 01/01/2024 a 01/02/2024).").
QString ValidityProblem(const Credential &credential, const QDateTime &at);
// The days left until notAfter from `at` (negative once expired).
qint64 DaysLeft(const Credential &credential, const QDateTime &at);

// Empty when the certificate (DER) chains up to one of `authoritiesPem` (PEM, one or
// more) and is valid at `at`; otherwise why not, in Portuguese.
QString CertificateProblem(const QByteArray &der, const QByteArray &authoritiesPem, const QDateTime &at);

// The CNPJ an X.509 certificate (DER) names: the ICP-Brasil subjectAltName otherName
// 2.16.76.1.3.3, else the digits after the last ':' of the common name
// ("EMPRESA LTDA:12345678000195"). Empty when it names none.
QString CnpjOfCertificate(const QByteArray &der);

} // namespace nfse::nacional
