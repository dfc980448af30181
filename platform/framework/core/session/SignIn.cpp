// The sign-in and sign-out calls; see SignIn.h.
#include "platform/framework/core/session/SignIn.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/NetSession.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/session/Session.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace SignIn {

namespace {

std::function<void()> &Handler()
{
    static std::function<void()> handler;
    return handler;
}

// A client as every other call makes it, with or without the session key; `quick`
// bounds the waits to a few seconds (the sign-out of a host that is closing).
void ConnectTo(RpcClient &client, bool withSession, bool quick = false)
{
    const Session &session = HostSession();
    const NetSessionSettings net = CurrentNetSession();
    RpcClient::Options options;
    options.token = net.token;
    options.caller = net.caller;
    options.session = withSession ? net.session : QString();
    options.connectTimeoutMs = net.connectTimeoutMs;
    options.callTimeoutMs = net.callTimeoutMs;
    options.maxMessageBytes = net.maxMessageBytes;
    options.tlsCaFile = net.tlsCaFile;
    options.tlsServerCertificate = net.tlsServerCertificate;
    if (quick) {
        options.connectTimeoutMs = qMin(options.connectTimeoutMs, 3000);
        options.callTimeoutMs = qMin(options.callTimeoutMs, 5000);
    }
    // The sign-in fails over as every connection does: the first server may be down.
    ConnectFailingOver(client, ServerAddress{session.ServerHost(), session.ServerPort()}, net, options);
}

bool IsSessionKey(const QString &key)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(key).hasMatch();
}

} // namespace

QString Enter(const QString &user, const QString &password, const QString &workstation)
{
    const QString invalid = QStringLiteral("Resposta inválida do servidor de aplicação à entrada no sistema.");
    if (user.trimmed().isEmpty())
        return QStringLiteral("Informe o usuário.");
    Variant result;
    try {
        RpcClient client;
        ConnectTo(client, false);
        const QString station = workstation.isEmpty() ? QSysInfo::machineHostName() : workstation;
        result = client.Call(QString::fromLatin1(ServerObject), QString::fromLatin1(EnterMethod),
                             {Variant(user.trimmed()), Variant(password), Variant(station)});
    } catch (const ENetError &error) {
        return error.message();
    }
    bool failed = false;
    Variant payload;
    if (!AppServer::Unwrap(result, failed, payload))
        return invalid;
    if (failed) {
        const QString text = payload.kind() == Variant::Kind::String ? payload.toString().trimmed() : QString();
        return text.isEmpty() ? QStringLiteral("O servidor de aplicação recusou a entrada sem dizer o motivo.") : text;
    }
    if (!payload.isArray() || payload.count() != 4)
        return invalid;
    for (int i = 0; i < 4; ++i)
        if (payload[i].kind() != Variant::Kind::String)
            return invalid;
    const QString key = payload[0].toString();
    const QString code = payload[1].toString().trimmed();
    if (!IsSessionKey(key) || code.isEmpty())
        return invalid;
    QStringList rights;
    for (const QString &word : payload[3].toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        rights.append(word.trimmed());
    HostSession().SetSignedIn(key, code, payload[2].toString().trimmed(), rights);
    return {};
}

void Leave()
{
    Session &session = HostSession();
    if (session.SignedIn()) {
        try {
            RpcClient client;
            ConnectTo(client, true, true);
            client.Call(QString::fromLatin1(ServerObject), QString::fromLatin1(LeaveMethod), {});
        } catch (const ENetError &) {
            // Unreachable server: the key expires there by itself.
        }
    }
    session.SignOut();
}

bool IsSessionEnded(const Variant &result)
{
    bool failed = false;
    Variant payload;
    return AppServer::Unwrap(result, failed, payload) && failed && payload.kind() == Variant::Kind::String &&
           payload.toString().startsWith(QStringLiteral("Sessão encerrada ou expirada"));
}

void SetSignInAgain(std::function<void()> handler) { Handler() = std::move(handler); }

void SignInAgain()
{
    // A copy: the handler may replace itself.
    const std::function<void()> handler = Handler();
    if (handler)
        handler();
}

} // namespace SignIn
