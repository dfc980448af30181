#pragma once
// Certificates for the TLS suites, made once per test process by the openssl
// command in a temporary folder: two authorities; server certificates signed by the
// first for this machine's names (localhost, 127.0.0.1 and its other addresses),
// for another name only, and already expired; a self-signed one; the server key in
// the clear and encrypted with a passphrase.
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
