// Creating the schema, the project-local Firebird folder, opening databases from
// settings with clear messages, and two processes sharing one embedded file.
#include "tests/database/TestDb.h"

#include "tests/support/DbBackend.h"

#include "platform/database/Schema.h"

#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <tuple>

namespace {

using nfse::db::EDatabaseConnect;
using nfse::db::TDatabaseSettings;

std::string OpenError(const TDatabaseSettings &s)
{
    try {
        nfse::db::OpenDatabase(s, QStringLiteral("bad"));
    } catch (const EDatabaseConnect &e) {
        EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("bad")));
        return e.what();
    }
    nfse::db::CloseDatabase(QStringLiteral("bad"));
    return "opened";
}

TEST(FirebirdEnvironment, PreparesTheSharedModeFolderAndPointsFirebirdAtIt)
{
    const QString run = testdb::RunDir() + QStringLiteral("/env");
    const QString folder = nfse::db::PrepareFirebirdEnvironment(run);
    // The process keeps the folder its first connection read; point it back.
    const QByteArray mine = qgetenv("FIREBIRD");
    nfse::db::PrepareFirebirdEnvironment(testdb::RunDir());
    EXPECT_EQ(QString::fromUtf8(mine), run + QStringLiteral("/firebird"));
    EXPECT_EQ(folder, run + QStringLiteral("/firebird"));
    QFile conf(folder + QStringLiteral("/firebird.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("\nServerMode = SuperClassic\n"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/plugins/libEngine12.so")).exists());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/firebird.msg")).isSymLink());
    // Again: nothing to do, same answer.
    EXPECT_EQ(nfse::db::PrepareFirebirdEnvironment(run), folder);
    nfse::db::PrepareFirebirdEnvironment(testdb::RunDir());
}

// The shell takes the folder from nfse-db instead of writing its own copy: the same
// folder, the same configuration, and a clear refusal without the system's Firebird.
TEST(FirebirdEnvironment, NfseDbPreparesTheFolderForTheShell)
{
    const QString run = testdb::RunDir() + QStringLiteral("/env-shell");
    const auto tool = [](const QStringList &args, const QString &firebirdRoot = QString()) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!firebirdRoot.isEmpty())
            environment.insert(QStringLiteral("NFSE_FIREBIRD_ROOT"), firebirdRoot);
        process.setProcessEnvironment(environment);
        process.start(testdb::Program(QStringLiteral("nfse-db")), QStringList{QStringLiteral("firebird-env")} + args);
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::make_tuple(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                               QString::fromUtf8(process.readAllStandardError()));
    };
    const auto [rc, printed, error] = tool({run});
    ASSERT_EQ(rc, 0) << error.toStdString();
    EXPECT_EQ(printed, run + QStringLiteral("/firebird"));
    QFile written(printed + QStringLiteral("/firebird.conf"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString here = nfse::db::PrepareFirebirdEnvironment(testdb::RunDir() + QStringLiteral("/env-here"));
    nfse::db::PrepareFirebirdEnvironment(testdb::RunDir());
    QFile own(here + QStringLiteral("/firebird.conf"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), own.readAll());
    EXPECT_TRUE(QFileInfo(printed + QStringLiteral("/plugins/libEngine12.so")).exists());

    const auto [missingRc, missingOut, missingError] = tool({run}, QStringLiteral("/nonexistent/firebird"));
    EXPECT_EQ(missingRc, 1);
    EXPECT_TRUE(missingError.contains(QStringLiteral("Firebird 3 não encontrado"))) << missingError.toStdString();
    EXPECT_EQ(std::get<0>(tool({run, QStringLiteral("extra")})), 2);
}

TEST(Schema, CreatesOnlyANewDatabaseAndDropsAHalfMadeOne)
{
    const QString path = testdb::RunDir() + QStringLiteral("/schema.fdb");
    QFile::remove(path);
    nfse::dbtools::CreateDatabase(testdb::Settings(path), testdb::DdlDir(), false);
    EXPECT_TRUE(QFileInfo(path).isFile());
    try {
        nfse::dbtools::CreateDatabase(testdb::Settings(path), testdb::DdlDir(), false);
        ADD_FAILURE() << "an existing database was overwritten";
    } catch (const nfse::dbtools::ESchemaError &e) {
        // The server refuses with the engine's own text.
        if (!nfse_test::OnFirebirdServer())
            EXPECT_NE(std::string(e.what()).find("já existe"), std::string::npos) << e.what();
    }

    const QString ddl = testdb::RunDir() + QStringLiteral("/bad-ddl");
    QDir().mkpath(ddl);
    for (const QString &f : nfse::dbtools::DdlFiles(testdb::DdlDir()))
        QFile::copy(f, ddl + QLatin1Char('/') + QFileInfo(f).fileName());
    testdb::WriteFile(ddl, QStringLiteral("45-broken.sql"),
                      "CREATE TABLE OK1 (A INTEGER);\nCREATE TABLE BROKEN (A NOTATYPE);\n");
    const QString other = testdb::RunDir() + QStringLiteral("/half.fdb");
    try {
        nfse::dbtools::CreateDatabase(testdb::Settings(other), ddl, false);
        ADD_FAILURE() << "broken DDL applied";
    } catch (const nfse::dbtools::ESchemaError &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("45-broken.sql"), std::string::npos) << what;
        EXPECT_NE(what.find("NOTATYPE"), std::string::npos) << what;
    }
    EXPECT_FALSE(QFileInfo::exists(other));
}

TEST(OpenDatabase, FailuresGiveOnePortugueseMessage)
{
    TDatabaseSettings missing = testdb::Embedded(testdb::RunDir() + QStringLiteral("/nada.fdb"));
    EXPECT_NE(OpenError(missing).find("Banco de dados não encontrado"), std::string::npos);

    TDatabaseSettings wrongPath = testdb::Embedded(QStringLiteral("/nonexistent-dir/x/nfse.fdb"));
    EXPECT_NE(OpenError(wrongPath).find("/nonexistent-dir/x/nfse.fdb"), std::string::npos);

    // A server that refuses at once (nothing listens on port 1).
    TDatabaseSettings server = testdb::Embedded(QStringLiteral("127.0.0.1/1:/srv/nfse.fdb"));
    server.Password = QStringLiteral("segredo-de-teste");
    const std::string refused = OpenError(server);
    EXPECT_NE(refused.find("Não foi possível conectar ao banco de dados 127.0.0.1/1:/srv/nfse.fdb"),
              std::string::npos) << refused;
    EXPECT_EQ(refused.find("segredo-de-teste"), std::string::npos);

    // A file that is not a database.
    testdb::WriteFile(testdb::RunDir(), QStringLiteral("not-a-db.fdb"), "just text\n");
    const std::string garbage =
        OpenError(testdb::Embedded(testdb::RunDir() + QStringLiteral("/not-a-db.fdb")));
    EXPECT_NE(garbage.find("Não foi possível conectar"), std::string::npos) << garbage;

    // ODBC: the connection string, which may hold a password, never shows.
    TDatabaseSettings odbc;
    odbc.Driver = QStringLiteral("QODBC");
    odbc.Database = QStringLiteral("DSN=nfse_inexistente;UID=u;PWD=segredo-odbc");
    const std::string odbcError = OpenError(odbc);
    EXPECT_NE(odbcError.find("Não foi possível conectar ao banco de dados ODBC"), std::string::npos)
        << odbcError;
    EXPECT_EQ(odbcError.find("segredo-odbc"), std::string::npos) << odbcError;

    TDatabaseSettings driver = missing;
    driver.Driver = QStringLiteral("QMYSQL");
    EXPECT_NE(OpenError(driver).find("não suportado"), std::string::npos);
}

// A file of the project's Firebird server, named by its path while that server runs, is
// refused: the embedded engine would write it beside the server. Once the server is gone
// the path opens as any other.
TEST(OpenDatabase, RefusesByPathAFileOfTheRunningServer)
{
    const QString folder = testdb::RunDir() + QStringLiteral("/fbserver-like");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/data")));
    const QString file = folder + QStringLiteral("/data/nfse.fdb");
    testdb::WriteFile(folder + QStringLiteral("/data"), QStringLiteral("nfse.fdb"), "not a database\n");
    testdb::WriteFile(folder, QStringLiteral("port"), "3999\n");
    // A process by the server's name standing in for it.
    const QString stand = folder + QStringLiteral("/firebird");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), stand) || QFileInfo::exists(stand));
    QProcess server;
    server.start(stand, {QStringLiteral("60")});
    ASSERT_TRUE(server.waitForStarted());
    testdb::WriteFile(folder, QStringLiteral("server.pid"), QByteArray::number(server.processId()) + '\n');

    const std::string refused = OpenError(testdb::Embedded(file));
    EXPECT_NE(refused.find("é do servidor Firebird em execução"), std::string::npos) << refused;
    EXPECT_NE(refused.find(("127.0.0.1/3999:" + file).toStdString()), std::string::npos) << refused;

    server.kill();
    server.waitForFinished();
    const std::string after = OpenError(testdb::Embedded(file));
    EXPECT_EQ(after.find("é do servidor Firebird"), std::string::npos) << after;
    EXPECT_NE(after.find("Não foi possível conectar"), std::string::npos) << after;
}

TEST(DatabaseSettings, ReadsTheDatabaseGroupAndTheEnvironmentWins)
{
    // The server-db runs log in through these; this test reads the file's alone.
    qunsetenv("NFSE_DB_USER");
    qunsetenv("NFSE_DB_PASSWORD");
    const QString ini = testdb::RunDir() + QStringLiteral("/host.ini");
    testdb::WriteFile(testdb::RunDir(), QStringLiteral("host.ini"),
                      "[database]\nDatabase=dbhost:/data/nfse.fdb\nUser=CLERK\nPassword=p1\n");
    QSettings file(ini, QSettings::IniFormat);
    TDatabaseSettings s = TDatabaseSettings::FromSettings(&file);
    EXPECT_EQ(s.Driver, QStringLiteral("QIBASE"));
    EXPECT_EQ(s.Database, QStringLiteral("dbhost:/data/nfse.fdb"));
    EXPECT_EQ(s.User, QStringLiteral("CLERK"));
    EXPECT_EQ(s.Password, QStringLiteral("p1"));
    EXPECT_FALSE(s.IsEmbedded());

    qputenv("NFSE_DB_PASSWORD", "p2");
    EXPECT_EQ(TDatabaseSettings::FromSettings(&file).Password, QStringLiteral("p2"));
    qunsetenv("NFSE_DB_PASSWORD");

    const TDatabaseSettings defaults = TDatabaseSettings::FromSettings(nullptr);
    EXPECT_EQ(defaults.Database, testdb::RunDir() + QStringLiteral("/nfse.fdb"));
    EXPECT_TRUE(defaults.IsEmbedded());
    EXPECT_TRUE(defaults.Password.isEmpty());

    for (const char *embedded : {"/a/b.fdb", "./b.fdb", "b.fdb"})
        EXPECT_TRUE(testdb::Embedded(QString::fromLatin1(embedded)).IsEmbedded()) << embedded;
    for (const char *remote : {"host:/a/b.fdb", "host/3051:/a/b.fdb", "inet://host/a/b.fdb"})
        EXPECT_FALSE(testdb::Embedded(QString::fromLatin1(remote)).IsEmbedded()) << remote;
    nfse_test::ExportServerLogin();
}

TEST(SharedFile, TwoProcessesUseTheDatabaseAtOnce)
{
    const QString path = testdb::NewDatabase(QStringLiteral("shared"));
    QSqlDatabase db = nfse::db::OpenDatabase(testdb::Settings(path), QStringLiteral("shared"));
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM EMPRESA")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 2);
    }
    // While this process holds its connection, another one writes into the file.
    const QString folder = testdb::RunDir() + QStringLiteral("/csv-shared");
    testdb::WriteFile(folder, QStringLiteral("TIPOOPER.csv"),
                      "CDTIPOOPER,NMTIPOOPER,IDENTRSAIDOP\r\n77,Compartilhado,S\r\n");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(testdb::Program(QStringLiteral("nfse-db")), {QStringLiteral("load"), testdb::Name(path), folder});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT NMTIPOOPER FROM TIPOOPER WHERE CDTIPOOPER = '77'")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("Compartilhado"));
    }
    db = QSqlDatabase();
    nfse::db::CloseDatabase(QStringLiteral("shared"));
}

} // namespace

namespace {

// The server-db runs must really go through the server: a test database opened there
// is a TCP attachment, an embedded one has no remote protocol.
TEST(Backend, EachRunOpensItsDatabasesThroughItsOwnEngine)
{
    const QString path = testdb::NewDatabase(QStringLiteral("backend"));
    {
        QSqlDatabase db = nfse::db::OpenDatabase(testdb::Settings(path), QStringLiteral("backend"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                          "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")));
        ASSERT_TRUE(q.next());
        if (nfse_test::OnFirebirdServer())
            EXPECT_EQ(q.value(0).toString().trimmed(), QStringLiteral("TCPv4"));
        else
            EXPECT_TRUE(q.isNull(0)) << q.value(0).toString().toStdString();
    }
    nfse::db::CloseDatabase(QStringLiteral("backend"));
}

} // namespace
