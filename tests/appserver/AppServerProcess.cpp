// Test helper that runs the real application server.
#include "tests/appserver/AppServerProcess.h"

#include <QDeadlineTimer>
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
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AppServerProcess::~AppServerProcess()
{
    // Never a plain kill: the embedded engine's lock table is shared by every process
    // on the file and its mutexes are not robust, so a server killed inside it leaves
    // it locked for good and the test's own detach then waits forever. A stopped
    // server closes its connections first; Stop() kills only one that does not stop.
    if (m_process.state() != QProcess::NotRunning)
        Stop();
}

QString AppServerProcess::Output()
{
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

bool AppServerProcess::Start(int timeoutMs)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(AppServerProgram(), {QStringLiteral("--config"), SettingsPath()});
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    static const QRegularExpression ready(QStringLiteral("servidor pronto em [0-9.]+:([0-9]+)"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A server with a log file says it is ready there.
        QString said = Output();
        if (!m_logFile.isEmpty()) {
            QFile log(m_logFile);
            if (log.open(QIODevice::ReadOnly))
                said += QString::fromUtf8(log.readAll());
        }
        const QRegularExpressionMatch match = ready.match(said);
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(100);
    }
    return false;
}

int AppServerProcess::Stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    Output();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
