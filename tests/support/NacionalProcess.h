#pragma once
// Runs the real nfse-nacional (the stand-in of the national NFS-e API) for a test, on
// StandInProcess: its settings, the register of providers and a data folder of its
// own that lasts across restarts of this object (so a restart, or a kill, keeps what
// it issued). Url() is the Sefin Nacional base ("https://127.0.0.1:PORT/SefinNacional"),
// AdnUrl() the DANFSe's.
#include "tests/support/MunicipioProcess.h"

#include <QList>
#include <QMap>
#include <QString>

namespace nfse_test {

struct NacionalProviderEntry {
    QString taxId;         // CNPJ or CPF
    QString municipalReg;
    QString name;
    bool active = true;
};

struct NacionalOptions {
    QString certificate;   // its TLS server certificate and key (PEM)
    QString privateKey;
    QString clientCa;      // the authorities of the clients' and signers' certificates (PEM)
    QString signingP12;    // its own signing certificate and passphrase
    QString signingPassphrase;
    QList<NacionalProviderEntry> providers;
    int delayMs = 0;
    bool dropAfterRead = false;
    QString faultMatch;    // "POST /SefinNacional/nfse": the faults for those requests only
    QMap<QString, QString> extra; // more keys ("nacional/..." -> ...)
};

// The stand-in as the national suites run it, with the certificates of
// tests/tls/TlsCertificates.h: the server's for localhost (authority
// Certificates().ca), the providers' authority as client CA, its own signing
// certificate, and the providers ProviderCertificatesSet::Cnpj() and OtherCnpj()
// registered (Cnpj() with municipal registration 1234567). Empty certificate paths
// when they could not be made.
NacionalOptions NacionalTestOptions();

class NacionalProcess : public StandInProcess {
public:
    explicit NacionalProcess(NacionalOptions options);
    NacionalOptions &Options() { return m_options; } // for the next Start()
    QString AdnUrl() const;
    QString DataFolder() const;

protected:
    QString WriteSettings(QString &problem) override;
    QProcessEnvironment RunEnvironment() const override;

private:
    NacionalOptions m_options;
};

QString NacionalProgram();

} // namespace nfse_test
