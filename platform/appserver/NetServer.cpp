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
#include <QTcpServer>
#include <QTcpSocket>

namespace {
// Requests a client may queue while one of its calls runs; a synchronous client
// never has more than one.
constexpr int MaxQueuedPerClient = 16;
} // namespace

struct NetServer::Client {
    quint64 id = 0;
    QTcpSocket *socket = nullptr;
    std::unique_ptr<Rpc::StreamReader> reader;
    QString peer;
    std::deque<Rpc::Request> queue;
    bool busy = false;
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
    for (Client *client : std::as_const(m_clients)) {
        client->socket->abort();
        delete client;
    }
}

bool NetServer::Listen(QString &error)
{
    m_listener = new QTcpServer(this);
    m_listener->setMaxPendingConnections(64);
    connect(m_listener, &QTcpServer::newConnection, this, &NetServer::Accept);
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

void NetServer::Accept()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        if (m_closing || m_clients.size() >= m_settings.maxConnections) {
            m_log.Write(QStringLiteral("recusada peer=%1 motivo=%2")
                            .arg(peer, m_closing ? QStringLiteral("encerrando") : QStringLiteral("limite de conexões")));
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
        m_log.Write(QStringLiteral("conexão peer=%1").arg(peer));
        if (socket->bytesAvailable() > 0)
            ReadFrom(client);
    }
}

void NetServer::ReadFrom(Client *client)
{
    if (m_closing)
        return;
    const quint64 id = client->id;
    try {
        client->reader->Feed(client->socket->readAll());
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
