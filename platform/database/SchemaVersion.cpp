// Reading and checking the schema version; see SchemaVersion.h.
#include "platform/database/SchemaVersion.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace nfse::dbtools {

namespace {

bool TableExists(QSqlDatabase &db, const QString &table)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"))
        || (query.addBindValue(table), !query.exec()))
        throw ESchemaVersion(QStringLiteral("Não foi possível ler a versão do esquema: %1")
                                 .arg(query.lastError().text())
                                 .toStdString());
    return query.next();
}

} // namespace

int ReadSchemaVersion(QSqlDatabase &db)
{
    if (TableExists(db, QStringLiteral("VERSAOESQUEMA"))) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT MAX(NRVERSAO) FROM VERSAOESQUEMA")) || !query.next())
            throw ESchemaVersion(QStringLiteral("Não foi possível ler a versão do esquema: %1")
                                     .arg(query.lastError().text())
                                     .toStdString());
        if (!query.value(0).isNull())
            return query.value(0).toInt();
    }
    // The first schema had no version table; an upgrade cut short after making the
    // table and before its first row leaves it empty.
    return TableExists(db, QStringLiteral("NOTAFISCAL")) ? 1 : 0;
}

void RequireSchemaVersion(QSqlDatabase &db, const QString &displayName)
{
    const int version = ReadSchemaVersion(db);
    if (version == kSchemaVersion)
        return;
    QString text;
    if (version == 0)
        text = QStringLiteral("O banco de dados %1 não tem o esquema da NFS-e: crie-o com "
                              "\"nfse-db create %1\".")
                   .arg(displayName);
    else if (version < kSchemaVersion)
        text = QStringLiteral("O banco de dados %1 está na versão %2 do esquema e este servidor usa a "
                              "versão %3: rode \"nfse-db upgrade %1\".")
                   .arg(displayName)
                   .arg(version)
                   .arg(kSchemaVersion);
    else
        text = QStringLiteral("O banco de dados %1 está na versão %2 do esquema, mais nova que a versão "
                              "%3 deste servidor: atualize o servidor.")
                   .arg(displayName)
                   .arg(version)
                   .arg(kSchemaVersion);
    throw ESchemaVersion(text.toStdString());
}

} // namespace nfse::dbtools
