// The stand-in of Londrina's NFS-e web service; see MunicipioServer.h.
#include "platform/municipio/MunicipioServer.h"

#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;
constexpr char kPath[] = "/ws/v1_03/sigiss_ws.php";

QByteArray HttpResponse(int status, const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found"
                            : status == 405 ? "Method Not Allowed" : status == 413 ? "Payload Too Large"
                            : status == 400 ? "Bad Request" : "Internal Server Error";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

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

// One HTTP exchange on a connection: the request is read whole, answered, closed.
struct Exchange {
    QByteArray buffer;
    qsizetype bodyStart = -1;
    qsizetype length = -1;
    bool answered = false;
};

} // namespace

MunicipioServer::MunicipioServer(MunicipioSettings settings, LondrinaCredentials logins, const QString &connection)
    : m_settings(std::move(settings)), m_logins(std::move(logins)),
      m_simulator(connection, m_settings.simulator, QStringLiteral("municipio"))
{
}

MunicipioServer::~MunicipioServer() = default;

bool MunicipioServer::Listen(QString &error)
{
    if (!m_settings.certificateChain.isEmpty()) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(m_settings.certificateChain);
        tls.setPrivateKey(m_settings.privateKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients log in with ccm and password
        server->setSslConfiguration(tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            Accept(socket);
    });
    if (!m_server->listen(m_settings.listen, m_settings.port)) {
        error = QStringLiteral("não foi possível escutar em %1:%2: %3")
                    .arg(m_settings.listen.toString()).arg(m_settings.port).arg(m_server->errorString());
        return false;
    }
    return true;
}

QString MunicipioServer::Url() const
{
    const QString host = m_settings.listen.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(m_settings.listen.toString())
                             : m_settings.listen.toString();
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_settings.certificateChain.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(m_server ? m_server->serverPort() : m_settings.port)
        .arg(QLatin1String(kPath));
}

void MunicipioServer::Accept(QTcpSocket *socket)
{
    auto exchange = std::make_shared<Exchange>();
    QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const auto reply = [this, guard, exchange](const QByteArray &bytes) {
        exchange->answered = true;
        const auto send = [guard, bytes] {
            if (!guard)
                return;
            guard->write(bytes);
            guard->disconnectFromHost();
        };
        if (m_settings.delayMs > 0)
            QTimer::singleShot(m_settings.delayMs, guard.data(), send);
        else
            send();
    };
    const auto onData = [this, guard, exchange, reply] {
        if (!guard || exchange->answered)
            return;
        exchange->buffer += guard->readAll();
        if (exchange->bodyStart < 0) {
            const qsizetype end = exchange->buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (exchange->buffer.size() > kMaxHeaderBytes)
                    reply(HttpResponse(400, "text/plain", "cabecalho grande demais"));
                return;
            }
            exchange->bodyStart = end + 4;
            const QList<QByteArray> lines = exchange->buffer.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            exchange->length = 0;
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    exchange->length = line.mid(colon + 1).trimmed().toLongLong();
            }
            const QByteArray path = requestLine.value(1).split('?').value(0);
            if (requestLine.value(0) != "POST")
                return reply(HttpResponse(405, "text/plain", "use POST"));
            if (!path.endsWith(kPath))
                return reply(HttpResponse(404, "text/html", "<html><body>Not Found</body></html>"));
            if (exchange->length < 0 || exchange->length > kMaxBodyBytes)
                return reply(HttpResponse(413, "text/plain", "corpo grande demais"));
        }
        if (exchange->buffer.size() - exchange->bodyStart < exchange->length)
            return;
        const Answer answer = Handle(exchange->buffer.mid(exchange->bodyStart, exchange->length));
        reply(HttpResponse(answer.status, "text/xml; charset=utf-8", answer.body));
    };
    connect(socket, &QTcpSocket::readyRead, this, onData);
    onData();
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
