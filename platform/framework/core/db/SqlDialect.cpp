// Dialect of a connection and the choice of a query's text; see SqlDialect.h.
#include "platform/framework/core/db/SqlDialect.h"

#include <QFile>

#include <stdexcept>

namespace nfse::db {

TSqlDialect DialectOf(QSqlDriver::DbmsType type)
{
    switch (type) {
    case QSqlDriver::Interbase: return TSqlDialect::InterBase;
    case QSqlDriver::MSSqlServer: return TSqlDialect::MSSqlServer;
    case QSqlDriver::Oracle: return TSqlDialect::Oracle;
    default: return TSqlDialect::Other;
    }
}

TSqlDialect DialectOf(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    return driver ? DialectOf(driver->dbmsType()) : TSqlDialect::Other;
}

QString DialectName(TSqlDialect dialect)
{
    switch (dialect) {
    case TSqlDialect::InterBase: return QStringLiteral("InterBase");
    case TSqlDialect::MSSqlServer: return QStringLiteral("SQL Server");
    case TSqlDialect::Oracle: return QStringLiteral("Oracle");
    case TSqlDialect::Other: break;
    }
    return QStringLiteral("outro");
}

QString ChooseSqlText(const TSqlTexts &texts, TSqlDialect dialect)
{
    const QString *own = nullptr;
    switch (dialect) {
    case TSqlDialect::InterBase: own = &texts.SQL_IB; break;
    case TSqlDialect::MSSqlServer: own = &texts.SQL_MSSQL; break;
    case TSqlDialect::Oracle: own = &texts.SQL_ORACLE; break;
    case TSqlDialect::Other: break;
    }
    if (own && !own->trimmed().isEmpty())
        return *own;
    return texts.SQL;
}

QStringList ParameterNames(const QString &sql)
{
    QStringList names;
    const qsizetype n = sql.size();
    auto identChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            const QChar quote = c;
            for (++i; i < n && sql[i] != quote; ++i) {
            }
            continue;
        }
        if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n')
                ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (c == u':' && i + 1 < n && identChar(sql[i + 1]) && (i == 0 || sql[i - 1] != u':')) {
            qsizetype j = i + 1;
            while (j < n && identChar(sql[j]))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1);
            if (!names.contains(name, Qt::CaseInsensitive))
                names << name;
            i = j - 1;
        }
    }
    return names;
}

QString ReadSqlFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Texto SQL não encontrado: %1.").arg(path).toStdString());
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QLatin1Char('\r'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace nfse::db
