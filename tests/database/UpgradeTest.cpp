// Schema versions and upgrades: a database of the first schema (tests/database/schema-v1,
// the DDL before the version table) holding the demo data becomes, by nfse-db's
// upgrade, exactly the schema a new database gets, with every row kept; a failing
// migration leaves the database at its version; what cannot be upgraded is refused.
#include "tests/database/SchemaSnapshot.h"
#include "tests/database/TestDb.h"

#include "platform/database/Csv.h"
#include "platform/database/FixtureLoader.h"
#include "platform/database/Schema.h"
#include "platform/database/SchemaVersion.h"
#include "platform/database/Upgrade.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>

#include <gtest/gtest.h>

using nfse::db::TDatabaseSettings;
namespace dbt = nfse::dbtools;

namespace {

QString BaselineDdl()
{
    return testdb::SourceDir() + QStringLiteral("/tests/database/schema-v1");
}

// Runs script through isql, failing the test with its output when a statement fails.
void Isql(const QString &path, const QString &statements)
{
    bool ok = false;
    const QString output = dbt::RunIsql(testdb::Embedded(path),
                                        QStringLiteral("SET NAMES UTF8;\nCONNECT %1;\n%2\nCOMMIT;\n")
                                            .arg(dbt::IsqlQuoted(path), statements),
                                        &ok);
    if (!ok)
        throw std::runtime_error(output.toStdString());
}

// A database as the first schema's nfse-db create made it.
void CreateBaseline(const QString &path)
{
    QFile::remove(path);
    QString script = QStringLiteral("SET NAMES UTF8;\nCREATE DATABASE %1 PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;\nCOMMIT;\n")
                         .arg(dbt::IsqlQuoted(path));
    for (const QString &file : dbt::DdlFiles(BaselineDdl()))
        script += QStringLiteral("INPUT %1;\nCOMMIT;\n").arg(dbt::IsqlQuoted(file));
    bool ok = false;
    const QString output = dbt::RunIsql(testdb::Embedded(path), script, &ok);
    if (!ok)
        throw std::runtime_error(output.toStdString());
}

// fixtures/demo with only the tables and columns the first schema has: the demo as it
// stood then, whatever the demo gained since.
QString DemoForSchema(const QMap<QString, QStringList> &columns)
{
    const QString out = testdb::RunDir() + QStringLiteral("/demo-v1");
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    const QDir demo(testdb::SourceDir() + QStringLiteral("/fixtures/demo"));
    for (const QString &name : demo.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        const QString table = name == QLatin1String("INVOICES.csv") ? QStringLiteral("NOTAFISCAL")
                                                                    : QFileInfo(name).completeBaseName();
        if (!columns.contains(table))
            continue;
        QFile in(demo.filePath(name));
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the demo");
        dbt::TCsvReader reader(QString::fromUtf8(in.readAll()), name);
        QList<int> kept;
        QString text;
        bool header = true;
        while (const auto record = reader.Next()) {
            if (header)
                for (int i = 0; i < record->Fields.size(); ++i)
                    if (columns[table].contains(record->Fields[i].Text))
                        kept << i;
            QList<std::optional<QString>> fields;
            for (int i : kept)
                fields << (record->Fields[i].Null ? std::nullopt : std::optional<QString>(record->Fields[i].Text));
            text += dbt::CsvLine(fields);
            header = false;
        }
        testdb::WriteFile(out, name, text.toUtf8());
    }
    return out;
}

struct TOpened
{
    explicit TOpened(const QString &path, const QString &name = QStringLiteral("upgrade-test"))
        : Name(name), Db(nfse::db::OpenDatabase(testdb::Embedded(path), name))
    {
    }
    ~TOpened()
    {
        Db = QSqlDatabase();
        nfse::db::CloseDatabase(Name);
    }
    QString Name;
    QSqlDatabase Db;
};

int Version(const QString &path)
{
    TOpened opened(path);
    return dbt::ReadSchemaVersion(opened.Db);
}

std::string Upgrade(const QString &path, const QString &ddl = testdb::DdlDir())
{
    QStringList lines;
    try {
        dbt::UpgradeDatabase(testdb::Embedded(path), ddl, [&](const QString &line) { lines << line; });
    } catch (const std::exception &e) {
        return std::string("erro: ") + e.what();
    }
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Lines of a that b lacks, for a readable failure.
QStringList Missing(const QStringList &a, const QStringList &b)
{
    QStringList missing;
    for (const QString &line : a)
        if (!b.contains(line))
            missing << line;
    return missing;
}

// A copy of the DDL folder whose migrations folder holds files (name -> text).
QString DdlWithMigrations(const QString &name, const QMap<QString, QByteArray> &migrations)
{
    const QString dir = testdb::RunDir() + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + QStringLiteral("/migrations"));
    for (const QString &file : dbt::DdlFiles(testdb::DdlDir()))
        QFile::copy(file, dir + QLatin1Char('/') + QFileInfo(file).fileName());
    for (auto it = migrations.cbegin(); it != migrations.cend(); ++it)
        testdb::WriteFile(dir + QStringLiteral("/migrations"), it.key(), it.value());
    return dir;
}

// The text of migration `number` of the real folder (they start at 2).
QByteArray RealMigration(int number)
{
    QFile file(dbt::Migrations(testdb::DdlDir()).at(number - 2).Path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

TEST(SchemaUpgrade, TheFirstSchemaWithTheDemoBecomesTheNewSchemaLosingNothing)
{
    const QString fresh = testdb::NewDatabase(QStringLiteral("fresh"), false);
    const QString old = testdb::RunDir() + QStringLiteral("/v1.fdb");
    CreateBaseline(old);
    QMap<QString, QStringList> v1Columns;
    QMap<QString, QString> before;
    {
        TOpened opened(old);
        v1Columns = testdb::TableColumns(opened.Db);
        dbt::LoadFixture(opened.Db, DemoForSchema(v1Columns));
        before = testdb::TableContents(opened.Db, v1Columns);
        EXPECT_EQ(dbt::ReadSchemaVersion(opened.Db), 1);
    }
    ASSERT_GT(before.value(QStringLiteral("NOTAFISCAL")).split(' ').first().toInt(), 0);
    EXPECT_EQ(Version(fresh), dbt::kSchemaVersion);

    const std::string report = Upgrade(old);
    EXPECT_NE(report.find("versão 1 do esquema; atualizando para a versão 5"), std::string::npos) << report;
    EXPECT_NE(report.find("Migração 002-"), std::string::npos) << report;
    EXPECT_NE(report.find("Migração 003-"), std::string::npos) << report;
    EXPECT_NE(report.find("Migração 005-"), std::string::npos) << report;

    QStringList upgraded, made;
    {
        TOpened opened(old);
        EXPECT_EQ(dbt::ReadSchemaVersion(opened.Db), dbt::kSchemaVersion);
        EXPECT_EQ(testdb::TableContents(opened.Db, v1Columns), before);
        upgraded = testdb::SchemaSnapshot(opened.Db);
        QSqlQuery rows(opened.Db);
        ASSERT_TRUE(rows.exec(QStringLiteral("SELECT NRVERSAO, DSVERSAO FROM VERSAOESQUEMA ORDER BY NRVERSAO")));
        QStringList history;
        while (rows.next())
            history << rows.value(0).toString() + QLatin1Char(' ') + rows.value(1).toString().section('-', 0, 0);
        EXPECT_EQ(history, (QStringList{QStringLiteral("1 esquema inicial"), QStringLiteral("2 002"), QStringLiteral("3 003"),
                                    QStringLiteral("4 004"), QStringLiteral("5 005")}));
    }
    {
        TOpened opened(fresh);
        made = testdb::SchemaSnapshot(opened.Db);
    }
    // A DDL change without its migration (or a migration unlike the DDL) shows here.
    EXPECT_TRUE(upgraded == made) << "only after the upgrade:\n"
                                  << Missing(upgraded, made).join('\n').toStdString()
                                  << "\nonly in a new database:\n"
                                  << Missing(made, upgraded).join('\n').toStdString();

    EXPECT_NE(Upgrade(old).find("já está na versão 5"), std::string::npos);
}

TEST(SchemaUpgrade, RefusesWhatItCannotUpgrade)
{
    const QString newer = testdb::NewDatabase(QStringLiteral("newer"), false);
    Isql(newer, QStringLiteral("INSERT INTO VERSAOESQUEMA VALUES (6, '006-futuro.sql', CURRENT_TIMESTAMP);"));
    EXPECT_EQ(Version(newer), 6);

    const QString bare = testdb::RunDir() + QStringLiteral("/bare.fdb");
    QFile::remove(bare);
    bool ok = false;
    dbt::RunIsql(testdb::Embedded(bare),
                 QStringLiteral("CREATE DATABASE %1;\nCOMMIT;\n").arg(dbt::IsqlQuoted(bare)), &ok);
    ASSERT_TRUE(ok);

    const QString busy = testdb::RunDir() + QStringLiteral("/busy.fdb");
    CreateBaseline(busy);

    struct Case
    {
        QString path;
        const char *expected;
    };
    TOpened other(busy, QStringLiteral("another-program"));
    for (const Case &c : {Case{newer, "está na versão 6 do esquema, mais nova que a versão 5 deste nfse-db"},
                          Case{bare, "não tem o esquema da NFS-e: crie-o com \"nfse-db create"},
                          Case{busy, "tem 1 outra(s) conexão(ões) abertas: pare o nfse-appserver"}}) {
        const std::string report = Upgrade(c.path);
        EXPECT_NE(report.find(c.expected), std::string::npos) << report;
    }
    EXPECT_EQ(Version(newer), 6);
}

TEST(SchemaUpgrade, AFailingMigrationLeavesTheDatabaseAtItsVersion)
{
    const QString path = testdb::RunDir() + QStringLiteral("/failing.fdb");
    CreateBaseline(path);
    const QString broken = DdlWithMigrations(
        QStringLiteral("ddl-broken"),
        {{QStringLiteral("002-quebrada.sql"),
          "ALTER TABLE NOTAFISCAL ADD IDAMBIENTENFSE VARCHAR(1);\nCREATE TABLE OUTRA (A NOTATYPE);\n"},
         {QStringLiteral("003-calendario.sql"), RealMigration(3)},
         {QStringLiteral("004-reservada.sql"), RealMigration(4)},
         {QStringLiteral("005-padrao-nacional.sql"), RealMigration(5)}});
    std::string report = Upgrade(path, broken);
    EXPECT_NE(report.find("Falha na migração 002-quebrada.sql"), std::string::npos) << report;
    EXPECT_NE(report.find("continua na versão 1"), std::string::npos) << report;
    EXPECT_NE(report.find("NOTATYPE"), std::string::npos) << report;
    {
        TOpened opened(path);
        EXPECT_EQ(dbt::ReadSchemaVersion(opened.Db), 1);
        EXPECT_FALSE(testdb::TableColumns(opened.Db)[QStringLiteral("NOTAFISCAL")].contains(
            QStringLiteral("IDAMBIENTENFSE")));
    }

    const QString committing = DdlWithMigrations(
        QStringLiteral("ddl-commit"), {{QStringLiteral("002-com-commit.sql"), "COMMIT;\n" + RealMigration(2)},
                                  {QStringLiteral("003-calendario.sql"), RealMigration(3)},
         {QStringLiteral("004-reservada.sql"), RealMigration(4)},
         {QStringLiteral("005-padrao-nacional.sql"), RealMigration(5)}});
    report = Upgrade(path, committing);
    EXPECT_NE(report.find("controla a transação"), std::string::npos) << report;

    // The real migrations then take it from where it stayed.
    report = Upgrade(path);
    EXPECT_NE(report.find("Migração 002-"), std::string::npos) << report;
    EXPECT_NE(report.find("Migração 003-"), std::string::npos) << report;
    EXPECT_EQ(Version(path), dbt::kSchemaVersion);
}

TEST(SchemaUpgrade, MigrationsRunFromTwoToTheVersionOfTheBuild)
{
    EXPECT_EQ(dbt::Migrations(testdb::DdlDir()).size(), dbt::kSchemaVersion - 1);
    struct Case
    {
        QMap<QString, QByteArray> files;
        const char *expected;
    };
    const Case cases[] = {
        {{}, "chega à versão 1"},
        {{{QStringLiteral("003-depois.sql"), ""}}, "fora da sequência"},
        {{{QStringLiteral("002-a.sql"), ""}, {QStringLiteral("002-b.sql"), ""}}, "fora da sequência"},
        {{{QStringLiteral("2-curta.sql"), ""}}, "o nome deve ser NNN-nome.sql"},
        {{{QStringLiteral("002-a.sql"), ""}, {QStringLiteral("003-b.sql"), ""}, {QStringLiteral("004-c.sql"), ""}}, "chega à versão 4"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString dir = DdlWithMigrations(QStringLiteral("ddl-case-%1").arg(n++), c.files);
        try {
            dbt::Migrations(dir);
            ADD_FAILURE() << c.expected;
        } catch (const dbt::ESchemaError &e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}
