// Reading a schema and a database's contents for comparison; see SchemaSnapshot.h.
#include "tests/database/SchemaSnapshot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <stdexcept>

namespace testdb {

namespace {

QSqlQuery Run(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw std::runtime_error((query.lastError().text() + QStringLiteral(" in ") + sql).toStdString());
    return query;
}

QString Text(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("<null>");
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray()).trimmed();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODateWithMs);
    return value.toString().trimmed();
}

// A value as stored, for the checksums of the contents.
QString Exact(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toHex());
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODateWithMs);
    return value.toString();
}

// Engine-made names stand for nothing a DDL text says.
QString Named(const QString &name)
{
    return name.startsWith(QLatin1String("INTEG_")) || name.startsWith(QLatin1String("RDB$")) ? QString() : name;
}

// Index name -> its columns in order.
QMap<QString, QString> IndexSegments(QSqlDatabase &db)
{
    QMap<QString, QStringList> columns;
    QSqlQuery q = Run(db, QStringLiteral("SELECT TRIM(RDB$INDEX_NAME), TRIM(RDB$FIELD_NAME) FROM RDB$INDEX_SEGMENTS "
                                         "ORDER BY RDB$INDEX_NAME, RDB$FIELD_POSITION"));
    while (q.next())
        columns[q.value(0).toString()] << q.value(1).toString();
    QMap<QString, QString> joined;
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        joined.insert(it.key(), it.value().join(QLatin1Char(',')));
    return joined;
}

void AddRows(QSqlDatabase &db, const QString &kind, const QString &sql, QStringList &lines)
{
    QSqlQuery q = Run(db, sql);
    while (q.next()) {
        QStringList values{kind};
        for (int i = 0; i < q.record().count(); ++i)
            values << Text(q.value(i));
        lines << values.join(QLatin1Char('|'));
    }
}

QString Quoted(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace

QMap<QString, QStringList> TableColumns(QSqlDatabase &db)
{
    QMap<QString, QStringList> tables;
    QSqlQuery q = Run(db, QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
        "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$VIEW_BLR IS NULL "
        "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION"));
    while (q.next())
        tables[q.value(0).toString()] << q.value(1).toString();
    return tables;
}

QStringList SchemaSnapshot(QSqlDatabase &db)
{
    QStringList lines;
    const QMap<QString, QString> segments = IndexSegments(db);

    AddRows(db, QStringLiteral("relation"), QStringLiteral(
        "SELECT TRIM(RDB$RELATION_NAME), RDB$RELATION_TYPE, RDB$VIEW_SOURCE FROM RDB$RELATIONS "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"), lines);
    const QMap<QString, QStringList> tables = TableColumns(db);
    for (auto it = tables.cbegin(); it != tables.cend(); ++it)
        lines << QStringLiteral("column order|%1|%2").arg(it.key(), it.value().join(QLatin1Char(',')));
    AddRows(db, QStringLiteral("column"), QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, "
        "F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE, "
        "F.RDB$CHARACTER_SET_ID, COALESCE(RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID), "
        "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0), COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE), "
        "F.RDB$COMPUTED_SOURCE, CASE WHEN RF.RDB$GENERATOR_NAME IS NULL THEN 0 ELSE 1 END, "
        "CASE WHEN RF.RDB$FIELD_SOURCE STARTING WITH 'RDB$' THEN '' ELSE TRIM(RF.RDB$FIELD_SOURCE) END "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
        "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0"), lines);

    {
        QSqlQuery q = Run(db, QStringLiteral(
            "SELECT TRIM(RC.RDB$RELATION_NAME), TRIM(RC.RDB$CONSTRAINT_TYPE), TRIM(RC.RDB$CONSTRAINT_NAME), "
            "TRIM(RC.RDB$INDEX_NAME), TRIM(UQ.RDB$RELATION_NAME), TRIM(UQ.RDB$INDEX_NAME), "
            "TRIM(REF.RDB$UPDATE_RULE), TRIM(REF.RDB$DELETE_RULE), "
            "(SELECT FIRST 1 T.RDB$TRIGGER_SOURCE FROM RDB$CHECK_CONSTRAINTS CC "
            " JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = CC.RDB$TRIGGER_NAME "
            " WHERE CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME AND RC.RDB$CONSTRAINT_TYPE = 'CHECK') "
            "FROM RDB$RELATION_CONSTRAINTS RC "
            "LEFT JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
            "LEFT JOIN RDB$RELATION_CONSTRAINTS UQ ON UQ.RDB$CONSTRAINT_NAME = REF.RDB$CONST_NAME_UQ "
            "WHERE RC.RDB$CONSTRAINT_TYPE <> 'NOT NULL'"));
        while (q.next())
            lines << QStringList{QStringLiteral("constraint"), q.value(0).toString(), q.value(1).toString(),
                                 Named(q.value(2).toString()), segments.value(q.value(3).toString()),
                                 Text(q.value(4)), segments.value(q.value(5).toString()), Text(q.value(6)),
                                 Text(q.value(7)), Text(q.value(8))}
                         .join(QLatin1Char('|'));
    }
    {
        QSqlQuery q = Run(db, QStringLiteral(
            "SELECT TRIM(RDB$RELATION_NAME), TRIM(RDB$INDEX_NAME), COALESCE(RDB$UNIQUE_FLAG, 0), "
            "COALESCE(RDB$INDEX_TYPE, 0), COALESCE(RDB$INDEX_INACTIVE, 0), RDB$EXPRESSION_SOURCE "
            "FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
        while (q.next())
            lines << QStringList{QStringLiteral("index"), q.value(0).toString(), Named(q.value(1).toString()),
                                 segments.value(q.value(1).toString()), Text(q.value(2)), Text(q.value(3)),
                                 Text(q.value(4)), Text(q.value(5))}
                         .join(QLatin1Char('|'));
    }
    AddRows(db, QStringLiteral("sequence"), QStringLiteral(
        "SELECT TRIM(RDB$GENERATOR_NAME), RDB$INITIAL_VALUE, RDB$GENERATOR_INCREMENT FROM RDB$GENERATORS "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$GENERATOR_NAME NOT STARTING WITH 'RDB$'"), lines);
    AddRows(db, QStringLiteral("procedure"), QStringLiteral(
        "SELECT TRIM(RDB$PROCEDURE_NAME), RDB$PROCEDURE_TYPE, RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"), lines);
    AddRows(db, QStringLiteral("procedure parameter"), QStringLiteral(
        "SELECT TRIM(P.RDB$PROCEDURE_NAME), TRIM(P.RDB$PARAMETER_NAME), P.RDB$PARAMETER_TYPE, "
        "P.RDB$PARAMETER_NUMBER, F.RDB$FIELD_TYPE, F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_LENGTH, "
        "F.RDB$FIELD_SCALE, COALESCE(P.RDB$NULL_FLAG, 0) FROM RDB$PROCEDURE_PARAMETERS P "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE WHERE COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0"),
        lines);
    AddRows(db, QStringLiteral("function"), QStringLiteral(
        "SELECT TRIM(RDB$FUNCTION_NAME), RDB$FUNCTION_SOURCE, RDB$RETURN_ARGUMENT FROM RDB$FUNCTIONS "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"), lines);
    AddRows(db, QStringLiteral("function argument"), QStringLiteral(
        "SELECT TRIM(A.RDB$FUNCTION_NAME), TRIM(A.RDB$ARGUMENT_NAME), A.RDB$ARGUMENT_POSITION, "
        "F.RDB$FIELD_TYPE, F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_SCALE "
        "FROM RDB$FUNCTION_ARGUMENTS A JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = A.RDB$FIELD_SOURCE "
        "WHERE COALESCE(A.RDB$SYSTEM_FLAG, 0) = 0"), lines);
    AddRows(db, QStringLiteral("trigger"), QStringLiteral(
        "SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
        "COALESCE(RDB$TRIGGER_INACTIVE, 0), RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS T "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS "
        "(SELECT 1 FROM RDB$CHECK_CONSTRAINTS C WHERE C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME)"), lines);
    AddRows(db, QStringLiteral("exception"), QStringLiteral(
        "SELECT TRIM(RDB$EXCEPTION_NAME), RDB$MESSAGE FROM RDB$EXCEPTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"),
        lines);
    // What the application server's login may do: a table a migration adds without its
    // grant would leave the server refused on an upgraded database only.
    AddRows(db, QStringLiteral("privilege"), QStringLiteral(
        "SELECT TRIM(RDB$USER), TRIM(RDB$RELATION_NAME), TRIM(RDB$FIELD_NAME), TRIM(RDB$PRIVILEGE), "
        "COALESCE(RDB$GRANT_OPTION, 0), RDB$OBJECT_TYPE FROM RDB$USER_PRIVILEGES "
        "WHERE RDB$USER IN ('RL_NFSE_SERVIDOR', 'NFSE_SERVIDOR')"), lines);
    lines.sort();
    return lines;
}

QMap<QString, QString> TableContents(QSqlDatabase &db, const QMap<QString, QStringList> &columns)
{
    QMap<QString, QString> contents;
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        QStringList select;
        for (const QString &column : it.value())
            select << Quoted(column);
        QSqlQuery q = Run(db, QStringLiteral("SELECT %1 FROM %2").arg(select.join(QLatin1Char(',')), Quoted(it.key())));
        QStringList rows;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < select.size(); ++i)
                values << (q.value(i).isNull() ? QStringLiteral("\x1e") : Exact(q.value(i)));
            rows << values.join(QChar(0x1f));
        }
        rows.sort();
        contents.insert(it.key(), QStringLiteral("%1 linhas, %2")
                                      .arg(rows.size())
                                      .arg(QString::fromLatin1(QCryptographicHash::hash(rows.join(QChar(0x1d)).toUtf8(),
                                                                                        QCryptographicHash::Sha256)
                                                                   .toHex())));
    }
    return contents;
}

} // namespace testdb
