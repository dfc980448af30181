// The application server runs only on the schema version it was built for: on an
// older database it stops and says to run nfse-db upgrade, on a newer one to update
// the server; the version it knows starts as usual.
#include "tests/appserver/AppServerProcess.h"
#include "tests/appserver/TestDatabase.h"

#include "tests/support/DbBackend.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A database made by nfse-db from the small fixture, with statements applied through
// isql; its name as the server is to open it (a file, or the test server's name of it).
QString AlteredDatabase(const QString &name, const QString &statements)
{
    const QString path = appserver_test::RunDir() + QLatin1Char('/') + name + QStringLiteral(".fdb");
    const QString database = nfse_test::DatabaseName(path);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/nfse-db"),
               {QStringLiteral("init"), QStringLiteral("--replace"), database, appserver_test::SmallFixture()});
    if (!tool.waitForFinished(240000) || tool.exitCode() != 0)
        throw std::runtime_error(tool.readAll().toStdString());
    if (statements.isEmpty())
        return database;
    QProcess isql;
    env.insert(QStringLiteral("FIREBIRD"), appserver_test::RunDir() + QStringLiteral("/firebird"));
    env.insert(QStringLiteral("ISC_USER"), env.value(QStringLiteral("NFSE_DB_USER"), QStringLiteral("SYSDBA")));
    if (env.contains(QStringLiteral("NFSE_DB_PASSWORD")))
        env.insert(QStringLiteral("ISC_PASSWORD"), env.value(QStringLiteral("NFSE_DB_PASSWORD")));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail")});
    isql.write(QStringLiteral("CONNECT '%1';\n%2\nCOMMIT;\n").arg(database, statements).toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0)
        throw std::runtime_error(isql.readAll().toStdString());
    return database;
}

} // namespace

TEST(SchemaVersion, TheServerStartsOnlyOnTheSchemaItKnows)
{
    struct Case
    {
        const char *name;
        const char *statements;
        const char *expected; // empty: it starts
    };
    const Case cases[] = {
        {"atual", "", ""},
        // The first schema had no version table: an emptied one reads the same.
        {"antigo", "DELETE FROM VERSAOESQUEMA;",
         "está na versão 1 do esquema e este servidor usa a versão 5: rode \"nfse-db upgrade "},
        {"novo", "INSERT INTO VERSAOESQUEMA VALUES (6, '006-futuro.sql', CURRENT_TIMESTAMP);",
         "está na versão 6 do esquema, mais nova que a versão 5 deste servidor: atualize o servidor."},
    };
    for (const Case &c : cases) {
        const QString db = AlteredDatabase(QString::fromLatin1(c.name), QString::fromLatin1(c.statements));
        AppServerProcess server({{QStringLiteral("database/Database"), db}});
        server.environment.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
        const bool started = server.Start(30000);
        if (!*c.expected) {
            EXPECT_TRUE(started) << server.Output().toStdString();
            EXPECT_EQ(server.Stop(), 0);
            continue;
        }
        EXPECT_FALSE(started) << c.name;
        server.Process().waitForFinished(30000);
        EXPECT_EQ(server.Process().exitCode(), 1) << c.name;
        EXPECT_NE(server.Output().indexOf(QString::fromUtf8(c.expected)), -1) << c.name << ": "
                                                                              << server.Output().toStdString();
    }
}
