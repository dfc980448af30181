// The connection's view of the host session.
#include "platform/framework/core/net/NetSession.h"

#include "platform/framework/core/session/Session.h"

#include <QHostAddress>
#include <QSysInfo>

NetSessionSettings CurrentNetSession()
{
    const Session &session = HostSession();
    NetSessionSettings s;
    s.token = session.AccessToken();
    QString who = session.OperatorCode();
    if (who.isEmpty())
        who = qEnvironmentVariable("USER");
    s.caller = who + QLatin1Char('@') + QSysInfo::machineHostName();
    if (session.CallTimeoutMs() > 0)
        s.callTimeoutMs = session.CallTimeoutMs();
    if (session.MaxMessageBytes() > 0)
        s.maxMessageBytes = session.MaxMessageBytes();
    s.tls = session.Tls();
    s.tlsCaFile = session.TlsCaFile();
    s.tlsServerCertificate = session.TlsServerCertificate();
    s.fallbackServers = session.FallbackServers();
    return s;
}

bool NetSessionSettings::UseTls(const QString &host) const { return tls.value_or(!IsLoopbackHost(host)); }

bool IsLoopbackHost(const QString &host)
{
    const QString name = host.trimmed();
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}
