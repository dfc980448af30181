#pragma once
// A program a test runs as a server (nfse-appserver, nfse-municipio): started with
// its arguments and environment, ready when its output shows its ready line, stopped
// with SIGTERM. Never a plain kill unless the test asks for one (Kill): the embedded
// engine's lock table is shared by every process on a file and its mutexes are not
// robust, so a server killed inside it leaves it locked for good; Stop() kills only
// one that does not stop, and so does the destructor of one still running.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

namespace nfse_test {

class ServerChild {
public:
    ServerChild();
    ~ServerChild();
    ServerChild(const ServerChild &) = delete;
    ServerChild &operator=(const ServerChild &) = delete;

    // Starts `program` and waits until its output, followed by what `alsoSaid` gives
    // (a log file it writes, say), matches `ready`; returns that match, or one that has
    // no match when the program did not start, exited or was not ready within
    // `timeoutMs` (Output() tells why). Output() starts anew with each start.
    QRegularExpressionMatch Start(const QString &program, const QStringList &arguments,
                                  const QProcessEnvironment &environment, const QRegularExpression &ready,
                                  int timeoutMs, const std::function<QString()> &alsoSaid = {});
    // SIGTERM, then waits; the exit code, -1 when it crashed or had to be killed. One
    // that had ended already: its exit code.
    int Stop(int timeoutMs);
    // SIGKILL, as a crash; true when it ended so.
    bool Kill();

    QString Output(); // everything it printed since it started
    QProcess &Process() { return m_process; }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace nfse_test
