// Connections, the token and server-object checks, dispatch to the workers, and
// the call log.
#include "platform/appserver/NetServer.h"

#include "contracts/AppServer.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerLog.h"
#include "platform/framework/core/net/RpcMessage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Requests a client may queue while one of its calls runs; a synchronous client
// never has more than one.
constexpr int MaxQueuedPerClient = 16;
// A TLS connection begins with a handshake record; no MessagePack request does
// (0x16 would be the bare integer 22).
constexpr unsigned char TlsHandshakeRecord = 0x16;
// A handshake that has begun must end within this time, so that a client that
// stalls mid-way does not hold a connection slot.
constexpr int HandshakeTimeoutMs = 15000;
// How long a refused plain-text client is given to read the answer.
constexpr int RefusalLingerMs = 5000;

// Hands each accepted descriptor to the server before any Qt socket owns it, so
// that its first byte can be peeked at.
class DescriptorListener : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

QString PeerOf(qintptr descriptor)
{
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QStringLiteral("(desconhecido)");
    const QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}
} // namespace

struct NetServer::Pending {
    qintptr descriptor = -1;
    QString peer;
    QSocketNotifier *notifier = nullptr;
};

struct NetServer::Client {
    quint64 id = 0;
    QTcpSocket *socket = nullptr;
    std::unique_ptr<Rpc::StreamReader> reader;
    QString peer;
    std::deque<Rpc::Request> queue;
    bool busy = false;
    bool started = false; // has sent bytes
};

NetServer::NetServer(const ServerSettings &settings, ServerLog &log, WorkerPool::Opener opener,
                     QObject *parent)
    : QObject(parent), m_settings(settings), m_log(log),
      m_pool(std::make_unique<WorkerPool>(settings.workers, std::move(opener)))
{
}

NetServer::~NetServer()
{
    m_pool->Stop();
    for (Pending *pending : std::as_const(m_pending)) {
        delete pending->notifier;
        ::close(int(pending->descriptor));
        delete pending;
    }
    for (Client *client : std::as_const(m_clients)) {
        client->socket->abort();
        delete client;
    }
}

bool NetServer::Listen(QString &error)
{
    if (m_settings.Tls()) {
        if (!QSslSocket::supportsSsl()) {
            error = QStringLiteral("Conexão criptografada (TLS) indisponível neste computador: a biblioteca "
                                   "OpenSSL não foi carregada.");
            return false;
        }
        m_tls = QSslConfiguration::defaultConfiguration();
        m_tls.setLocalCertificateChain(m_settings.certificateChain);
        m_tls.setPrivateKey(m_settings.privateKey);
        m_tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients prove themselves by the token
        m_tls.setProtocol(QSsl::TlsV1_2OrLater);
        auto *listener = new DescriptorListener;
        listener->onIncoming = [this](qintptr descriptor) { Incoming(descriptor); };
        m_listener = listener;
    } else {
        m_listener = new QTcpServer;
        connect(m_listener, &QTcpServer::newConnection, this, &NetServer::Accept);
    }
    m_listener->setParent(this);
    m_listener->setMaxPendingConnections(64);
    if (!m_listener->listen(QHostAddress(m_settings.listenAddress), m_settings.port)) {
        error = QStringLiteral("Não foi possível escutar em %1:%2 (%3).")
                    .arg(m_settings.listenAddress)
                    .arg(m_settings.port)
                    .arg(m_listener->errorString());
        return false;
    }
    return true;
}

quint16 NetServer::Port() const { return m_listener ? m_listener->serverPort() : 0; }

bool NetServer::Refuse(const QString &peer)
{
    if (!m_closing && m_clients.size() + m_pending.size() < m_settings.maxConnections)
        return false;
    m_log.Write(QStringLiteral("recusada peer=%1 motivo=%2")
                    .arg(peer, m_closing ? QStringLiteral("encerrando") : QStringLiteral("limite de conexões")));
    return true;
}

void NetServer::Accept()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        if (Refuse(peer)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Adopt(socket, peer);
    }
}

void NetServer::Incoming(qintptr descriptor)
{
    const QString peer = PeerOf(descriptor);
    if (Refuse(peer)) {
        ::close(int(descriptor));
        return;
    }
    auto *pending = new Pending;
    pending->descriptor = descriptor;
    pending->peer = peer;
    pending->notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_pending.insert(pending);
    connect(pending->notifier, &QSocketNotifier::activated, this, [this, pending] { Classify(pending); });
}

void NetServer::Classify(Pending *pending)
{
    unsigned char first = 0;
    const ssize_t n = ::recv(int(pending->descriptor), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    m_pending.remove(pending);
    delete pending->notifier; // before a socket takes the descriptor over
    const qintptr descriptor = pending->descriptor;
    const QString peer = pending->peer;
    delete pending;
    if (n <= 0) {
        ::close(int(descriptor));
        m_log.Write(QStringLiteral("desconexão peer=%1 motivo=\"desconectou sem enviar dados\"").arg(peer));
        return;
    }

    if (first == TlsHandshakeRecord) {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            m_log.Write(QStringLiteral("desconexão peer=%1 motivo=\"%2\"").arg(peer, socket->errorString()));
            ::close(int(descriptor));
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_tls);
        Adopt(socket, peer);
        socket->startServerEncryption();
        return;
    }

    // Plain text on a TLS server: one answer in the client's own protocol, so that
    // it can tell its user why, then the connection goes. What the client sent is
    // read and dropped, so that closing does not reset the answer away.
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    m_log.Write(QStringLiteral("recusada peer=%1 motivo=\"conexão sem TLS\"").arg(peer));
    Rpc::Response response;
    response.msgid = 0;
    response.error = QStringLiteral("O servidor de aplicação aceita apenas conexões criptografadas (TLS): ative "
                                    "server/tls na configuração da sessão.");
    socket->readAll();
    socket->write(Rpc::EncodeResponse(response));
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(RefusalLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void NetServer::Adopt(QTcpSocket *socket, const QString &peer)
{
    auto *client = new Client;
    client->id = m_nextClient++;
    client->socket = socket;
    client->peer = peer;
    Wire::Limits limits;
    limits.maxMessageBytes = m_settings.maxMessageBytes;
    client->reader = std::make_unique<Rpc::StreamReader>(limits);
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_clients.insert(client->id, client);
    const quint64 id = client->id;
    connect(socket, &QTcpSocket::readyRead, this, [this, id] {
        if (Client *c = m_clients.value(id))
            ReadFrom(c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] {
        if (Client *c = m_clients.value(id))
            Drop(c, QStringLiteral("desconectou"));
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        connect(ssl, &QSslSocket::encrypted, this, [this, id] {
            if (Client *c = m_clients.value(id)) {
                const QSslCipher cipher = static_cast<QSslSocket *>(c->socket)->sessionCipher();
                m_log.Write(QStringLiteral("tls peer=%1 protocolo=%2 cifra=%3")
                                .arg(c->peer, cipher.protocolString(), cipher.name()));
            }
        });
        // A failed handshake is logged with its reason; the client is dropped.
        connect(ssl, &QSslSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError) {
            Client *c = m_clients.value(id);
            auto *s = c ? static_cast<QSslSocket *>(c->socket) : nullptr;
            if (s && !s->isEncrypted())
                Drop(c, QStringLiteral("falha na negociação TLS: %1").arg(s->errorString()));
        });
        QTimer::singleShot(HandshakeTimeoutMs, this, [this, id] {
            Client *c = m_clients.value(id);
            if (c && !static_cast<QSslSocket *>(c->socket)->isEncrypted())
                Drop(c, QStringLiteral("negociação TLS não concluída a tempo"));
        });
    }
    m_log.Write(QStringLiteral("conexão peer=%1%2")
                    .arg(peer, qobject_cast<QSslSocket *>(socket) ? QStringLiteral(" (TLS)") : QString()));
    // A TLS socket has its handshake still to read: its first data comes through
    // readyRead once decrypted.
    if (!qobject_cast<QSslSocket *>(socket) && socket->bytesAvailable() > 0)
        ReadFrom(client);
}

void NetServer::ReadFrom(Client *client)
{
    if (m_closing)
        return;
    const quint64 id = client->id;
    try {
        const QByteArray bytes = client->socket->readAll();
        if (!client->started && !bytes.isEmpty()) {
            client->started = true;
            if (!m_settings.Tls() && uchar(bytes.front()) == TlsHandshakeRecord) {
                Drop(client, QStringLiteral("o cliente pediu TLS e este servidor não tem certificado configurado"));
                return;
            }
        }
        client->reader->Feed(bytes);
        Rpc::Message message;
        while (m_clients.contains(id) && client->reader->Next(message)) {
            if (!message.invalid.isEmpty() || message.type != Rpc::TypeRequest) {
                Rpc::Response response;
                response.msgid = message.type == Rpc::TypeRequest ? message.request.msgid : 0;
                response.error = message.invalid.isEmpty()
                                     ? QStringLiteral("O servidor de aplicação aceita apenas chamadas.")
                                     : message.invalid;
                m_log.Write(QStringLiteral("chamada inválida peer=%1 motivo=\"%2\"")
                                .arg(client->peer, ServerLog::Clean(response.error, 200)));
                Send(client, Rpc::EncodeResponse(response));
                continue;
            }
            if (client->queue.size() >= size_t(MaxQueuedPerClient)) {
                Drop(client, QStringLiteral("chamadas demais em espera"));
                return;
            }
            client->queue.push_back(std::move(message.request));
            StartNext(client);
        }
    } catch (const EWireError &error) {
        // The stream cannot be resynchronised: say why, then drop the client.
        Rpc::Response response;
        response.msgid = 0;
        response.error = error.message();
        Send(client, Rpc::EncodeResponse(response));
        client->socket->flush();
        Drop(client, error.message());
    }
}

void NetServer::StartNext(Client *client)
{
    if (m_closing || client->busy || client->queue.empty())
        return;
    Rpc::Request request = std::move(client->queue.front());
    client->queue.pop_front();
    client->busy = true;
    Dispatch(client, std::move(request));
}

void NetServer::Dispatch(Client *client, Rpc::Request request)
{
    QElapsedTimer clock;
    clock.start();

    // Checks that need no worker: the token first, so that a caller without it
    // learns nothing about the server objects.
    QString failure;
    if (!m_settings.TokenMatches(request.token))
        failure = QStringLiteral("Acesso negado ao servidor de aplicação: token de acesso inválido.");
    else if (!RemoteDataModule::Find(request.server))
        failure = QStringLiteral("Objeto %1 não existe neste servidor de aplicação.")
                      .arg(ServerLog::Clean(request.server, 60));
    if (!failure.isEmpty()) {
        Rpc::Response response;
        response.msgid = request.msgid;
        response.result = AppServer::WrapFailure(failure);
        Send(client, Rpc::EncodeResponse(response));
        LogCall(client, request, clock.elapsed(), failure);
        client->busy = false;
        StartNext(client);
        return;
    }

    ++m_inFlight;
    const quint64 id = client->id;
    const ServerSettings *settings = &m_settings;
    const qint64 maxBytes = m_settings.maxMessageBytes;
    m_pool->Submit([this, id, settings, maxBytes, clock, request = std::move(request)](
                       int worker, const std::function<QSqlDatabase()> &openDatabase) {
        CallContext ctx;
        ctx.server = request.server;
        ctx.method = request.method;
        ctx.caller = request.caller;
        ctx.worker = worker;
        ctx.settings = settings;
        ctx.openDatabase = openDatabase;
        QString outcome;
        Rpc::Response response;
        response.msgid = request.msgid;
        response.result = RemoteDataModule::Find(request.server)->Invoke(request.method, request.args, ctx, outcome);
        QByteArray bytes = Rpc::EncodeResponse(response);
        if (bytes.size() > maxBytes) {
            outcome = QStringLiteral("A resposta de %1 excede o tamanho máximo de mensagem (%2 bytes).")
                          .arg(ServerLog::Clean(request.method, 60))
                          .arg(maxBytes);
            response.result = AppServer::WrapFailure(outcome);
            bytes = Rpc::EncodeResponse(response);
        }
        const qint64 ms = clock.elapsed();
        // Back to the network thread; the client may have gone meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this, id, bytes = std::move(bytes), request, ms, outcome] {
                --m_inFlight;
                Client *target = m_clients.value(id);
                LogCall(target, request, ms, outcome);
                if (!target)
                    return;
                Send(target, bytes);
                target->busy = false;
                StartNext(target);
            },
            Qt::QueuedConnection);
    });
}

void NetServer::Send(Client *client, const QByteArray &bytes)
{
    if (client->socket->state() == QAbstractSocket::ConnectedState)
        client->socket->write(bytes);
}

void NetServer::Drop(Client *client, const QString &why)
{
    m_log.Write(QStringLiteral("desconexão peer=%1 motivo=\"%2\"").arg(client->peer, ServerLog::Clean(why, 200)));
    m_clients.remove(client->id);
    client->socket->disconnect(this);
    client->socket->disconnectFromHost();
    client->socket->deleteLater();
    delete client;
}

void NetServer::LogCall(const Client *client, const Rpc::Request &request, qint64 ms, const QString &failure)
{
    m_log.Write(QStringLiteral("chamada peer=%1 caller=\"%2\" objeto=\"%3\" metodo=\"%4\" ms=%5 resultado=%6")
                    .arg(client ? client->peer : QStringLiteral("(desconectado)"),
                         ServerLog::Clean(request.caller), ServerLog::Clean(request.server, 60),
                         ServerLog::Clean(request.method, 60))
                    .arg(ms)
                    .arg(failure.isEmpty() ? QStringLiteral("ok")
                                           : QStringLiteral("falha \"%1\"").arg(ServerLog::Clean(failure, 200))));
}

void NetServer::Shutdown(int graceMs)
{
    m_closing = true;
    if (m_listener)
        m_listener->close();
    for (Pending *pending : std::as_const(m_pending)) {
        delete pending->notifier;
        ::close(int(pending->descriptor));
        delete pending;
    }
    m_pending.clear();
    QDeadlineTimer deadline(graceMs);
    while (m_inFlight > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The event loop has ended: write the last answers out before closing.
    for (Client *client : std::as_const(m_clients))
        if (client->socket->bytesToWrite() > 0)
            client->socket->waitForBytesWritten(2000);
    const QList<Client *> clients = m_clients.values();
    for (Client *client : clients)
        Drop(client, QStringLiteral("servidor encerrando"));
    m_pool->Stop();
    m_log.Write(QStringLiteral("servidor encerrado"));
}
