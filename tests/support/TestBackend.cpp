// The database and app server of a test program; see TestBackend.h.
#include "tests/support/TestBackend.h"

#include "tests/support/SignIn.h"

#include "platform/database/FixtureLoader.h"
#include "platform/database/Schema.h"
#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/session/Session.h"

#include <QDir>

#include <exception>

namespace nfse_test {

namespace {

// The key of the last clerk signed in by a backend of this process, which
// UseServerAt() puts back on the host session after a test reset it.
QString &ClerkKey()
{
    static QString key;
    return key;
}

} // namespace

QString SourceDir() { return qEnvironmentVariable("NFSE_SOURCE_DIR"); }
QString BuildDir() { return qEnvironmentVariable("NFSE_BUILD_DIR"); }

Backend::Backend(const BackendOptions &options)
    : m_options(options)
{
    m_run = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nfse-") + options.name
                                            + QStringLiteral("-XXXXXX"));
    if (!m_run->isValid()) {
        m_problem = QStringLiteral("não foi possível criar a pasta temporária: ") + m_run->errorString();
        return;
    }
    const QString connection = QStringLiteral("nfse-test-fixture");
    try {
        qputenv("NFSE_RUN_DIR", RunDir().toUtf8());
        nfse::db::PrepareFirebirdEnvironment(RunDir());
        m_database = RunDir() + QStringLiteral("/") + options.name + QStringLiteral(".fdb");
        const nfse::db::TDatabaseSettings settings = DatabaseSettings();
        nfse::dbtools::CreateDatabase(settings, SourceDir() + QStringLiteral("/platform/database/ddl"), true);
        {
            QSqlDatabase db = nfse::db::OpenDatabase(settings, connection);
            nfse::dbtools::LoadFixture(db, options.fixture);
        }
        nfse::db::CloseDatabase(connection);
        // The host's connection and the programs the tests start read the same file.
        qputenv("NFSE_DB_DATABASE", DatabaseName().toUtf8());
        // The clerk every suite signs in as; nfse-host --script signs in from these.
        EnsureUser(m_database, ClerkCode(), ClerkPassword());
        qputenv("NFSE_USUARIO", ClerkCode().toUtf8());
        qputenv("NFSE_SENHA", ClerkPassword().toUtf8());
        // Signed in: the host's connection in this process carries the key.
        m_sessionKey = SessionInDatabase(m_database, ClerkCode());
        ClerkKey() = m_sessionKey;
        HostSession().SetSessionKey(m_sessionKey);
    } catch (const std::exception &error) {
        nfse::db::CloseDatabase(connection);
        m_problem = QString::fromUtf8(error.what());
        return;
    }
    m_ready = !options.startServer || StartServer();
}

Backend::~Backend()
{
    StopServer();
    // The run folder goes with this object: the host's connection must not hold its file.
    if (!m_database.isEmpty())
        dtmDBGeral()->Disconnect();
}

QString Backend::DatabaseName() const
{
    return nfse_test::DatabaseName(m_database);
}

nfse::db::TDatabaseSettings Backend::DatabaseSettings() const
{
    return DatabaseSettingsFor(m_database);
}

bool Backend::StartServer()
{
    StopServer();
    QMap<QString, QString> keys{{QStringLiteral("database/path"), m_database},
                                {QStringLiteral("database/Database"), DatabaseName()}};
    for (auto it = m_options.serverSettings.begin(); it != m_options.serverSettings.end(); ++it)
        keys.insert(it.key(), it.value());
    m_server = std::make_unique<AppServerProcess>(keys);
    m_server->environment.insert(QStringLiteral("NFSE_RUN_DIR"), RunDir());
    if (!m_server->Start()) {
        m_problem = QStringLiteral("o servidor de aplicação não iniciou: ") + m_server->Output();
        m_server.reset();
        m_ready = false;
        return false;
    }
    m_problem.clear();
    m_ready = true;
    return true;
}

void Backend::AddServerSettings(const QMap<QString, QString> &keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        m_options.serverSettings.insert(it.key(), it.value());
}

int Backend::StopServer()
{
    if (!m_server)
        return 0;
    const int code = m_server->Stop();
    m_server.reset();
    return code;
}

void UseServerAt(quint16 port)
{
    Session &session = HostSession();
    session.SetServerHost(QStringLiteral("127.0.0.1"));
    session.SetServerPort(port);
    session.SetAccessToken(AppServerProcess::Token());
    session.SetSessionKey(ClerkKey());
    session.SetCallTimeoutMs(20000);
}

} // namespace nfse_test
