#pragma once
// The client of Londrina's own NFS-e web service (LondrinaEnvelope.h): one RPS per
// GerarNota call, CancelarNota, and the look-ups by RPS and by NFS-e, over HTTPS with
// libcurl, the server's certificate always checked.
//
// Failures follow MunicipalGateway's contract: EGatewayNotSent only when no byte of
// the request reached the socket (name not resolved, connection refused, TLS refused,
// or a time-out before the connection was made); EGatewayUnavailable for everything
// after (time-out waiting for the answer, connection dropped, HTTP error, a SOAP
// Fault, an HTML page, truncated or unreadable XML).
//
// Each request and its reply are kept in WSENVELOPE (ddl/52-webservice.sql) through
// the gateway's own connection, the request before it leaves and the reply after it
// answers, with the password masked. Credentials come from LondrinaCredentials; the
// endpoint from the registration's INSCRMUNIC.IDAMBTRABNFSE.
#include "platform/appserver/gateway/HttpsCall.h"
#include "platform/appserver/gateway/LondrinaCredentials.h"
#include "platform/appserver/gateway/LondrinaEnvelope.h"
#include "platform/appserver/gateway/MunicipalGateway.h"
#include "platform/appserver/common/ThreadConnection.h"

#include "platform/appserver/SettingValue.h"

struct LondrinaSettings {
    static constexpr char kProductionHost[] = "iss.londrina.pr.gov.br";
    static constexpr char kHomologationHost[] = "testeiss.londrina.pr.gov.br";

    QString productionUrl = QStringLiteral("https://iss.londrina.pr.gov.br/ws/v1_03/sigiss_ws.php");
    QString homologationUrl = QStringLiteral("https://testeiss.londrina.pr.gov.br/ws/v1_03/sigiss_ws.php");
    QString caFile;          // empty: the system's authorities
    int connectSeconds = 15; // to get the connection (TCP and TLS)
    int answerSeconds = 60;  // for the whole call, answer included
    QString secretsFile;     // credentials per registration (LondrinaCredentials)

    // Keys of [gateway]: productionurl, homologationurl, cafile, connectseconds,
    // answerseconds, secretsfile (relative paths from `baseDir`). A URL that is not
    // http(s) with a host, or a CA file that cannot be read, is refused naming its key.
    static LondrinaSettings FromSettings(const SettingValue &value, const QString &baseDir = QString());
};

class LondrinaGateway : public MunicipalGateway {
public:
    using Operation = Londrina::Operation;
    using Node = Londrina::Node;
    using Login = Londrina::Login;
    using ConsultaReply = Londrina::ConsultaReply;

    // `connection` names the prototype connection of the database with INSCRMUNIC and
    // WSENVELOPE; its per-thread clone (tagged `tag`) is the gateway's own.
    LondrinaGateway(const QString &connection, LondrinaSettings settings, LondrinaCredentials credentials,
                    const QString &tag = QStringLiteral("londrina"));

    RpsOutcome IssueRps(const RpsRequest &rps) override;
    CancelOutcome CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                             const QString &reasonCode) override;
    std::optional<RpsOutcome> LookUpRps(const QString &municipalReg, const QString &rpsSeries,
                                        const QString &rpsNumber) override;
    // The NFS-e of that number, or nothing when the service has none.
    std::optional<RpsOutcome> LookUpNfse(const QString &municipalReg, const QString &nfseNumber);

    // IDAMBIENTENFSE of what `url` issues: "1" production, "2" homologation, each
    // only on the municipality's own host; "4" any other host (a stand-in).
    static QString EnvironmentOf(const QString &url);

private:
    struct Endpoint {
        QString url;
        QString environment;
    };
    struct Key { // what WSENVELOPE files a call under
        QString reg, series, number, nfse;
    };
    Login LoginFor(const QString &municipalReg, const QString &cnpj = QString(), const QString &cpf = QString()) const;
    Endpoint EndpointFor(const QString &municipalReg) const;
    // Records, sends and records the answer; returns the reply's body element.
    Node Call(const Endpoint &endpoint, Operation operation, const Key &key, const QByteArray &request,
              const QByteArray &stored);
    std::optional<RpsOutcome> FromConsulta(const ConsultaReply &reply, const QString &environment) const;

    ThreadConnection m_db;
    LondrinaSettings m_settings;
    LondrinaCredentials m_credentials;
};
