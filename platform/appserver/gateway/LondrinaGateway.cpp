// The client of Londrina's NFS-e web service; see LondrinaGateway.h.
#include "platform/appserver/gateway/LondrinaGateway.h"

#include "platform/appserver/common/SqlUtil.h"

#include "platform/appserver/CallContext.h"

#include <QFile>
#include <QUrl>

#include <mutex>

namespace {

constexpr qsizetype kMaxReplyBytes = 16 * 1024 * 1024;

// Codes of a look-up's answer that say the service has no such RPS or NFS-e.
const QStringList &NotFoundCodes()
{
    static const QStringList codes = {QStringLiteral("E060"), QStringLiteral("E061")};
    return codes;
}

void GlobalInit()
{
    // curl_global_init is not thread-safe; the first call does it once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    QByteArray reply;
    bool written = false; // a byte of the request reached the socket
};

size_t WriteReply(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (transfer->reply.size() + qsizetype(bytes) > kMaxReplyBytes)
        return 0; // curl fails the transfer with CURLE_WRITE_ERROR
    transfer->reply.append(data, qsizetype(bytes));
    return bytes;
}

// libcurl reports header and body bytes it wrote to the connection: the one sure
// sign that the request has begun to leave.
int Trace(CURL *, curl_infotype type, char *, size_t size, void *user)
{
    if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && size > 0)
        static_cast<Transfer *>(user)->written = true;
    return 0;
}

struct HttpReply {
    long status = 0;
    QByteArray body;
};

QString ServiceName() { return QStringLiteral("Serviço de NFS-e do município de Londrina"); }

[[noreturn]] void Unavailable(const QString &why)
{
    throw EGatewayUnavailable(QStringLiteral("%1 sem resposta utilizável (%2). A situação do documento será "
                                             "conferida no município antes de um novo envio.")
                                  .arg(ServiceName(), why).toStdString());
}

[[noreturn]] void NotSent(const QString &why)
{
    throw EGatewayNotSent(QStringLiteral("%1 não foi acionado: %2").arg(ServiceName(), why).toStdString());
}

HttpReply Post(const QString &url, Londrina::Operation operation, const QByteArray &request,
               const LondrinaSettings &settings)
{
    GlobalInit();
    CURL *curl = curl_easy_init();
    if (!curl)
        NotSent(QStringLiteral("não foi possível preparar a conexão"));
    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray action = "SOAPAction: \"" + Londrina::SoapAction(operation) + '"';
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, action.constData());
    headers = curl_slist_append(headers, "Expect:"); // the body goes with the headers
    const QByteArray ca = QFile::encodeName(settings.caFile);

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 as the service speaks it; its header and body writes are what Trace sees.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(settings.connectSeconds) * 1000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(settings.answerSeconds) * 1000L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Trace);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L); // feeds Trace only; nothing is printed

    const CURLcode code = curl_easy_perform(curl);
    HttpReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Connected: TCP for http, and the TLS handshake too for https.
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(curl, url.startsWith(u"https:", Qt::CaseInsensitive) ? CURLINFO_APPCONNECT_TIME_T
                                                                            : CURLINFO_CONNECT_TIME_T,
                      &connectedAfter);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        const QString detail = QStringLiteral("%1: %2").arg(int(code))
                                   .arg(QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)));
        if (ClassifyCurlFailure(code, transfer.written, connectedAfter > 0) == Delivery::NotSent)
            NotSent(QStringLiteral("a conexão com %1 falhou antes do envio (%2); nada foi enviado.")
                        .arg(QUrl(url).host(), detail));
        Unavailable(QStringLiteral("falha de comunicação depois do envio, %1").arg(detail));
    }
    reply.body = std::move(transfer.reply);
    return reply;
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

Delivery ClassifyCurlFailure(CURLcode code, bool requestBytesWritten, bool connected)
{
    if (requestBytesWritten)
        return Delivery::MaybeSent;
    switch (code) {
    // Before or during the connection: no request can have been written.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Delivery::NotSent;
    // A time-out before the connection (and handshake) was made. Once connected, the
    // request goes at once: a time-out then is a doubt.
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? Delivery::MaybeSent : Delivery::NotSent;
    default:
        // Send and receive errors, an empty or partial reply, anything unknown: the
        // request may be at the municipality.
        return Delivery::MaybeSent;
    }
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
    QSqlDatabase db;
    qint64 id = 0;
    try {
        db = m_db.Get();
        QSqlQuery next = Sql::Exec(db, QStringLiteral("SELECT GEN_ID(GEN_WSENVELOPE, 1) FROM RDB$DATABASE"));
        Sql::Next(next);
        id = next.value(0).toLongLong();
        Sql::Exec(db, QStringLiteral("INSERT INTO WSENVELOPE (NRENVELOPE, CDINSCMUNI, CDSERIERPS, NRRPS, NRNFSE, "
                                     "DSOPERACAO, DSURL, DTENVIO, DSREQUISICAO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {id, key.reg.left(16), key.series.isEmpty() ? QVariant() : QVariant(key.series.left(5)),
                   key.number.isEmpty() ? QVariant() : QVariant(key.number.left(15)),
                   key.nfse.isEmpty() ? QVariant() : QVariant(key.nfse.left(15)), Londrina::OperationName(operation),
                   endpoint.url.left(300), QDateTime::currentDateTime(), QString::fromUtf8(stored)});
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("não foi possível registrar a requisição antes do envio: %1")
                    .arg(QString::fromUtf8(failure.what())));
    }
    const auto record = [&](const QVariant &status, const QVariant &reply, const QString &failure) {
        // The answer is worth more than its record: a failing write loses the record only.
        try {
            Sql::Exec(db, QStringLiteral("UPDATE WSENVELOPE SET DTRESPOSTA = ?, NRSTATUSHTTP = ?, DSRESPOSTA = ?, "
                                         "DSFALHA = ? WHERE NRENVELOPE = ?"),
                      {QDateTime::currentDateTime(), status, reply,
                       failure.isEmpty() ? QVariant() : QVariant(failure.left(1000)), id});
        } catch (const std::exception &) {
        }
    };

    HttpReply reply;
    try {
        reply = Post(endpoint.url, operation, request, m_settings);
    } catch (const EGatewayUnavailable &failure) {
        record(QVariant(), QVariant(), QString::fromUtf8(failure.what()));
        throw;
    }
    record(int(reply.status), QString::fromUtf8(reply.body), QString());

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
