#pragma once
// nfse-municipio's server: a stand-in of Londrina's NFS-e web service on loopback,
// over HTTP or HTTPS, speaking the service's SOAP protocol (LondrinaEnvelope.h)
// with the rules and records of the gateway simulator (GatewaySimulator over the
// GW* tables of its own database). It checks each call's login (ccm, CNPJ or CPF,
// password) against the logins it accepts, as the municipality does.
//
// Each connection carries one request: POST of an envelope to .../sigiss_ws.php,
// answered with HTTP 200 and the reply envelope (a business answer, errors
// included), or HTTP 500 with a SOAP Fault for what is no request of the service or
// while the service is down (the simulator's maintenance windows).
#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/gateway/LondrinaCredentials.h"
#include "platform/appserver/gateway/LondrinaEnvelope.h"
#include "platform/municipio/StandInHttp.h"

#include <QObject>

#include <memory>

struct MunicipioSettings {
    StandInHttpSettings http; // address, port (0: a free one, printed when ready), TLS, faults
    GatewaySimulatorSettings simulator;
};

class MunicipioServer : public QObject {
    Q_OBJECT
public:
    // `connection` names an open connection to the database with the GW* tables.
    MunicipioServer(MunicipioSettings settings, LondrinaCredentials logins, const QString &connection);
    ~MunicipioServer() override;

    bool Listen(QString &error);
    // The service's address, "https://127.0.0.1:PORT/ws/v1_03/sigiss_ws.php".
    QString Url() const;

    // The reply to one request body (HTTP status and envelope); public for tests.
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    Answer Handle(const QByteArray &body);

private:
    StandInReply Serve(const StandInRequest &request);
    Londrina::NotaReply Issue(const Londrina::Request &request);
    Londrina::NotaReply Cancel(const Londrina::Request &request);
    Londrina::ConsultaReply FindNfse(const Londrina::Request &request);
    Londrina::ConsultaReply FindRps(const Londrina::Request &request);
    std::optional<GatewayMessage> CheckLogin(const Londrina::Login &login) const;
    QString PrintLink(const QString &ccm, const QString &nfse, const QString &code) const;

    MunicipioSettings m_settings;
    LondrinaCredentials m_logins;
    GatewaySimulator m_simulator;
    std::unique_ptr<StandInHttpServer> m_server;
};
