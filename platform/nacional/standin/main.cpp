// nfse-nacional: a stand-in of the national NFS-e API on loopback, for development,
// demonstrations and tests (NacionalServer.h). Reads an INI file:
//
//   [nacional]
//   listen=127.0.0.1         loopback only
//   port=0                   0: a free port
//   certificate=, privatekey=   its TLS server certificate (PEM; NFSE_NACIONAL_KEY_PASSPHRASE)
//   clientca=                the authorities whose client and signing certificates it accepts (PEM)
//   signingcertificate=      PKCS#12 it signs NFS-e and events with (NFSE_NACIONAL_SIGNING_PASSPHRASE)
//   prestadores=             the municipality's register of providers (NacionalSettings::LoadProviders)
//   data=                    its data folder (the journal of what it issued)
//   delayms=0                time before each answer (the request is carried out at once)
//   dropafterread=false      true: carry the request out, close without answering
//   faultmatch=              the faults only for "METHOD /path..." starting so
//
// Prints "nfse-nacional: pronto em <url>/SefinNacional" when it listens (the ADN's
// DANFSe is at <url>/danfse/{chave}); stops on SIGTERM/SIGINT.
#include "platform/nacional/NacionalError.h"
#include "platform/nacional/standin/NacionalServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

int Fail(const QString &text) { return StandInProgram::Fail(QStringLiteral("nfse-nacional"), text); }

} // namespace

int main(int argc, char **argv)
{
    StandInProgram::BlockStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-nacional"));
    const QString configPath = StandInProgram::ConfigFile(
        app, QStringLiteral("Substituto local do serviço nacional de NFS-e (Sefin Nacional e ADN)."));
    if (configPath.isEmpty())
        return Fail(QStringLiteral("informe o arquivo de configuração com -c."));
    const QSettings ini(configPath, QSettings::IniFormat);
    const QString base = QFileInfo(configPath).absolutePath();
    const auto path = [&](const char *key) {
        return StandInHttpSettings::PathOf(ini, QStringLiteral("nacional/") + QLatin1String(key), base);
    };

    NacionalSettings settings;
    QString error;
    if (!StandInHttpSettings::FromIni(ini, QStringLiteral("nacional"), base, "NFSE_NACIONAL_KEY_PASSPHRASE",
                                      settings.http, error))
        return Fail(error);
    QFile authorities(path("clientca"));
    if (!authorities.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("informe em [nacional] clientca as autoridades dos certificados dos prestadores."));
    settings.signerAuthoritiesPem = authorities.readAll();
    try {
        settings.signer = nfse::nacional::LoadPkcs12(path("signingcertificate"),
                                                     qEnvironmentVariable("NFSE_NACIONAL_SIGNING_PASSPHRASE").toUtf8());
    } catch (const nfse::nacional::ENacionalError &e) {
        return Fail(QStringLiteral("certificado de assinatura: %1").arg(e.Message()));
    }
    if (!NacionalSettings::LoadProviders(path("prestadores"), settings.providers, error))
        return Fail(error);
    settings.dataFolder = path("data");
    if (settings.dataFolder.isEmpty())
        return Fail(QStringLiteral("informe em [nacional] data a pasta de dados."));

    NacionalServer server(settings);
    if (!server.Listen(error))
        return Fail(error);
    return StandInProgram::Run(app, QStringLiteral("nfse-nacional"), server.SefinUrl());
}
