// Test databases made with Firebird's isql from the project's DDL files.
#include "tests/appserver/GatewayTestDb.h"

#include "tests/support/DbBackend.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

GatewayTestDb::GatewayTestDb(const QString &connectionName) : m_connection(connectionName)
{
    // SuperClassic: the test and a server it starts open the file at once.
    try {
        nfse::db::PrepareFirebirdEnvironment();
    } catch (const std::exception &failure) {
        m_error = QString::fromUtf8(failure.what());
        return;
    }
    const QString source = qEnvironmentVariable("NFSE_SOURCE_DIR", QStringLiteral(NFSE_TEST_SOURCE_DIR));
    // The login travels in isql's environment (the server-db runs need a password).
    const nfse::db::TDatabaseSettings login = nfse_test::DatabaseSettingsFor(Path());
    QString script = QStringLiteral("SET SQL DIALECT 3;\nCREATE DATABASE '%1' "
                                    "DEFAULT CHARACTER SET UTF8;\n").arg(Name());
    const QString ddlDir = qEnvironmentVariable("NFSE_DDL_DIR", source + QStringLiteral("/platform/database/ddl"));
    const QDir ddl(ddlDir);
    for (const QString &file : ddl.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        script += QStringLiteral("INPUT '%1';\n").arg(ddl.filePath(file));
    script += QStringLiteral("COMMIT;\n");

    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), login.User);
    if (!login.Password.isEmpty())
        env.insert(QStringLiteral("ISC_PASSWORD"), login.Password);
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-b")});
    isql.write(script.toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(120000) || isql.exitCode() != 0) {
        m_error = QString::fromUtf8(isql.readAll());
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_connection);
    db.setDatabaseName(Name());
    db.setUserName(login.User);
    db.setPassword(login.Password);
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    if (!db.open()) {
        m_error = db.lastError().text();
        return;
    }
    m_ok = true;
}

GatewayTestDb::~GatewayTestDb()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString GatewayTestDb::Path() const { return m_dir.filePath(QStringLiteral("test.fdb")); }

QString GatewayTestDb::Name() const { return nfse_test::DatabaseName(Path()); }

bool GatewayTestDb::Run(const QString &sql)
{
    QSqlQuery query(Db());
    if (!query.exec(sql)) {
        m_error = query.lastError().text() + QStringLiteral(" in: ") + sql;
        return false;
    }
    return true;
}
