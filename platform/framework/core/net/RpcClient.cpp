// Socket logic of the client end: bounded connect and call waits in a local event
// loop that excludes user input.
#include "core/net/RpcClient.h"
#include "core/net/NetError.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace {

QString SocketErrorText(QAbstractSocket::SocketError error, const QString &qtText)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("o servidor encerrou a conexão");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo de espera esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("falha de rede");
    default:
        return qtText;
    }
}

// Marks the end of a wait from any of the signals that may end it.
struct Wait {
    QEventLoop loop;
    QString error;
    bool done = false;
    void finish(const QString &why = {})
    {
        if (done)
            return;
        done = true;
        error = why;
        loop.quit();
    }
};

} // namespace

RpcClient::RpcClient(QObject *parent) : QObject(parent) {}

RpcClient::~RpcClient()
{
    if (m_socket)
        m_socket->abort();
}

bool RpcClient::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void RpcClient::Disconnect()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->abort();
    socket->deleteLater();
    m_reader.reset();
}

void RpcClient::Fail(const QString &message)
{
    Disconnect();
    throw ENetError(message);
}

void RpcClient::Connect(const QString &host, quint16 port, const Options &options)
{
    if (m_busy)
        throw ENetError(QStringLiteral("Uma chamada ao servidor de aplicação já está em andamento."));
    Disconnect();
    m_options = options;
    m_endpoint = QStringLiteral("%1:%2").arg(host).arg(port);
    if (host.trimmed().isEmpty() || port == 0)
        throw ENetError(QStringLiteral("Endereço ou porta do servidor de aplicação não informados."));

    auto *socket = new QTcpSocket(this);
    Wait wait;
    QObject scope; // owns the connections of this wait only
    connect(socket, &QTcpSocket::connected, &scope, [&wait] { wait.finish(); });
    connect(socket, &QTcpSocket::errorOccurred, &scope, [&wait, socket](QAbstractSocket::SocketError e) {
        wait.finish(SocketErrorText(e, socket->errorString()));
    });
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &scope,
            [&wait] { wait.finish(QStringLiteral("tempo de espera esgotado")); });
    timer.start(qMax(1, options.connectTimeoutMs));
    socket->connectToHost(host, port);
    if (socket->state() != QAbstractSocket::ConnectedState)
        wait.loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        const QString why = wait.error.isEmpty() ? QStringLiteral("tempo de espera esgotado") : wait.error;
        throw ENetError(QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1 (%2).")
                            .arg(m_endpoint, why));
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket = socket;
    Wire::Limits limits;
    limits.maxMessageBytes = options.maxMessageBytes;
    m_reader = std::make_unique<Rpc::StreamReader>(limits);
}

Variant RpcClient::Call(const QString &server, const QString &method, const VariantArray &args)
{
    if (m_busy)
        throw ENetError(QStringLiteral("Uma chamada ao servidor de aplicação já está em andamento."));
    if (!IsConnected())
        throw ENetError(QStringLiteral("Não há conexão com o servidor de aplicação."));

    Rpc::Request request;
    request.msgid = m_nextId++;
    if (m_nextId == 0)
        m_nextId = 1;
    request.method = method;
    request.server = server;
    request.token = m_options.token;
    request.caller = m_options.caller;
    request.args = args;
    const QByteArray bytes = Rpc::EncodeRequest(request);
    if (bytes.size() > m_options.maxMessageBytes)
        throw ENetError(QStringLiteral("A chamada de %1 excede o tamanho máximo de mensagem (%2 bytes).")
                            .arg(method)
                            .arg(m_options.maxMessageBytes));

    m_busy = true;
    struct BusyGuard {
        bool &busy;
        ~BusyGuard() { busy = false; }
    } guard{m_busy};

    QTcpSocket *socket = m_socket;
    Wait wait;
    Rpc::Response answer;
    bool fatal = false;
    QObject scope;
    const auto readAvailable = [&] {
        try {
            m_reader->Feed(socket->readAll());
            Rpc::Message message;
            while (!wait.done && m_reader->Next(message)) {
                if (message.type != Rpc::TypeResponse || !message.invalid.isEmpty()) {
                    fatal = true;
                    wait.finish(QStringLiteral("Resposta do servidor de aplicação fora do protocolo: %1")
                                    .arg(message.invalid));
                } else if (message.response.msgid == request.msgid) {
                    answer = message.response;
                    wait.finish();
                } else if (message.response.msgid == 0 && !message.response.error.isEmpty()) {
                    // The server gave up on the stream (e.g. our request was too large).
                    fatal = true;
                    wait.finish(message.response.error);
                }
                // Any other msgid is a late answer to a call given up on: skipped.
            }
        } catch (const EWireError &error) {
            fatal = true;
            wait.finish(QStringLiteral("Resposta do servidor de aplicação inválida: %1").arg(error.message()));
        }
    };
    connect(socket, &QTcpSocket::readyRead, &scope, readAvailable);
    connect(socket, &QTcpSocket::disconnected, &scope, [&] {
        fatal = true;
        wait.finish(QStringLiteral("A conexão com o servidor de aplicação foi perdida durante a chamada de %1.")
                        .arg(method));
    });
    connect(socket, &QTcpSocket::errorOccurred, &scope, [&](QAbstractSocket::SocketError e) {
        fatal = true;
        wait.finish(QStringLiteral("A conexão com o servidor de aplicação foi perdida durante a chamada de %1 (%2).")
                        .arg(method, SocketErrorText(e, socket->errorString())));
    });
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &scope, [&] {
        fatal = true;
        wait.finish(QStringLiteral("O servidor de aplicação não respondeu à chamada de %1 em %2 segundos.")
                        .arg(method)
                        .arg(qMax(1, m_options.callTimeoutMs / 1000)));
    });
    timer.start(qMax(1, m_options.callTimeoutMs));

    socket->write(bytes);
    if (socket->bytesAvailable() > 0)
        readAvailable();
    if (!wait.done)
        wait.loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    if (!wait.error.isEmpty()) {
        if (fatal)
            Fail(wait.error);
        throw ENetError(wait.error);
    }
    if (!answer.error.isEmpty())
        throw ENetError(answer.error);
    return answer.result;
}
