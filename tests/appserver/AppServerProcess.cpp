// Test helper that runs the real application server.
#include "tests/appserver/AppServerProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

QString AppServerProgram()
{
    return qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/nfse-appserver");
}

AppServerProcess::AppServerProcess(const QMap<QString, QString> &extra)
{
    QMap<QString, QString> keys{{QStringLiteral("server/listen"), QStringLiteral("127.0.0.1")},
                                {QStringLiteral("server/port"), QStringLiteral("0")},
                                {QStringLiteral("server/workers"), QStringLiteral("4")},
                                {QStringLiteral("server/token"), Token()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        keys.insert(it.key(), it.value());
    QSettings ini(SettingsPath(), QSettings::IniFormat);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (!it.value().isEmpty())
            ini.setValue(it.key(), it.value());
    ini.sync();
    m_logFile = keys.value(QStringLiteral("server/log"));
    environment.remove(QStringLiteral("NFSE_APPSERVER_TOKEN"));
}

AppServerProcess::~AppServerProcess()
{
    Stop(); // a clean stop, never a plain kill (ServerChild.h)
}

bool AppServerProcess::Start(int timeoutMs)
{
    // The port ends at the blank after it: a line read in part never gives half a port.
    static const QRegularExpression ready(QStringLiteral("servidor pronto em [0-9.]+:([0-9]+) "));
    // A server with a log file says it is ready there.
    const auto logged = [this] {
        QFile log(m_logFile);
        return !m_logFile.isEmpty() && log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    const QRegularExpressionMatch match = m_child.Start(AppServerProgram(), {QStringLiteral("--config"), SettingsPath()},
                                                        environment, ready, timeoutMs, logged);
    if (!match.hasMatch())
        return false;
    m_port = quint16(match.captured(1).toUInt());
    return true;
}

int AppServerProcess::Stop(int timeoutMs)
{
    return m_child.Stop(timeoutMs);
}
