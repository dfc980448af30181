// The client of Londrina's NFS-e web service; see LondrinaGateway.h.
#include "platform/appserver/gateway/LondrinaGateway.h"
#include "platform/appserver/gateway/WsEnvelope.h"

#include "platform/appserver/common/SqlUtil.h"

#include "platform/appserver/CallContext.h"

#include <QUrl>

namespace {

// Codes of a look-up's answer that say the service has no such RPS or NFS-e.
const QStringList &NotFoundCodes()
{
    static const QStringList codes = {QStringLiteral("E060"), QStringLiteral("E061")};
    return codes;
}

struct HttpReply {
    long status = 0;
    QByteArray body;
};

QString ServiceName() { return QStringLiteral("Serviço de NFS-e do município de Londrina"); }

[[noreturn]] void Unavailable(const QString &why) { ThrowUnavailable(ServiceName(), why); }

[[noreturn]] void NotSent(const QString &why) { ThrowNotSent(ServiceName(), why); }

HttpReply Post(const QString &url, Londrina::Operation operation, const QByteArray &request,
               const LondrinaSettings &settings)
{
    HttpsRequest call;
    call.url = url;
    call.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"" + Londrina::SoapAction(operation) + '"'};
    call.body = request;
    call.caFile = settings.caFile;
    call.connectSeconds = settings.connectSeconds;
    call.answerSeconds = settings.answerSeconds;
    const HttpsReply reply = HttpsCall(call, ServiceName());
    return {reply.status, reply.body};
}

QDateTime Now() { return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()); }

} // namespace

LondrinaSettings LondrinaSettings::FromSettings(const SettingValue &value, const QString &baseDir)
{
    LondrinaSettings s;
    s.productionUrl = SettingUrl(value, QStringLiteral("gateway/productionurl"), s.productionUrl);
    s.homologationUrl = SettingUrl(value, QStringLiteral("gateway/homologationurl"), s.homologationUrl);
    s.connectSeconds = SettingInt(value, QStringLiteral("gateway/connectseconds"), s.connectSeconds, 1, 300);
    s.answerSeconds = SettingInt(value, QStringLiteral("gateway/answerseconds"), s.answerSeconds, 1, 3600);
    s.caFile = SettingPath(value, QStringLiteral("gateway/cafile"), baseDir, true);
    // The secrets file is checked when read: its permissions matter, not only its presence.
    s.secretsFile = SettingPath(value, QStringLiteral("gateway/secretsfile"), baseDir, false);
    return s;
}

LondrinaGateway::LondrinaGateway(const QString &connection, LondrinaSettings settings,
                                 LondrinaCredentials credentials, const QString &tag)
    : m_db(connection, tag), m_settings(std::move(settings)), m_credentials(std::move(credentials))
{
}

QString LondrinaGateway::EnvironmentOf(const QString &url)
{
    const QString host = QUrl(url).host().toLower();
    if (host == QLatin1String(LondrinaSettings::kProductionHost))
        return QStringLiteral("1");
    if (host == QLatin1String(LondrinaSettings::kHomologationHost))
        return QStringLiteral("2");
    return QStringLiteral("4");
}

Londrina::Login LondrinaGateway::LoginFor(const QString &municipalReg, const QString &cnpj, const QString &cpf) const
{
    const QString reg = municipalReg.trimmed();
    const std::optional<LondrinaCredential> credential = m_credentials.For(reg);
    if (!credential)
        NotSent(QStringLiteral("não há senha do serviço de NFS-e configurada para a inscrição municipal %1 "
                               "(arquivo de senhas do servidor de aplicação ou variável NFSE_LONDRINA_SENHA_%1).")
                    .arg(reg));
    if (credential->password.size() > Londrina::kMaxPassword)
        NotSent(QStringLiteral("a senha do serviço de NFS-e da inscrição municipal %1 tem mais de %2 caracteres; "
                               "corrija-a no arquivo de senhas do servidor de aplicação.")
                    .arg(reg).arg(Londrina::kMaxPassword));
    Login login{reg, credential->cnpj, credential->cpf, credential->password};
    if (login.cnpj.isEmpty() && login.cpf.isEmpty()) {
        login.cnpj = cnpj.trimmed();
        login.cpf = login.cnpj.isEmpty() ? cpf.trimmed() : QString();
    }
    if (login.cnpj.isEmpty() && login.cpf.isEmpty())
        NotSent(QStringLiteral("não há CNPJ nem CPF do prestador para o acesso da inscrição municipal %1 "
                               "(informe cnpj ou cpf no arquivo de senhas).").arg(reg));
    return login;
}

LondrinaGateway::Endpoint LondrinaGateway::EndpointFor(const QString &municipalReg) const
{
    QString flag;
    try {
        QSqlDatabase db = m_db.Get();
        QSqlQuery row = Sql::Exec(db, QStringLiteral("SELECT IDAMBTRABNFSE FROM INSCRMUNIC WHERE CDINSCMUNI = ? "
                                                     "ORDER BY CDEMPRESA"), {municipalReg.trimmed()});
        if (Sql::Next(row))
            flag = row.value(0).toString().trimmed();
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("não foi possível ler o ambiente de NFS-e da inscrição municipal %1: %2")
                    .arg(municipalReg.trimmed(), QString::fromUtf8(failure.what())));
    }
    Endpoint endpoint;
    if (flag == u"1")
        endpoint.url = m_settings.productionUrl;
    else if (flag == u"2")
        endpoint.url = m_settings.homologationUrl;
    else
        NotSent(QStringLiteral("a inscrição municipal %1 não tem ambiente de NFS-e definido (IDAMBTRABNFSE \"%2\": "
                               "use 1 para produção ou 2 para homologação).")
                    .arg(municipalReg.trimmed(), flag.left(20)));
    endpoint.environment = EnvironmentOf(endpoint.url);
    return endpoint;
}

Londrina::Node LondrinaGateway::Call(const Endpoint &endpoint, Operation operation, const Key &key,
                                     const QByteArray &request, const QByteArray &stored)
{
    // The request is on record before it leaves; without the record it does not go.
    std::optional<WsEnvelope> envelope;
    try {
        envelope.emplace(m_db.Get(), WsEnvelopeKey{key.reg, key.series, key.number, key.nfse},
                         Londrina::OperationName(operation), endpoint.url, QString::fromUtf8(stored));
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("não foi possível registrar a requisição antes do envio: %1")
                    .arg(QString::fromUtf8(failure.what())));
    }
    HttpReply reply;
    try {
        reply = Post(endpoint.url, operation, request, m_settings);
    } catch (const EGatewayUnavailable &failure) {
        envelope->Answered(QVariant(), QVariant(), QString::fromUtf8(failure.what()));
        throw;
    }
    envelope->Answered(int(reply.status), QString::fromUtf8(reply.body));

    std::optional<Londrina::Node> body;
    QString problem;
    try {
        body = Londrina::ParseBody(reply.body);
    } catch (const Londrina::EBadEnvelope &bad) {
        problem = QString::fromUtf8(bad.what());
    }
    if (body && body->name == u"Fault")
        Unavailable(QStringLiteral("HTTP %1, falha SOAP %2: %3").arg(reply.status)
                        .arg(body->Text(u"faultcode"), body->Text(u"faultstring").left(300)));
    if (reply.status != 200)
        Unavailable(QStringLiteral("HTTP %1").arg(reply.status));
    if (!body)
        Unavailable(problem);
    return *body;
}

RpsOutcome LondrinaGateway::IssueRps(const RpsRequest &rps)
{
    RpsOutcome outcome;
    if (const QString refusal = Londrina::CheckRps(rps); !refusal.isEmpty()) {
        outcome.messages << GatewayMessage{QStringLiteral("WS001"), refusal, false};
        return outcome;
    }
    const Login login = LoginFor(rps.municipalReg, rps.providerCnpj, rps.providerCpf);
    const Endpoint endpoint = EndpointFor(rps.municipalReg);
    const Key key{login.ccm, rps.rpsSeries.trimmed(), rps.rpsNumber.trimmed(), QString()};
    const Node body = Call(endpoint, Operation::GerarNota, key, Londrina::GerarNotaRequest(login, rps),
                           Londrina::GerarNotaRequest(login.Masked(), rps));
    Londrina::NotaReply reply;
    try {
        reply = Londrina::ReadNotaReply(Operation::GerarNota, body);
    } catch (const Londrina::EBadEnvelope &bad) {
        Unavailable(QString::fromUtf8(bad.what()));
    }
    outcome.messages = reply.messages;
    outcome.environment = endpoint.environment;
    if (!reply.success)
        return outcome;
    if (reply.nfseNumber.isEmpty())
        Unavailable(QStringLiteral("NFS-e aceita sem número na resposta"));
    outcome.accepted = true;
    outcome.nfseNumber = reply.nfseNumber;
    outcome.verificationCode = reply.verificationCode;
    outcome.printLink = reply.printLink;
    // The reply carries no dates: the NFS-e is of the moment it answered, of the RPS's month.
    outcome.nfseIssued = Now();
    const QDate month = rps.competence.isValid() ? rps.competence : rps.rpsIssued.date();
    if (month.isValid())
        outcome.competence = QDate(month.year(), month.month(), 1);
    return outcome;
}

CancelOutcome LondrinaGateway::CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                                          const QString &reasonCode)
{
    const Login login = LoginFor(municipalReg);
    const Endpoint endpoint = EndpointFor(municipalReg);
    const Key key{login.ccm, QString(), QString(), nfseNumber.trimmed()};
    const Node body = Call(endpoint, Operation::CancelarNota, key,
                           Londrina::CancelarNotaRequest(login, nfseNumber, reasonCode),
                           Londrina::CancelarNotaRequest(login.Masked(), nfseNumber, reasonCode));
    Londrina::NotaReply reply;
    try {
        reply = Londrina::ReadNotaReply(Operation::CancelarNota, body);
    } catch (const Londrina::EBadEnvelope &bad) {
        Unavailable(QString::fromUtf8(bad.what()));
    }
    CancelOutcome outcome;
    outcome.cancelled = reply.success;
    outcome.messages = reply.messages;
    if (outcome.cancelled)
        outcome.when = Now();
    return outcome;
}

std::optional<RpsOutcome> LondrinaGateway::FromConsulta(const ConsultaReply &reply, const QString &environment) const
{
    if (!reply.nfse) {
        // "Not found" is an answer; any other error leaves the question open.
        QStringList errors;
        for (const GatewayMessage &m : reply.messages)
            if (!m.warning && !NotFoundCodes().contains(m.code))
                errors << QStringLiteral("%1 %2").arg(m.code, m.text);
        if (!errors.isEmpty())
            Unavailable(QStringLiteral("a consulta foi recusada: %1").arg(errors.join(QStringLiteral("; ")).left(400)));
        return std::nullopt;
    }
    const Londrina::NfseView &n = *reply.nfse;
    RpsOutcome outcome;
    outcome.accepted = true;
    outcome.nfseNumber = n.number;
    outcome.verificationCode = n.verificationCode;
    outcome.printLink = n.printLink;
    outcome.environment = environment;
    outcome.nfseIssued = n.issued;
    if (n.competence.isValid())
        outcome.competence = QDate(n.competence.year(), n.competence.month(), 1);
    outcome.cancelled = n.status == u"2";
    outcome.cancelReason = outcome.cancelled ? n.cancelReason : QString();
    for (const GatewayMessage &m : reply.messages)
        if (m.warning)
            outcome.messages << m;
    return outcome;
}

std::optional<RpsOutcome> LondrinaGateway::LookUpRps(const QString &municipalReg, const QString &rpsSeries,
                                                     const QString &rpsNumber)
{
    const Login login = LoginFor(municipalReg);
    const Endpoint endpoint = EndpointFor(municipalReg);
    const Key key{login.ccm, rpsSeries.trimmed(), rpsNumber.trimmed(), QString()};
    const Node body = Call(endpoint, Operation::ConsultarRps, key,
                           Londrina::ConsultarRpsRequest(login, rpsSeries, rpsNumber),
                           Londrina::ConsultarRpsRequest(login.Masked(), rpsSeries, rpsNumber));
    try {
        return FromConsulta(Londrina::ReadConsultaReply(Operation::ConsultarRps, body), endpoint.environment);
    } catch (const Londrina::EBadEnvelope &bad) {
        Unavailable(QString::fromUtf8(bad.what()));
    }
}

std::optional<RpsOutcome> LondrinaGateway::LookUpNfse(const QString &municipalReg, const QString &nfseNumber)
{
    const Login login = LoginFor(municipalReg);
    const Endpoint endpoint = EndpointFor(municipalReg);
    const Key key{login.ccm, QString(), QString(), nfseNumber.trimmed()};
    const Node body = Call(endpoint, Operation::ConsultarNfse, key, Londrina::ConsultarNfseRequest(login, nfseNumber),
                           Londrina::ConsultarNfseRequest(login.Masked(), nfseNumber));
    try {
        return FromConsulta(Londrina::ReadConsultaReply(Operation::ConsultarNfse, body), endpoint.environment);
    } catch (const Londrina::EBadEnvelope &bad) {
        Unavailable(QString::fromUtf8(bad.what()));
    }
}
