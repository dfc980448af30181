// The application server runs only on the schema version it was built for: on an
// older database it stops and says to run nfse-db upgrade, on a newer one to update
// the server; the version it knows starts as usual.
#include "AppServerProcess.h"
#include "TestDatabase.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A copy of the small fixture's database with statements applied through isql.
QString AlteredCopy(const QString &name, const QString &statements)
{
    QString error;
    const QString source = appserver_test::FixtureDatabase(appserver_test::SmallFixture(), error);
    if (source.isEmpty())
        throw std::runtime_error(error.toStdString());
    const QString path = appserver_test::RunDir() + QLatin1Char('/') + name + QStringLiteral(".fdb");
    QFile::remove(path);
    QFile::copy(source, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), appserver_test::RunDir() + QStringLiteral("/firebird"));
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail")});
    isql.write(QStringLiteral("CONNECT '%1';\n%2\nCOMMIT;\n").arg(path, statements).toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0)
        throw std::runtime_error(isql.readAll().toStdString());
    return path;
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
         "está na versão 1 do esquema e este servidor usa a versão 2: rode \"nfse-db upgrade "},
        {"novo", "INSERT INTO VERSAOESQUEMA VALUES (3, '003-futuro.sql', CURRENT_TIMESTAMP);",
         "está na versão 3 do esquema, mais nova que a versão 2 deste servidor: atualize o servidor."},
    };
    for (const Case &c : cases) {
        const QString db = AlteredCopy(QString::fromLatin1(c.name), QString::fromLatin1(c.statements));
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
