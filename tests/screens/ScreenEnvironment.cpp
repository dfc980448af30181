// The database, server and session of the screen suites; see ScreenEnvironment.h.
#include "ScreenEnvironment.h"

#include "platform/database/FixtureLoader.h"
#include "platform/database/Schema.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/session/Session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <exception>

namespace screens {

namespace {

QTemporaryDir &RunFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nfse-screens-XXXXXX"));
    return dir;
}

QString SourceDir() { return qEnvironmentVariable("NFSE_SOURCE_DIR"); }

} // namespace

namespace {
Environment *instance = nullptr;
}

Environment &Environment::Get()
{
    if (!instance)
        instance = new Environment;
    return *instance;
}

Environment::Environment()
{
    try {
        const QString run = RunFolder().path();
        qputenv("NFSE_RUN_DIR", run.toUtf8());
        nfse::db::PrepareFirebirdEnvironment(run);
        m_database = run + QStringLiteral("/screens.fdb");
        nfse::db::TDatabaseSettings settings;
        settings.Database = m_database;
        settings.User = QStringLiteral("SYSDBA");
        nfse::dbtools::CreateDatabase(settings, SourceDir() + QStringLiteral("/platform/database/ddl"), true);
        {
            QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("screens-fixture"));
            nfse::dbtools::LoadFixture(db, SourceDir() + QStringLiteral("/tests/screens/fixture"));
        }
        nfse::db::CloseDatabase(QStringLiteral("screens-fixture"));
        // The host's connection and the server's read the same file.
        qputenv("NFSE_DB_DATABASE", m_database.toUtf8());
    } catch (const std::exception &error) {
        m_problem = QString::fromUtf8(error.what());
        return;
    }

    m_server = new AppServerProcess({{QStringLiteral("database/path"), m_database},
                                     {QStringLiteral("database/Database"), m_database}});
    if (!m_server->Start()) {
        m_problem = QStringLiteral("nfse-appserver did not start: ") + m_server->Output();
        return;
    }
    m_ready = true;
}

void Environment::Shutdown()
{
    if (!instance)
        return;
    if (instance->m_server) {
        instance->m_server->Stop();
        delete instance->m_server;
    }
    delete instance;
    instance = nullptr;
}

void Environment::UseRealServer() const
{
    UseServerAt(ServerPort());
}

void Environment::UseServerAt(quint16 port)
{
    HostSession().SetServerHost(QStringLiteral("127.0.0.1"));
    HostSession().SetServerPort(port);
    HostSession().SetAccessToken(AppServerProcess::Token());
    HostSession().SetCallTimeoutMs(20000);
}

} // namespace screens
