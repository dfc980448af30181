// Creating a database from the DDL files through isql; see Schema.h.
#include "platform/database/Schema.h"

#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace nfse::dbtools {

namespace {

QString IsqlProgram()
{
    const QString fromEnv = qEnvironmentVariable("NFSE_ISQL");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (found.isEmpty())
        throw ESchemaError("Programa isql-fb não encontrado (pacote firebird3.0-utils).");
    return found;
}

} // namespace

// A quoted path cannot end the literal.
QString IsqlQuoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("''"))
           + QLatin1Char('\'');
}

// The login travels in the child's environment, never on its command line, where other
// users could read it.
QString RunIsql(const nfse::db::TDatabaseSettings &settings, const QString &script, bool *ok)
{
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"),
               settings.User.isEmpty() ? QStringLiteral("SYSDBA") : settings.User);
    if (!settings.Password.isEmpty())
        env.insert(QStringLiteral("ISC_PASSWORD"), settings.Password);
    else
        env.remove(QStringLiteral("ISC_PASSWORD"));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(IsqlProgram(), {QStringLiteral("-q"), QStringLiteral("-bail"),
                               QStringLiteral("-noautocommit")});
    if (!isql.waitForStarted(15000))
        throw ESchemaError("Não foi possível executar o isql-fb.");
    isql.write(script.toUtf8());
    isql.closeWriteChannel();
    // A server that does not answer is bounded by the client's connection timeout.
    if (!isql.waitForFinished(600000)) {
        isql.kill();
        isql.waitForFinished(5000);
        throw ESchemaError("O isql-fb não terminou em 10 minutos.");
    }
    *ok = isql.exitStatus() == QProcess::NormalExit && isql.exitCode() == 0;
    return QString::fromUtf8(isql.readAll()).trimmed();
}

QString DefaultDdlDir()
{
    const QString fromEnv = qEnvironmentVariable("NFSE_DDL_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // An installed nfse-db: the DDL of its own installation, wherever the prefix is.
    if (QCoreApplication::instance()) {
        const QString installed = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                                                      .absoluteFilePath(QStringLiteral(NFSE_DDL_FROM_PROGRAM)));
        if (QFileInfo(installed + QLatin1Char('/') + QLatin1String(kVersionTableFile)).isFile())
            return installed;
    }
    const QString run = nfse::db::RunDir();
    const QString fromRoot = QFileInfo(run).absolutePath() + QStringLiteral("/platform/database/ddl");
    if (QFileInfo(fromRoot).isDir())
        return fromRoot;
    return QStringLiteral(NFSE_DDL_SOURCE_DIR);
}

QStringList DdlFiles(const QString &folder)
{
    QDir dir(folder);
    QStringList files;
    for (const QString &name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        files << dir.absoluteFilePath(name);
    if (files.isEmpty())
        throw ESchemaError(
            QStringLiteral("Nenhum arquivo .sql em %1.").arg(folder).toStdString());
    return files;
}

void CreateDatabase(const nfse::db::TDatabaseSettings &settings, const QString &ddlDir,
                    bool replace)
{
    if (settings.Driver != QLatin1String("QIBASE"))
        throw ESchemaError("O esquema só pode ser criado em Firebird (driver QIBASE).");
    const QStringList files = DdlFiles(ddlDir);
    try {
        // isql inherits FIREBIRD: the same shared-mode folder as this process.
        if (nfse::db::PreparedFirebirdFolder().isEmpty())
            nfse::db::PrepareFirebirdEnvironment();
    } catch (const std::runtime_error &e) {
        throw ESchemaError(e.what());
    }
    if (settings.IsEmbedded()) {
        const QFileInfo file(settings.Database);
        if (file.exists()) {
            if (!replace)
                throw ESchemaError(QStringLiteral("O banco de dados %1 já existe.")
                                       .arg(settings.Database)
                                       .toStdString());
            if (!QFile::remove(settings.Database))
                throw ESchemaError(QStringLiteral("Não foi possível apagar %1.")
                                       .arg(settings.Database)
                                       .toStdString());
        }
        if (!QDir().mkpath(file.absolutePath()))
            throw ESchemaError(QStringLiteral("Não foi possível criar a pasta %1.")
                                   .arg(file.absolutePath())
                                   .toStdString());
    }

    // Creation first, alone: when it fails nothing of ours exists, and nothing that
    // existed before (a server's database of that name) may be dropped.
    bool ok = false;
    QString output = RunIsql(settings,
                             QStringLiteral("SET NAMES UTF8;\nCREATE DATABASE %1 PAGE_SIZE 16384 "
                                            "DEFAULT CHARACTER SET UTF8;\nCOMMIT;\n")
                                 .arg(IsqlQuoted(settings.Database)),
                             &ok);
    if (!ok)
        throw ESchemaError(QStringLiteral("Falha ao criar o banco de dados %1:\n%2")
                               .arg(settings.DisplayName(), output)
                               .toStdString());

    QString script = QStringLiteral("SET NAMES UTF8;\nCONNECT %1;\n").arg(IsqlQuoted(settings.Database));
    for (const QString &file : files)
        script += QStringLiteral("INPUT %1;\nCOMMIT;\n").arg(IsqlQuoted(file));
    output = RunIsql(settings, script, &ok);
    if (!ok) {
        // Half a schema is no database: the next attempt starts clean.
        DropDatabase(settings);
        throw ESchemaError(QStringLiteral("Falha ao aplicar o esquema em %1:\n%2")
                               .arg(settings.DisplayName(), output)
                               .toStdString());
    }
}

void DropDatabase(const nfse::db::TDatabaseSettings &settings)
{
    if (settings.IsEmbedded()) {
        QFile::remove(settings.Database);
        return;
    }
    bool ok = false;
    RunIsql(settings,
            QStringLiteral("CONNECT %1;\nDROP DATABASE;\n").arg(IsqlQuoted(settings.Database)), &ok);
}

} // namespace nfse::dbtools
