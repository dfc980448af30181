// Schema upgrades by numbered migrations; see Upgrade.h.
#include "platform/database/Upgrade.h"

#include "platform/database/Schema.h"
#include "platform/database/SchemaVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>

namespace nfse::dbtools {

namespace {

const QString kConnection = QStringLiteral("nfse-db-upgrade");

[[noreturn]] void Fail(const QString &text)
{
    throw ESchemaError(text.toStdString());
}

struct TState
{
    int Version = 0;
    bool HasVersionTable = false;
    int OtherAttachments = 0;
};

TState ReadState(const nfse::db::TDatabaseSettings &settings)
{
    TState state;
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, kConnection);
        try {
            state.Version = ReadSchemaVersion(db);
        } catch (const ESchemaVersion &e) {
            nfse::db::CloseDatabase(kConnection);
            throw ESchemaError(e.what());
        }
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral(
                "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'VERSAOESQUEMA'")))
            state.HasVersionTable = query.next();
        // Altering tables under a running server or client fails on objects in use at
        // best; the engine lists every attachment to a login that may see them.
        if (query.exec(QStringLiteral(
                "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                "AND MON$SYSTEM_FLAG = 0"))
            && query.next())
            state.OtherAttachments = query.value(0).toInt();
    }
    nfse::db::CloseDatabase(kConnection);
    return state;
}

// A migration must not end its transaction: its version row would then be recorded
// apart from its statements, or not at all.
void RequireNoTransactionControl(const TMigration &migration)
{
    QFile file(migration.Path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Não foi possível ler a migração %1.").arg(migration.Path));
    static const QRegularExpression control(
        QStringLiteral("^\\s*(COMMIT|ROLLBACK|SET\\s+AUTODDL)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    if (control.match(QString::fromUtf8(file.readAll())).hasMatch())
        Fail(QStringLiteral("A migração %1 controla a transação (COMMIT, ROLLBACK ou SET AUTODDL): "
                            "cada migração roda inteira numa transação só.")
                 .arg(migration.Name()));
}

void RecordVersionTable(const nfse::db::TDatabaseSettings &settings, const QString &ddlDir)
{
    const QString file = QDir(ddlDir).absoluteFilePath(QLatin1String(kVersionTableFile));
    if (!QFileInfo(file).isFile())
        Fail(QStringLiteral("Arquivo %1 não encontrado.").arg(file));
    // The table is committed before its first row: Firebird does not write into a
    // table in the transaction that makes it. Empty, it still reads as version 1.
    bool ok = false;
    const QString output = RunIsql(
        settings,
        QStringLiteral("SET NAMES UTF8;\nCONNECT %1;\nINPUT %2;\nCOMMIT;\n"
                       "INSERT INTO VERSAOESQUEMA (NRVERSAO, DSVERSAO, DTAPLICACAO) "
                       "VALUES (1, 'esquema inicial', CURRENT_TIMESTAMP);\nCOMMIT;\n")
            .arg(IsqlQuoted(settings.Database), IsqlQuoted(file)),
        &ok);
    if (!ok)
        Fail(QStringLiteral("Falha ao criar a tabela de versões em %1:\n%2")
                 .arg(settings.DisplayName(), output));
}

void Apply(const nfse::db::TDatabaseSettings &settings, const TMigration &migration, int from)
{
    RequireNoTransactionControl(migration);
    bool ok = false;
    const QString output = RunIsql(
        settings,
        QStringLiteral("SET NAMES UTF8;\nCONNECT %1;\nSET AUTODDL OFF;\nINPUT %2;\n"
                       "INSERT INTO VERSAOESQUEMA (NRVERSAO, DSVERSAO, DTAPLICACAO) "
                       "VALUES (%3, %4, CURRENT_TIMESTAMP);\nCOMMIT;\n")
            .arg(IsqlQuoted(settings.Database), IsqlQuoted(migration.Path))
            .arg(migration.Number)
            .arg(IsqlQuoted(migration.Name())),
        &ok);
    if (!ok)
        Fail(QStringLiteral("Falha na migração %1; o banco de dados %2 continua na versão %3:\n%4")
                 .arg(migration.Name(), settings.DisplayName())
                 .arg(from)
                 .arg(output));
}

} // namespace

QString TMigration::Name() const
{
    return QFileInfo(Path).fileName();
}

QList<TMigration> Migrations(const QString &ddlDir)
{
    const QDir dir(QDir(ddlDir).absoluteFilePath(QStringLiteral("migrations")));
    static const QRegularExpression name(QStringLiteral("^(\\d{3})-[A-Za-z0-9_.-]+\\.sql$"));
    QList<TMigration> migrations;
    for (const QString &file : dir.entryList({QStringLiteral("*")}, QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = name.match(file);
        if (!match.hasMatch())
            Fail(QStringLiteral("Arquivo %1 na pasta de migrações %2: o nome deve ser NNN-nome.sql.")
                     .arg(file, dir.path()));
        const int number = match.captured(1).toInt();
        const int expected = migrations.isEmpty() ? 2 : migrations.last().Number + 1;
        if (number != expected)
            Fail(QStringLiteral("Migração %1 fora da sequência em %2: esperava a %3.")
                     .arg(file, dir.path())
                     .arg(expected, 3, 10, QLatin1Char('0')));
        migrations.append({number, dir.absoluteFilePath(file)});
    }
    const int last = migrations.isEmpty() ? 1 : migrations.last().Number;
    if (last != kSchemaVersion)
        Fail(QStringLiteral("A pasta de migrações %1 chega à versão %2, e este nfse-db é da versão %3 "
                            "do esquema.")
                 .arg(dir.path())
                 .arg(last)
                 .arg(kSchemaVersion));
    return migrations;
}

int DatabaseSchemaVersion(const nfse::db::TDatabaseSettings &settings)
{
    return ReadState(settings).Version;
}

int UpgradeDatabase(const nfse::db::TDatabaseSettings &settings, const QString &ddlDir,
                    const std::function<void(const QString &)> &report)
{
    if (settings.Driver != QLatin1String("QIBASE"))
        Fail(QStringLiteral("O esquema só pode ser atualizado em Firebird (driver QIBASE)."));
    const QList<TMigration> migrations = Migrations(ddlDir);
    const TState state = ReadState(settings);
    const QString name = settings.DisplayName();
    if (state.Version == 0)
        Fail(QStringLiteral("O banco de dados %1 não tem o esquema da NFS-e: crie-o com \"nfse-db create %1\".")
                 .arg(name));
    if (state.Version > kSchemaVersion)
        Fail(QStringLiteral("O banco de dados %1 está na versão %2 do esquema, mais nova que a versão %3 "
                            "deste nfse-db: use o nfse-db da versão do sistema que o atualizou.")
                 .arg(name)
                 .arg(state.Version)
                 .arg(kSchemaVersion));
    if (state.Version == kSchemaVersion) {
        report(QStringLiteral("O banco de dados %1 já está na versão %2 do esquema.").arg(name).arg(kSchemaVersion));
        return state.Version;
    }
    if (state.OtherAttachments > 0)
        Fail(QStringLiteral("O banco de dados %1 tem %2 outra(s) conexão(ões) abertas: pare o nfse-appserver "
                            "e feche os clientes antes de atualizar o esquema.")
                 .arg(name)
                 .arg(state.OtherAttachments));

    report(QStringLiteral("O banco de dados %1 está na versão %2 do esquema; atualizando para a versão %3.")
               .arg(name)
               .arg(state.Version)
               .arg(kSchemaVersion));
    if (!state.HasVersionTable)
        RecordVersionTable(settings, ddlDir);
    int version = state.Version;
    for (const TMigration &migration : migrations) {
        if (migration.Number <= version)
            continue;
        Apply(settings, migration, version);
        version = migration.Number;
        report(QStringLiteral("Migração %1 aplicada: versão %2.").arg(migration.Name()).arg(version));
    }
    return state.Version;
}

} // namespace nfse::dbtools
