// The server connection component.
#include "platform/framework/gui/net/TNetConnection.h"

#include "platform/framework/core/base/HostLog.h"
#include "platform/framework/core/net/NetSession.h"
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QElapsedTimer>

TNetConnection::TNetConnection(QObject *parent) : QObject(parent) {}

TNetConnection::~TNetConnection() = default;

bool TNetConnection::Connected() const { return m_client.IsConnected(); }

void TNetConnection::BindEventsByName(QObject *form)
{
    const QByteArray stem = objectName().toUtf8();
    BindEventByName(OnBeforeConnect, form, stem + "BeforeConnect");
    BindEventByName(OnAfterConnect, form, stem + "AfterConnect");
    BindEventByName(OnAfterDisconnect, form, stem + "AfterDisconnect");
}

void TNetConnection::Connect()
{
    OnBeforeConnect(this);
    const NetSessionSettings session = CurrentNetSession();
    RpcClient::Options options;
    options.token = Token.isEmpty() ? session.token : Token;
    options.caller = session.caller;
    options.connectTimeoutMs = ConnectTimeoutMs > 0 ? ConnectTimeoutMs : session.connectTimeoutMs;
    options.callTimeoutMs = CallTimeoutMs > 0 ? CallTimeoutMs : session.callTimeoutMs;
    options.maxMessageBytes = MaxMessageBytes > 0 ? MaxMessageBytes : session.maxMessageBytes;
    options.tlsCaFile = session.tlsCaFile;
    options.tlsServerCertificate = session.tlsServerCertificate;
    ConnectFailingOver(session, options);
    OnAfterConnect(this);
}

QList<ServerAddress> TNetConnection::Candidates(const NetSessionSettings &session) const
{
    QList<ServerAddress> all{{Host, Port}};
    for (const ServerAddress &other : session.fallbackServers)
        if (!all.contains(other))
            all << other;
    return all;
}

void TNetConnection::ConnectFailingOver(const NetSessionSettings &session, const RpcClient::Options &base)
{
    const QList<ServerAddress> candidates = Candidates(session);
    QStringList failures;
    for (const ServerAddress &server : candidates) {
        RpcClient::Options options = base;
        options.tls = session.UseTls(server.host);
        try {
            m_client.Connect(server.host, quint16(server.port), options);
            return;
        } catch (const ENetError &error) {
            // Nothing of a call has left yet: the next server may take it.
            failures << error.message();
        }
    }
    if (failures.size() == 1)
        throw ENetError(failures.first());
    throw ENetError(QStringLiteral("Nenhum dos %1 servidores de aplicação configurados respondeu. %2")
                        .arg(failures.size())
                        .arg(failures.join(u' ')));
}

bool TNetConnection::MayFailOverAfter(bool written) const
{
    return !written && !m_client.IsConnected() && m_wanted && !CurrentNetSession().fallbackServers.isEmpty();
}

void TNetConnection::Open()
{
    if (Connected())
        return;
    m_wanted = true;
    try {
        Connect();
        m_lastFailure.clear();
    } catch (const ENetError &error) {
        m_lastFailure = error.message();
        if (ThrowException)
            throw;
        ShowError(m_lastFailure);
    }
}

void TNetConnection::Close()
{
    m_wanted = false;
    if (!Connected())
        return;
    m_client.Disconnect();
    OnAfterDisconnect(this);
}

Variant TNetConnection::CallServer(const QString &method, const VariantArray &args)
{
    if (!Connected()) {
        if (!m_wanted)
            throw ENetError(QStringLiteral("A conexão com o servidor de aplicação está fechada."));
        // Opened once but lost (or never made): one more attempt, bounded by the
        // connect timeout, reported by the call's own failure.
        try {
            Connect();
        } catch (const ENetError &error) {
            throw ENetError(QStringLiteral("Sem conexão com o servidor de aplicação: %1").arg(error.message()));
        }
    }
    try {
        return m_client.Call(ServerName, method, args);
    } catch (const ENetError &) {
        if (!MayFailOverAfter(m_client.RequestWritten()))
            throw;
    }
    try {
        Connect();
    } catch (const ENetError &error) {
        throw ENetError(QStringLiteral("Sem conexão com o servidor de aplicação: %1").arg(error.message()));
    }
    return m_client.Call(ServerName, method, args);
}

Variant TAppServer::Call(const QString &method, const VariantArray &args) const
{
    QElapsedTimer clock;
    clock.start();
    try {
        Variant reply = m_connection.CallServer(method, args);
        m_connection.LogCall(method, clock.elapsed(), reply, nullptr);
        return reply;
    } catch (const ENetError &error) {
        m_connection.LogCall(method, clock.elapsed(), {}, &error);
        throw;
    }
}

void TNetConnection::LogCall(const QString &method, qint64 ms, const Variant &reply, const ENetError *error) const
{
    if (!hostlog::IsOpen())
        return;
    QString outcome;
    if (error) {
        outcome = QStringLiteral("erro \"%1\"").arg(hostlog::Clean(error->message()));
    } else {
        // A wrapped failure [1, text]: its text is what the clerk is shown.
        const bool failed = reply.count() == 2 && reply[0].toInt() == 1;
        outcome = failed ? QStringLiteral("falha \"%1\"").arg(hostlog::Clean(reply[1].toString()))
                         : QStringLiteral("ok");
    }
    hostlog::Write(QStringLiteral("chamada servidor=%1 metodo=\"%2\" ms=%3 resultado=%4")
                       .arg(m_client.Endpoint().isEmpty() ? QStringLiteral("%1:%2").arg(Host).arg(Port)
                                                          : m_client.Endpoint(),
                            hostlog::Clean(method, 60))
                       .arg(ms)
                       .arg(outcome));
}
