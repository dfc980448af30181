// Starting and stopping a server program for a test; see ServerChild.h.
#include "tests/support/ServerChild.h"

#include <QDeadlineTimer>
#include <QFileInfo>

namespace nfse_test {

// Runs one child process and gathers its merged output in a single buffer shared by the methods.
// Start launches the program and polls that buffer against a pattern, while Stop and Kill end the
// process and drain what it still had to say. Output does the draining: it moves newly written
// bytes into the buffer and returns the whole text.
ServerChild::ServerChild()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServerChild::~ServerChild()
{
    if (m_process.state() != QProcess::NotRunning)
        Stop(30000);
}

QRegularExpressionMatch ServerChild::Start(const QString &program, const QStringList &arguments,
                                           const QProcessEnvironment &environment,
                                           const QRegularExpression &ready, int timeoutMs,
                                           const std::function<QString()> &alsoSaid)
{
    m_output.clear();
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_output = QStringLiteral("%1 não iniciou: %2").arg(QFileInfo(program).fileName(), m_process.errorString());
        return {};
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The whole text so far is matched in each round, so a ready line that arrives in two
        // reads still matches.
        const QRegularExpressionMatch match = ready.match(alsoSaid ? Output() + alsoSaid() : Output());
        if (match.hasMatch())
            return match;
        // Tested after the match, so a program whose ready line was read counts as ready even if
        // it has already ended.
        if (m_process.state() == QProcess::NotRunning)
            break;
        // The wait is short because text that only alsoSaid sees does not wake it.
        m_process.waitForReadyRead(100);
    }
    return {};
}

int ServerChild::Stop(int timeoutMs)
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

bool ServerChild::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.kill();
    if (!m_process.waitForFinished(10000))
        return false;
    Output();
    // A process that ended by itself just before the signal reports a normal exit, which gives
    // false here.
    return m_process.exitStatus() == QProcess::CrashExit;
}

QString ServerChild::Output()
{
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

} // namespace nfse_test
