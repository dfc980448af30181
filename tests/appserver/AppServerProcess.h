#pragma once
// Runs the real nfse-appserver for a test: writes its settings file into a
// temporary folder, starts the program on a free loopback port and waits until it
// says it is ready. Stop() sends SIGTERM and waits for a clean exit; so does the
// destructor of a server still running. A test that means a crash kills it itself.
#include "tests/support/ServerChild.h"

#include "contracts/AppServer.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class AppServerProcess {
public:
    static QString Token() { return QStringLiteral("t0k3n-de-teste-\u00e7"); }

    // `extra` adds or overrides keys ("database/path" -> ...). An empty token value
    // leaves the token out of the file.
    explicit AppServerProcess(const QMap<QString, QString> &extra = {});
    ~AppServerProcess();

    // Starts and waits for the ready line; false (with Output() telling why) when
    // the program exits or does not get ready within `timeoutMs`.
    bool Start(int timeoutMs = 30000);
    // SIGTERM, then waits; returns the exit code (-1 when it had to be killed).
    int Stop(int timeoutMs = 30000);

    quint16 Port() const { return m_port; }
    QString Output() { return m_child.Output(); } // everything it wrote so far (its log)
    QString SettingsPath() const { return m_dir.filePath(QStringLiteral("appserver.ini")); }
    QProcess &Process() { return m_child.Process(); }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

private:
    QTemporaryDir m_dir;
    nfse_test::ServerChild m_child;
    QString m_logFile; // server/log when the test sets one
    quint16 m_port = 0;
};

// The built program.
QString AppServerProgram();

// The reason of a reply that failed (the server's Portuguese text); empty for a reply
// that did not fail or cannot be read.
inline QString FailureText(const Variant &answer)
{
    bool failed = false;
    Variant payload;
    if (!AppServer::Unwrap(answer, failed, payload) || !failed)
        return {};
    return payload.toString();
}
