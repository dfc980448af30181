// The database, servers and session of the fault suites; see FaultEnvironment.h.
#include "FaultEnvironment.h"

#include "platform/database/FixtureLoader.h"
#include "platform/database/Schema.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/session/Session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <exception>

namespace faults {

namespace {

QTemporaryDir &TemporaryRun()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nfse-faults-XXXXXX"));
    return dir;
}

QString SourceDir() { return qEnvironmentVariable("NFSE_SOURCE_DIR"); }

nfse::db::TDatabaseSettings SettingsOf(const QString &path)
{
    nfse::db::TDatabaseSettings settings;
    settings.Database = path;
    settings.User = QStringLiteral("SYSDBA");
    return settings;
}

const QString kCheck = QStringLiteral("faults-check");

QSqlQuery Prepared(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(QSqlDatabase::database(kCheck));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    return q;
}

} // namespace

Database &Database::Get()
{
    static Database *instance = new Database;
    return *instance;
}

Database::Database()
{
    try {
        m_run = TemporaryRun().path();
        qputenv("NFSE_RUN_DIR", m_run.toUtf8());
        nfse::db::PrepareFirebirdEnvironment(m_run);
        m_path = m_run + QStringLiteral("/faults.fdb");
        nfse::dbtools::CreateDatabase(SettingsOf(m_path), SourceDir() + QStringLiteral("/platform/database/ddl"), true);
        nfse::dbtools::LoadFixture(nfse::db::OpenDatabase(SettingsOf(m_path), kCheck),
                                   SourceDir() + QStringLiteral("/tests/faults/fixture"));
        // The host's connection (the screen's reference queries) reads the same file.
        qputenv("NFSE_DB_DATABASE", m_path.toUtf8());
        m_ready = true;
    } catch (const std::exception &error) {
        m_problem = QString::fromUtf8(error.what());
    }
}

QString Database::Column(const QString &entry, const QString &column) const
{
    // Column names come from the tests themselves, never from outside.
    QSqlQuery q = Prepared(QStringLiteral("SELECT %1 FROM NOTAFISCAL WHERE CDFILIAL = '0001' AND NRLANCTONF = ?")
                               .arg(column), {entry});
    if (!q.exec() || !q.next())
        return QStringLiteral("<ausente>");
    return q.value(0).toString().trimmed();
}

int Database::Count(const QString &sql, const QVariantList &values) const
{
    QSqlQuery q = Prepared(sql, values);
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool Database::Run(const QString &sql, const QVariantList &values) const
{
    QSqlQuery q = Prepared(sql, values);
    return q.exec();
}

QSqlDatabase Database::Open(const QString &connectionName) const
{
    return nfse::db::OpenDatabase(SettingsOf(m_path), connectionName);
}

std::unique_ptr<AppServerProcess> NewServer(QMap<QString, QString> extra, quint16 port)
{
    const Database &db = Database::Get();
    extra.insert(QStringLiteral("server/port"), QString::number(port));
    if (!extra.contains(QStringLiteral("database/Database")))
        extra.insert(QStringLiteral("database/Database"), db.Path());
    auto server = std::make_unique<AppServerProcess>(extra);
    // The server reads its database from its own settings, not from the host's variable.
    server->environment.remove(QStringLiteral("NFSE_DB_DATABASE"));
    return server;
}

void UseServer(quint16 port, int callTimeoutMs)
{
    HostSession().SetServerHost(QStringLiteral("127.0.0.1"));
    HostSession().SetServerPort(port);
    HostSession().SetAccessToken(AppServerProcess::Token());
    HostSession().SetCallTimeoutMs(callTimeoutMs);
}

bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

} // namespace faults
