// nfse-db backup and restore, run as the real tool on a database with data: what comes
// back holds the same rows in every table, and each refusal is one clear message that
// leaves the database as it was.
#include "tests/database/TestDb.h"

#include "tests/support/DbBackend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace {

struct ToolRun
{
    int code = -1;
    QString output;
};

ToolRun Tool(const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(testdb::Program(QStringLiteral("nfse-db")), arguments);
    ToolRun run;
    if (!tool.waitForFinished(180000)) {
        tool.kill();
        tool.waitForFinished(5000);
        run.output = QStringLiteral("nfse-db did not finish");
        return run;
    }
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.output = QString::fromUtf8(tool.readAll());
    return run;
}

// Every user table with its rows as text (sorted, so the order of the pages does not
// count), and every generator's value: what a restore must give back.
QMap<QString, QStringList> Contents(const QString &path)
{
    const QString name = QStringLiteral("backup-contents");
    QMap<QString, QStringList> contents;
    {
        QSqlDatabase db = nfse::db::OpenDatabase(testdb::Settings(path), name);
        QSqlQuery tables(db);
        EXPECT_TRUE(tables.exec(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                               "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL")));
        QStringList names;
        while (tables.next())
            names << tables.value(0).toString();
        for (const QString &table : names) {
            QSqlQuery rows(db);
            // Names come from the database's own catalogue.
            EXPECT_TRUE(rows.exec(QStringLiteral("SELECT * FROM \"%1\"").arg(table))) << table.toStdString();
            QStringList lines;
            while (rows.next()) {
                QStringList values;
                for (int i = 0; i < rows.record().count(); ++i)
                    values << (rows.isNull(i) ? QStringLiteral("<null>") : rows.value(i).toString());
                lines << values.join(QLatin1Char('|'));
            }
            lines.sort();
            contents.insert(table, lines);
        }
        QSqlQuery generators(db);
        EXPECT_TRUE(generators.exec(QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                                   "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0")));
        QStringList values;
        while (generators.next()) {
            QSqlQuery value(db);
            EXPECT_TRUE(value.exec(QStringLiteral("SELECT GEN_ID(\"%1\", 0) FROM RDB$DATABASE")
                                       .arg(generators.value(0).toString())));
            EXPECT_TRUE(value.next());
            values << generators.value(0).toString() + QLatin1Char('=') + value.value(0).toString();
        }
        values.sort();
        contents.insert(QStringLiteral("<generators>"), values);
    }
    nfse::db::CloseDatabase(name);
    return contents;
}

void Exec(const QString &path, const QString &sql)
{
    const QString name = QStringLiteral("backup-exec");
    {
        QSqlDatabase db = nfse::db::OpenDatabase(testdb::Settings(path), name);
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    }
    nfse::db::CloseDatabase(name);
}

QString Folder(const QString &name)
{
    const QString folder = testdb::RunDir() + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TEST(Backup, RestoresEveryRowOfEveryTableIntoANewDatabase)
{
    const QString source = testdb::NewDatabase(QStringLiteral("backup-source"));
    // Rows of this test beside the fixture's: accents, a null, an identity value.
    Exec(source, QStringLiteral("INSERT INTO TIPOOPER (CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP) "
                                "VALUES ('88', 'Cessão de crédito', 'S')"));
    Exec(source, QStringLiteral("INSERT INTO ERROSNF (CDFILIAL, NRLANCTONF, IDTIPOERRO, CDERRO, DSERRO) "
                                "SELECT FIRST 1 CDFILIAL, NRLANCTONF, 'A', 'T01', NULL FROM NOTAFISCAL"));
    const QMap<QString, QStringList> before = Contents(source);
    ASSERT_GT(before.value(QStringLiteral("NOTAFISCAL")).size(), 0);
    ASSERT_TRUE(before.value(QStringLiteral("TIPOOPER")).join(u'\n').contains(QStringLiteral("Cessão de crédito")));

    const QString folder = Folder(QStringLiteral("backup-round"));
    const QString file = folder + QStringLiteral("/copia.fbk");
    // An older backup of that name is replaced.
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("velha");
    old.close();
    const ToolRun backup = Tool({QStringLiteral("backup"), testdb::Name(source), file});
    ASSERT_EQ(backup.code, 0) << backup.output.toStdString();
    EXPECT_GT(QFileInfo(file).size(), 1024);
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".parcial")));

    const QString restored = folder + QStringLiteral("/restaurado.fdb");
    const ToolRun restore = Tool({QStringLiteral("restore"), file, testdb::Name(restored)});
    ASSERT_EQ(restore.code, 0) << restore.output.toStdString();

    const QMap<QString, QStringList> after = Contents(restored);
    EXPECT_EQ(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(Backup, RefusalsSayWhyAndLeaveTheDatabaseAsItWas)
{
    const QString folder = Folder(QStringLiteral("backup-refusals"));
    const QString target = testdb::NewDatabase(QStringLiteral("backup-target"));
    const QString file = folder + QStringLiteral("/copia.fbk");
    ASSERT_EQ(Tool({QStringLiteral("backup"), testdb::Name(target), file}).code, 0);
    Exec(target, QStringLiteral("INSERT INTO TIPOOPER (CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP) "
                                "VALUES ('89', 'Depois da cópia', 'S')"));
    const QMap<QString, QStringList> before = Contents(target);
    testdb::WriteFile(folder, QStringLiteral("lixo.fbk"), QByteArray(4096, 'x'));

    struct Case
    {
        const char *label;
        QStringList arguments;
        const char *says;
    };
    const QList<Case> cases{
        {"backup of a database that is not there",
         {QStringLiteral("backup"), testdb::Name(folder + QStringLiteral("/nada.fdb")), folder + QStringLiteral("/n.fbk")},
         "banco de dados não encontrado"},
        {"restore of a file that is not there",
         {QStringLiteral("restore"), folder + QStringLiteral("/nada.fbk"), testdb::Name(folder + QStringLiteral("/novo.fdb"))},
         "arquivo de cópia não encontrado"},
        {"restore of a file that is no backup",
         {QStringLiteral("restore"), folder + QStringLiteral("/lixo.fbk"), testdb::Name(folder + QStringLiteral("/novo.fdb"))},
         "não é uma cópia de segurança"},
        {"restore onto an existing database without --replace",
         {QStringLiteral("restore"), file, testdb::Name(target)},
         "já existe"},
        {"restore --replace of a file that is no backup",
         {QStringLiteral("restore"), QStringLiteral("--replace"), folder + QStringLiteral("/lixo.fbk"), testdb::Name(target)},
         "não é uma cópia de segurança"},
    };
    for (const Case &c : cases) {
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.code, 1) << c.label << ": " << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QString::fromUtf8(c.says))) << c.label << ": " << run.output.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/n.fbk")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/novo.fdb")));

    {
        // Someone still works on the database: the replace is refused.
        QSqlDatabase held = nfse::db::OpenDatabase(testdb::Settings(target), QStringLiteral("backup-held"));
        QSqlQuery q(held);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL")));
        const ToolRun run = Tool({QStringLiteral("restore"), QStringLiteral("--replace"), file, testdb::Name(target)});
        EXPECT_EQ(run.code, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("está em uso"))) << run.output.toStdString();
    }
    nfse::db::CloseDatabase(QStringLiteral("backup-held"));
    EXPECT_EQ(Contents(target), before);

    // Nobody connected: the replace brings back the backup's rows.
    const ToolRun replaced = Tool({QStringLiteral("restore"), QStringLiteral("--replace"), file, testdb::Name(target)});
    ASSERT_EQ(replaced.code, 0) << replaced.output.toStdString();
    EXPECT_FALSE(Contents(target).value(QStringLiteral("TIPOOPER")).join(u'\n').contains(QStringLiteral("Depois da cópia")));
}

TEST(Backup, TheServerLoginComesFromTheEnvironmentOrThePasswordFile)
{
    if (!nfse_test::OnFirebirdServer())
        GTEST_SKIP() << "the embedded engine asks for no password";
    const QString source = testdb::NewDatabase(QStringLiteral("backup-login"));
    const QString folder = Folder(QStringLiteral("backup-login"));
    const nfse::db::TDatabaseSettings login = testdb::Settings(source);

    QProcessEnvironment wrong = QProcessEnvironment::systemEnvironment();
    wrong.insert(QStringLiteral("NFSE_DB_PASSWORD"), QStringLiteral("senha-errada-de-teste"));
    const ToolRun refused = Tool({QStringLiteral("backup"), testdb::Name(source), folder + QStringLiteral("/a.fbk")}, wrong);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("usuário ou senha recusados"))) << refused.output.toStdString();
    EXPECT_FALSE(refused.output.contains(QStringLiteral("senha-errada-de-teste")));

    // The server's password file, as a scheduled backup gives it.
    testdb::WriteFile(folder, QStringLiteral("SYSDBA.password"), login.Password.toUtf8() + "\n");
    // gbak goes through a stand-in that notes its command line, which ps would show.
    testdb::WriteFile(folder, QStringLiteral("gbak.sh"),
                      QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/gbak-args'\nexec gbak \"$@\"\n").arg(folder).toUtf8());
    QFile::setPermissions(folder + QStringLiteral("/gbak.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment fromFile = QProcessEnvironment::systemEnvironment();
    fromFile.remove(QStringLiteral("NFSE_DB_PASSWORD"));
    fromFile.insert(QStringLiteral("NFSE_DB_PASSWORD_FILE"), folder + QStringLiteral("/SYSDBA.password"));
    fromFile.insert(QStringLiteral("NFSE_GBAK"), folder + QStringLiteral("/gbak.sh"));
    const ToolRun backup = Tool({QStringLiteral("backup"), testdb::Name(source), folder + QStringLiteral("/b.fbk")}, fromFile);
    EXPECT_EQ(backup.code, 0) << backup.output.toStdString();
    QFile arguments(folder + QStringLiteral("/gbak-args"));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    const QByteArray line = arguments.readAll();
    EXPECT_TRUE(line.startsWith("-b ")) << line.toStdString();
    EXPECT_FALSE(line.contains(login.Password.toUtf8()));
}
