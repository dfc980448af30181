#pragma once
// Certificates for the TLS suites, made once per test process by the openssl
// command in a temporary folder: two authorities; server certificates signed by the
// first for this machine's names (localhost, 127.0.0.1 and its other addresses),
// for another name only, and already expired; a self-signed one; the server key in
// the clear and encrypted with a passphrase. And the A1 certificates of providers
// of the national NFS-e standard (ProviderCertificates below).
#include <QByteArray>
#include <QString>
#include <QStringList>

struct TestCertificates {
    QString dir;
    QString ca;          // the authority that signs the server certificates
    QString otherCa;     // an authority that signed none of them
    QString key;         // the server key, PEM in the clear
    QString encryptedKey; // the same key, encrypted with Passphrase()
    QString server;      // localhost, 127.0.0.1 and LocalAddresses()
    QString wrongName;   // only "outro.exemplo.com.br"
    QString expired;     // January 2024
    QString selfSigned;  // localhost and 127.0.0.1, signed by its own key
    QStringList localAddresses; // non-loopback IPv4 addresses of this machine
    bool ok = false;
    QString error;

    static QString Passphrase() { return QStringLiteral("frase-da-chave-\u00e9-segredo-71"); }
};

const TestCertificates &Certificates();

// Providers' A1 certificates for the national standard's suites, made the same way
// in another folder: RSA keys (the standard signs with RSA-SHA1), each as a PKCS#12
// file with Passphrase() and as PEM certificate and key (for a TLS client), the CNPJ
// in the ICP-Brasil subjectAltName otherName and after ':' in the common name.
struct ProviderCertificate {
    QString p12;
    QString certificate; // PEM
    QString key;         // PEM in the clear
    QString cnpj;
};

struct ProviderCertificatesSet {
    QString dir;
    QString ca;            // the test authority of providers (PEM)
    ProviderCertificate provider;   // CNPJ Cnpj(), valid for 30 days
    ProviderCertificate otherCnpj;  // another company's (OtherCnpj()), same authority
    ProviderCertificate expired;    // CNPJ Cnpj(), January 2024
    ProviderCertificate otherCa;    // CNPJ Cnpj(), signed by an authority not in `ca`
    ProviderCertificate standIn;    // the stand-in's own signing certificate (CNPJ 55566677000183, in no fixture)
    QString noKeyP12;      // a PKCS#12 with the certificate only
    bool ok = false;
    QString error;

    static QString Cnpj() { return QStringLiteral("11222333000181"); }
    static QString OtherCnpj() { return QStringLiteral("98765432000198"); }
    static QString Passphrase() { return TestCertificates::Passphrase(); }
};

const ProviderCertificatesSet &ProviderCertificates();
// A valid A1 certificate of the providers' authority for any CNPJ (a fixture's
// branches), made once per CNPJ; empty paths when it could not be made.
ProviderCertificate ProviderCertificateFor(const QString &cnpj);

namespace nfse_test {
// Runs `openssl args` in dir; false with the command and its output in error.
bool RunOpenssl(const QString &dir, const QStringList &args, QString &error);
bool WriteTestFile(const QString &path, const QByteArray &text);
} // namespace nfse_test
