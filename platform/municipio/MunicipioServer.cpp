// The stand-in of Londrina's NFS-e web service; see MunicipioServer.h.
#include "platform/municipio/MunicipioServer.h"

namespace {

constexpr char kPath[] = "/ws/v1_03/sigiss_ws.php";

GatewayMessage Error(const char *code, const QString &text) { return {QString::fromLatin1(code), text, false}; }

Londrina::NfseView View(const RpsOutcome &outcome, const QString &series, const QString &number, const QString &link)
{
    Londrina::NfseView view;
    view.number = outcome.nfseNumber;
    view.verificationCode = outcome.verificationCode;
    view.printLink = link;
    view.status = outcome.cancelled ? QStringLiteral("2") : QStringLiteral("1");
    view.rpsSeries = series;
    view.rpsNumber = number;
    view.issued = outcome.nfseIssued;
    view.competence = outcome.competence;
    view.cancelReason = outcome.cancelReason;
    return view;
}

} // namespace

MunicipioServer::MunicipioServer(MunicipioSettings settings, LondrinaCredentials logins, const QString &connection)
    : m_settings(std::move(settings)), m_logins(std::move(logins)),
      m_simulator(connection, m_settings.simulator, QStringLiteral("municipio"))
{
}

MunicipioServer::~MunicipioServer() = default;

bool MunicipioServer::Listen(QString &error)
{
    // Clients log in with ccm and password: no client certificate is asked for.
    m_settings.http.clientAuthorities.clear();
    m_server = std::make_unique<StandInHttpServer>(m_settings.http,
                                                   [this](const StandInRequest &request) { return Serve(request); });
    return m_server->Listen(error);
}

QString MunicipioServer::Url() const
{
    return (m_server ? m_server->BaseUrl() : QString()) + QLatin1String(kPath);
}

StandInReply MunicipioServer::Serve(const StandInRequest &request)
{
    if (request.method != "POST")
        return {405, "text/plain", "use POST"};
    if (!request.path.endsWith(kPath))
        return {404, "text/html", "<html><body>Not Found</body></html>"};
    const Answer answer = Handle(request.body);
    return {answer.status, "text/xml; charset=utf-8", answer.body};
}

std::optional<GatewayMessage> MunicipioServer::CheckLogin(const Londrina::Login &login) const
{
    const std::optional<LondrinaCredential> known = m_logins.For(login.ccm);
    const bool documentMatches = known && ((!known->cnpj.isEmpty() && known->cnpj == login.cnpj)
                                           || (!known->cpf.isEmpty() && known->cpf == login.cpf));
    if (!known || !documentMatches || known->password != login.password)
        return Error("E005", QStringLiteral("Acesso negado: inscrição municipal, CNPJ/CPF ou senha não conferem."));
    return std::nullopt;
}

QString MunicipioServer::PrintLink(const QString &ccm, const QString &nfse, const QString &code) const
{
    QString base = Url();
    base.chop(qsizetype(sizeof kPath) - 1);
    return QStringLiteral("%1/nfse/imprimir?ccm=%2&nota=%3&codigo=%4").arg(base, ccm, nfse, code);
}

MunicipioServer::Answer MunicipioServer::Handle(const QByteArray &body)
{
    using namespace Londrina;
    Request request;
    try {
        request = ReadRequest(ParseBody(body));
    } catch (const EBadEnvelope &bad) {
        return {500, FaultEnvelope(QStringLiteral("SOAP-ENV:Client"), QString::fromUtf8(bad.what()))};
    }
    try {
        const std::optional<GatewayMessage> denied = CheckLogin(request.login);
        switch (request.operation) {
        case Operation::GerarNota:
        case Operation::CancelarNota: {
            NotaReply reply;
            if (denied)
                reply.messages << *denied;
            else
                reply = request.operation == Operation::GerarNota ? Issue(request) : Cancel(request);
            return {200, NotaReplyEnvelope(request.operation, reply)};
        }
        case Operation::ConsultarNfse:
        case Operation::ConsultarRps: {
            ConsultaReply reply;
            if (denied)
                reply.messages << *denied;
            else
                reply = request.operation == Operation::ConsultarNfse ? FindNfse(request) : FindRps(request);
            return {200, ConsultaReplyEnvelope(request.operation, reply)};
        }
        }
    } catch (const EGatewayUnavailable &down) {
        return {500, FaultEnvelope(QStringLiteral("SOAP-ENV:Server"), QString::fromUtf8(down.what()))};
    }
    return {500, FaultEnvelope(QStringLiteral("SOAP-ENV:Server"), QStringLiteral("operação não atendida"))};
}

Londrina::NotaReply MunicipioServer::Issue(const Londrina::Request &request)
{
    Londrina::NotaReply reply;
    if (const QString refusal = Londrina::CheckRps(request.rps); !refusal.isEmpty()) {
        reply.messages << Error("E033", refusal);
        return reply;
    }
    const RpsOutcome outcome = m_simulator.IssueRps(request.rps);
    reply.success = outcome.accepted;
    reply.messages = outcome.messages;
    if (outcome.accepted) {
        reply.nfseNumber = outcome.nfseNumber;
        reply.verificationCode = outcome.verificationCode;
        reply.printLink = PrintLink(request.login.ccm, outcome.nfseNumber, outcome.verificationCode);
    }
    return reply;
}

Londrina::NotaReply MunicipioServer::Cancel(const Londrina::Request &request)
{
    const CancelOutcome outcome = m_simulator.CancelNfse(request.login.ccm, request.nfseNumber, request.reasonCode);
    Londrina::NotaReply reply;
    reply.success = outcome.cancelled;
    reply.nfseNumber = request.nfseNumber;
    reply.messages = outcome.messages;
    return reply;
}

Londrina::ConsultaReply MunicipioServer::FindNfse(const Londrina::Request &request)
{
    Londrina::ConsultaReply reply;
    const std::optional<GatewaySimulator::IssuedNfse> found = m_simulator.FindNfse(request.login.ccm, request.nfseNumber);
    if (!found) {
        reply.messages << Error("E061", QStringLiteral("NFS-e %1 não encontrada para a inscrição municipal %2.")
                                            .arg(request.nfseNumber, request.login.ccm));
        return reply;
    }
    reply.success = true;
    reply.nfse = View(found->outcome, found->rpsSeries, found->rpsNumber,
                      PrintLink(request.login.ccm, found->outcome.nfseNumber, found->outcome.verificationCode));
    return reply;
}

Londrina::ConsultaReply MunicipioServer::FindRps(const Londrina::Request &request)
{
    Londrina::ConsultaReply reply;
    const std::optional<RpsOutcome> found = m_simulator.LookUpRps(request.login.ccm, request.rpsSeries, request.rpsNumber);
    if (!found) {
        reply.messages << Error("E060", QStringLiteral("RPS %1 série %2 não encontrado para a inscrição municipal %3.")
                                            .arg(request.rpsNumber, request.rpsSeries, request.login.ccm));
        return reply;
    }
    reply.success = true;
    reply.nfse = View(*found, request.rpsSeries, request.rpsNumber,
                      PrintLink(request.login.ccm, found->nfseNumber, found->verificationCode));
    return reply;
}
