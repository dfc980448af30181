// The scripted test server.
#include "tests/appserver/ScriptedServer.h"

#include "contracts/AppServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using Reply = ScriptedServer::Reply;

Reply Reply::Answer(const Variant &result, int delayMs)
{
    Reply r;
    r.result = result;
    r.delayMs = delayMs;
    return r;
}

Reply Reply::Payload(const Variant &payload, int delayMs)
{
    return Answer(AppServer::WrapResult(payload), delayMs);
}

Reply Reply::Failure(const QString &message) { return Answer(AppServer::WrapFailure(message)); }

Reply Reply::Error(const QString &message)
{
    Reply r;
    r.kind = Kind::TransportError;
    r.error = message;
    return r;
}

Reply Reply::Drop(int delayMs)
{
    Reply r;
    r.kind = Kind::Drop;
    r.delayMs = delayMs;
    return r;
}

Reply Reply::Raw(const QByteArray &bytes)
{
    Reply r;
    r.kind = Kind::Raw;
    r.raw = bytes;
    return r;
}

Reply Reply::Silent()
{
    Reply r;
    r.kind = Kind::Silent;
    return r;
}

ScriptedServer::ScriptedServer(QObject *parent) : QObject(parent) {}

ScriptedServer::~ScriptedServer() = default;

bool ScriptedServer::Listen()
{
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &ScriptedServer::Accept);
    return m_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedServer::Port() const { return m_listener ? m_listener->serverPort() : 0; }

void ScriptedServer::Close()
{
    if (m_listener)
        m_listener->close();
}

void ScriptedServer::Accept()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        ++connections;
        m_readers.insert(socket, std::make_shared<Rpc::StreamReader>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_readers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedServer::Read(QTcpSocket *socket)
{
    const std::shared_ptr<Rpc::StreamReader> reader = m_readers.value(socket);
    if (!reader)
        return;
    try {
        reader->Feed(socket->readAll());
        Rpc::Message message;
        while (reader->Next(message)) {
            if (message.type != Rpc::TypeRequest || !message.invalid.isEmpty())
                continue;
            calls.append(message.request);
            Answer(socket, message.request);
        }
    } catch (const EWireError &) {
        socket->abort();
    }
}

void ScriptedServer::Answer(QTcpSocket *socket, const Rpc::Request &request)
{
    const Reply reply = m_script.value(
        request.method, Reply::Failure(QStringLiteral("Método %1 não roteirizado.").arg(request.method)));
    QPointer<QTcpSocket> target(socket);
    const auto send = [target, reply, msgid = request.msgid] {
        if (!target)
            return;
        Rpc::Response response;
        response.msgid = msgid;
        switch (reply.kind) {
        case Reply::Kind::Answer:
            response.result = reply.result;
            target->write(Rpc::EncodeResponse(response));
            break;
        case Reply::Kind::TransportError:
            response.error = reply.error;
            target->write(Rpc::EncodeResponse(response));
            break;
        case Reply::Kind::Drop:
            target->abort();
            break;
        case Reply::Kind::Raw:
            target->write(reply.raw);
            break;
        case Reply::Kind::Silent:
            break;
        }
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
}
