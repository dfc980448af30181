// The connection's view of the host session.
#include "core/net/NetSession.h"

#include "core/session/Session.h"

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
    return s;
}
