#pragma once
// nfse-nacional's server: a stand-in of the national NFS-e API on loopback, over
// HTTPS with mutual TLS (StandInHttp.h: a client without a certificate issued by the
// configured authorities, or with an expired one, is refused in the handshake).
//
// Sefin Nacional, under /SefinNacional:
//   POST /nfse                  {"dpsXmlGZipB64"}: 201 with the NFS-e, or 400 with erros
//   HEAD /dps/{idDps}           200 when that DPS became an NFS-e, 404 when not
//   GET  /dps/{idDps}           200 {idDps, chaveAcesso}, or 404
//   GET  /nfse/{chave}          200 {chaveAcesso, nfseXmlGZipB64}, or 404
//   POST /nfse/{chave}/eventos  {"pedidoRegistroEventoXmlGZipB64"}: 201 with the event, or 400/404
//   GET  /nfse/{chave}/eventos/{tipoEvento}/{nSeq}  200 {chaveAcesso, eventoXmlGZipB64}, or 404
// ADN: GET /danfse/{chave}      the DANFSe, a PDF that says "SEM VALOR FISCAL".
//
// Every reply carries tipoAmbiente 2 (restricted production), versaoAplicativo and
// dataHoraProcessamento. A DPS is checked in this order: framing, well-formed XML,
// the official XSD, its signature, the signer's certificate (issued by the trusted
// authorities, valid now, of the provider's company: the CNPJ root), tpAmb 2, its Id against its fields,
// an earlier NFS-e of the same DPS (refused, never a second NFS-e), then the
// register's and content rules; the codes are in ServiceCodes.h. What it issues is
// journaled (NacionalStore.h) before it answers.
#include "platform/nacional/Certificate.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/standin/NacionalStore.h"
#include "platform/municipio/StandInHttp.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <memory>
#include <variant>

// A provider of the municipality's register (the stand-in's prestadores.ini).
struct NacionalProvider {
    QString taxId;
    bool active = true;
    QString municipalReg, name, street, number, district, cityIbge, state, cep;
};

struct NacionalSettings {
    StandInHttpSettings http;              // clientAuthorities: whose clients it accepts
    QByteArray signerAuthoritiesPem;       // whose DPS signatures it trusts (the same authorities)
    nfse::nacional::Credential signer;     // its own, for the NFS-e and events it signs
    QString dataFolder;                    // its journal
    QHash<QString, NacionalProvider> providers; // by CNPJ/CPF
    QString appVersion = QStringLiteral("nfse-nacional-1.00"); // verAplic: at most 20 characters

    // Reads prestadores.ini: a group per CNPJ or CPF with situacao (A active, S or B
    // not), im, nome, logradouro, numero, bairro, municipio (IBGE), uf, cep.
    static bool LoadProviders(const QString &path, QHash<QString, NacionalProvider> &out, QString &error);
};

class NacionalServer : public QObject {
    Q_OBJECT
public:
    explicit NacionalServer(NacionalSettings settings);
    ~NacionalServer() override;

    bool Listen(QString &error);
    QString SefinUrl() const; // "https://127.0.0.1:PORT/SefinNacional"
    QString AdnUrl() const;   // "https://127.0.0.1:PORT"

    // One request (public for tests of the rules without TLS).
    StandInReply Serve(const StandInRequest &request);

private:
    struct Failure {
        int status;
        QString code;
        QString text;
    };
    StandInReply IssueDps(const QByteArray &body);
    StandInReply LookUpDps(const QString &id, bool headOnly);
    StandInReply GetNfse(const QString &key);
    StandInReply RegisterEvent(const QString &key, const QByteArray &body);
    StandInReply GetEvent(const QString &key, const QString &type, const QString &sequence);
    StandInReply Danfse(const QString &key);

    QJsonObject Envelope() const;
    StandInReply Json(int status, QJsonObject object) const;
    StandInReply Errors(int status, const QList<std::pair<QString, QString>> &errors, const QString &dpsId = {}) const;
    struct Signed {
        QByteArray xml;
        QHash<QString, QString> fields; // Leaves() of the document
        QString id;                     // the signed element's Id
        QByteArray signerDer;           // the signer's certificate
    };
    // Unframes, parses, validates against `schema` and checks the signature of the
    // document in `field` of the JSON body, which must cover `signedElement` (a child
    // of the root) and be of a trusted, current certificate; the document or the failure.
    std::variant<Signed, Failure> ReadSigned(const QByteArray &body, const char *field,
                                             const nfse::nacional::XsdValidator &schema, const QString &signedElement);

    NacionalSettings m_settings;
    nfse::nacional::XsdValidator m_dps;
    nfse::nacional::XsdValidator m_nfse;
    nfse::nacional::XsdValidator m_request;
    nfse::nacional::XsdValidator m_event;
    NacionalStore m_store;
    std::unique_ptr<StandInHttpServer> m_server;
};
