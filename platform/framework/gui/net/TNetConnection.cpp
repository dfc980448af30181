// The server connection component.
#include "platform/framework/gui/net/TNetConnection.h"

#include "platform/framework/core/net/NetSession.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/base/MessagePresenter.h"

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
    options.session = session.session;
    options.caller = session.caller;
    options.connectTimeoutMs = ConnectTimeoutMs > 0 ? ConnectTimeoutMs : session.connectTimeoutMs;
    options.callTimeoutMs = CallTimeoutMs > 0 ? CallTimeoutMs : session.callTimeoutMs;
    options.maxMessageBytes = MaxMessageBytes > 0 ? MaxMessageBytes : session.maxMessageBytes;
    options.tls = session.UseTls(Host);
    options.tlsCaFile = session.tlsCaFile;
    options.tlsServerCertificate = session.tlsServerCertificate;
    m_client.Connect(Host, Port, options);
    OnAfterConnect(this);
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
    // The key of the sign-in now in force: the clerk may have signed in again since
    // the connection was made.
    m_client.SetSession(CurrentNetSession().session);
    return m_client.Call(ServerName, method, args);
}

Variant TAppServer::Call(const QString &method, const VariantArray &args) const
{
    return m_connection.CallServer(method, args);
}
