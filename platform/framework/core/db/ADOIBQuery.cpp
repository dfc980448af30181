// The host's read-only query; see ADOIBQuery.h.
#include "platform/framework/core/db/ADOIBQuery.h"

#include "platform/framework/core/db/DBGeral.h"

#include <QFileInfo>
#include <QMetaType>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

void TSqlText::SetText(const QString &text)
{
    m_lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TSqlText::Add(const QString &line)
{
    m_lines << line;
}

void TSqlText::Clear()
{
    m_lines.clear();
}

namespace {

QVariant ToBind(const Variant &value)
{
    switch (value.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
        return QVariant(QMetaType::fromType<QString>());
    case Variant::Kind::String: return value.toString();
    case Variant::Kind::Int: return value.toInt();
    case Variant::Kind::Double: return value.toDouble();
    case Variant::Kind::Bool: return value.toBool();
    case Variant::Kind::DateTime: return value.toDateTime();
    case Variant::Kind::Array:
    case Variant::Kind::Packet: break;
    }
    throw EDatabaseError(QStringLiteral("Tipo de valor não aceito como parâmetro: %1.")
                             .arg(value.kindName()));
}

Variant FromColumn(const QVariant &v)
{
    if (v.isNull())
        return Variant::null();
    switch (v.metaType().id()) {
    case QMetaType::QString: return Variant(v.toString());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Variant(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Variant(v.toDouble());
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::QDateTime: return Variant(v.toDateTime());
    case QMetaType::QDate: return Variant(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime: return Variant(QDateTime(QDate(1899, 12, 30), v.toTime()));
    case QMetaType::QByteArray: return Variant(QString::fromUtf8(v.toByteArray()));
    default: return Variant(v.toString());
    }
}

} // namespace

TADOIBQuery::TADOIBQuery(QObject *parent) : TDataSet(parent) {}

TADOIBQuery::~TADOIBQuery() = default;

void TADOIBQuery::LoadSQL(const QString &stem)
{
    const std::pair<TSqlText *, const char *> texts[] = {{&SQL, ".sql"},
                                                         {&SQL_ORACLE, ".SQL_ORACLE.sql"},
                                                         {&SQL_MSSQL, ".SQL_MSSQL.sql"},
                                                         {&SQL_IB, ".SQL_IB.sql"}};
    for (const auto &[text, suffix] : texts) {
        const QString path = stem + QLatin1String(suffix);
        try {
            // Only the common text must exist; a dialect without its own runs it.
            text->SetText(text == &SQL || QFileInfo::exists(path) ? nfse::db::ReadSqlFile(path)
                                                                  : QString());
        } catch (const std::runtime_error &e) {
            throw EDatabaseError(QString::fromUtf8(e.what()));
        }
    }
}

QStringList TADOIBQuery::ParamNames() const
{
    QStringList names;
    for (const TSqlText *text : {&SQL, &SQL_ORACLE, &SQL_MSSQL, &SQL_IB})
        for (const QString &n : nfse::db::ParameterNames(text->Text()))
            if (!names.contains(n.toUpper()))
                names << n.toUpper();
    return names;
}

TParam &TADOIBQuery::ParamByName(const QString &name)
{
    const QString key = name.toUpper();
    auto it = m_params.find(key);
    if (it != m_params.end())
        return it->second;
    if (!ParamNames().contains(key))
        throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado.").arg(name));
    return m_params.emplace(key, TParam(key)).first->second;
}

QSqlDatabase TADOIBQuery::connection() const
{
    if (!m_connectionName.isEmpty()) {
        if (!QSqlDatabase::contains(m_connectionName))
            throw EDatabaseError(QStringLiteral("Conexão '%1' não encontrada.").arg(m_connectionName));
        return QSqlDatabase::database(m_connectionName, false);
    }
    return dtmDBGeral()->Database();
}

nfse::db::TSqlDialect TADOIBQuery::Dialect() const
{
    return nfse::db::DialectOf(connection());
}

QString TADOIBQuery::ActiveSQL() const
{
    return nfse::db::ChooseSqlText({SQL.Text(), SQL_ORACLE.Text(), SQL_MSSQL.Text(), SQL_IB.Text()},
                                   Dialect());
}

TADOIBStringField *TADOIBQuery::AddIBStringField(const QString &name, int size,
                                                  const QString &label, bool visible, bool required)
{
    auto *field = new TADOIBStringField(this, name, size);
    field->SetDisplayLabel(label);
    field->SetVisible(visible);
    field->SetRequired(required);
    return field;
}

TADOIBDateTimeField *TADOIBQuery::AddIBDateTimeField(const QString &name, const QString &label,
                                                      bool visible)
{
    auto *field = new TADOIBDateTimeField(this, name);
    field->SetDisplayLabel(label);
    field->SetVisible(visible);
    return field;
}

void TADOIBQuery::OpenData()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        throw EDatabaseError(QStringLiteral("Banco de dados não conectado (consulta %1).").arg(objectName()));
    const nfse::db::TSqlDialect dialect = nfse::db::DialectOf(db);
    const QString text = nfse::db::ChooseSqlText(
        {SQL.Text(), SQL_ORACLE.Text(), SQL_MSSQL.Text(), SQL_IB.Text()}, dialect);
    if (text.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("A consulta %1 não tem texto SQL para o banco %2.")
                                 .arg(objectName(), nfse::db::DialectName(dialect)));

    auto fail = [this](const QSqlError &error) {
        QString reason = error.databaseText().trimmed();
        if (reason.isEmpty())
            reason = error.text().trimmed();
        reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (reason.contains(QLatin1String("string right truncation")))
            reason = QStringLiteral("valor de parâmetro maior que o campo com que é comparado (%1)")
                         .arg(reason);
        return EDatabaseError(QStringLiteral("Erro ao abrir a consulta %1: %2").arg(objectName(), reason));
    };

    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(text))
        throw fail(query.lastError());
    // Each distinct spelling once: the driver gives a name that stands twice one value.
    for (const QString &name : nfse::db::ParameterNames(text)) {
        const auto it = m_params.find(name.toUpper());
        query.bindValue(QLatin1Char(':') + name,
                        ToBind(it == m_params.end() ? Variant() : it->second.Value()));
    }
    if (!query.exec())
        throw fail(query.lastError());

    const QSqlRecord record = query.record();
    // Fields made from an earlier result follow the text that runs now.
    if (m_defaultFields) {
        ClearFields();
        m_defaultFields = false;
    }
    if (FieldCount() == 0) {
        m_defaultFields = true;
        for (int i = 0; i < record.count(); ++i) {
            const QSqlField f = record.field(i);
            switch (f.metaType().id()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Short:
                AddIntegerField(f.name());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                AddFloatField(f.name());
                break;
            case QMetaType::QDateTime:
            case QMetaType::QDate:
            case QMetaType::QTime:
                new TADOIBDateTimeField(this, f.name());
                break;
            case QMetaType::Bool:
                AddBooleanField(f.name());
                break;
            default: {
                // Firebird describes text in bytes; its connections here speak UTF-8,
                // four bytes a character at most.
                int size = int(f.length());
                if (dialect == nfse::db::TSqlDialect::InterBase && size >= 4)
                    size /= 4;
                new TADOIBStringField(this, f.name(), size > 0 ? size : 255);
                break;
            }
            }
        }
    }
    QList<int> columns;
    for (TField *field : Fields()) {
        const int index = record.indexOf(field->FieldName());
        if (index < 0)
            throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado no resultado da consulta %2.")
                                     .arg(field->FieldName(), objectName()));
        columns << index;
        field->SetReadOnly(true);
    }

    BeginLoad();
    try {
        QList<Variant> values;
        values.reserve(columns.size());
        while (query.next()) {
            values.clear();
            for (int index : columns)
                values << FromColumn(query.value(index));
            AppendRow(values);
        }
        if (query.lastError().isValid())
            throw fail(query.lastError());
    } catch (...) {
        AbortLoad();
        throw;
    }
    EndLoad();
}
