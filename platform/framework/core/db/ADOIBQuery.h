// The host's read-only query: a data set filled from a SQL result. It holds a common
// text (SQL) and one per dialect (SQL_ORACLE, SQL_MSSQL, SQL_IB) and runs the text of
// the dialect of its connection, else SQL. Parameters :P_X are always bound, never
// written into the text; a name that stands twice takes one value; an unassigned or
// null value binds NULL. After Open it behaves as any data set (grids, lookups, Locate)
// but its values cannot be changed.
#pragma once

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/core/data/Field.h"
#include "platform/framework/core/db/SqlDialect.h"
#include "platform/framework/core/variant/Variant.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

// One parameter of a query, by name.
class TParam
{
public:
    explicit TParam(const QString &name) : m_name(name) {}
    const QString &Name() const { return m_name; }
    const Variant &Value() const { return m_value; }
    void SetValue(const Variant &value) { m_value = value; }
    void SetAsString(const QString &text) { m_value = Variant(text); }
    void SetAsInteger(qint64 value) { m_value = Variant(value); }
    void SetAsFloat(double value) { m_value = Variant(value); }
    void SetAsDateTime(const QDateTime &value) { m_value = Variant(value); }
    // Binds NULL.
    void Clear() { m_value = Variant::null(); }
    bool IsNull() const { return m_value.isUnassigned(); }
    QString AsString() const { return m_value.isUnassigned() ? QString() : m_value.toString(); }

private:
    QString m_name;
    Variant m_value; // Empty until assigned: binds NULL
};

// The lines of one SQL text, as the host's string lists hold them.
class TSqlText
{
public:
    QString Text() const { return m_lines.join(QLatin1Char('\n')); }
    void SetText(const QString &text);
    const QStringList &Lines() const { return m_lines; }
    void Add(const QString &line);
    void Clear();
    int Count() const { return int(m_lines.size()); }
    QString operator[](int index) const { return m_lines.value(index); }
    bool IsBlank() const { return Text().trimmed().isEmpty(); }

private:
    QStringList m_lines;
};

class TADOIBStringField : public TStringField
{
public:
    TADOIBStringField(TDataSet *dataSet, const QString &fieldName, int size)
        : TStringField(dataSet, fieldName, size) {}
};

class TADOIBDateTimeField : public TDateTimeField
{
public:
    TADOIBDateTimeField(TDataSet *dataSet, const QString &fieldName)
        : TDateTimeField(dataSet, fieldName) {}
};

class TADOIBQuery : public TDataSet
{
    Q_OBJECT
public:
    explicit TADOIBQuery(QObject *parent = nullptr);
    ~TADOIBQuery() override;

    TSqlText SQL, SQL_ORACLE, SQL_MSSQL, SQL_IB;

    // Loads the texts of a resource or file stem: stem.sql into SQL and, where they
    // exist, stem.SQL_ORACLE.sql, stem.SQL_MSSQL.sql, stem.SQL_IB.sql. A missing
    // stem.sql raises EDatabaseError.
    void LoadSQL(const QString &stem);

    // The parameter of that name (ignoring case) of any of the four texts; raises
    // EDatabaseError "Parâmetro 'X' não encontrado." for a name no text holds.
    TParam &ParamByName(const QString &name);
    // Names of the parameters of the four texts, in upper case.
    QStringList ParamNames() const;

    // The connection to read from: by default the host's (dtmDBGeral); the application
    // server gives each worker's own connection by name.
    void SetConnectionName(const QString &connectionName) { m_connectionName = connectionName; }
    QString ConnectionName() const { return m_connectionName; }

    // The dialect and the text that Open runs (or ran) on the connection.
    nfse::db::TSqlDialect Dialect() const;
    QString ActiveSQL() const;

    // Adds persistent fields, the usual way for the screens.
    TADOIBStringField *AddIBStringField(const QString &name, int size, const QString &label = {},
                                        bool visible = true, bool required = false);
    TADOIBDateTimeField *AddIBDateTimeField(const QString &name, const QString &label = {},
                                            bool visible = true);

protected:
    // Runs the chosen text with the parameters bound and loads its rows. With no
    // persistent fields the fields are made from the result's columns; otherwise each
    // field takes the column of its name (EDatabaseError when the result lacks one).
    // On any failure the data set stays closed and EDatabaseError carries the reason.
    void OpenData() override;

private:
    QSqlDatabase connection() const;
    std::map<QString, TParam> m_params; // by upper-case name
    QString m_connectionName;
    bool m_defaultFields = false; // fields made from the last result, remade at each Open
};
