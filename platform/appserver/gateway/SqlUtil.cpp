// Prepared statements and retrying transactions for the server's own tables.
#include "SqlUtil.h"

#include <QRandomGenerator>
#include <QThread>

ESqlFailure::ESqlFailure(const QSqlError &error)
    : std::runtime_error(error.text().toStdString()), m_error(error)
{
}

bool ESqlFailure::IsCollision() const
{
    const QString text = m_error.databaseText().toLower() + u' ' + m_error.driverText().toLower();
    return text.contains(u"deadlock") || text.contains(u"update conflict")
           || text.contains(u"lock conflict") || text.contains(u"concurrent")
           || text.contains(u"violation of primary or unique key");
}

namespace Sql {

QSqlQuery Exec(const QSqlDatabase &db, const QString &text, const QVariantList &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(text))
        throw ESqlFailure(query.lastError());
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        throw ESqlFailure(query.lastError());
    return query;
}

QSqlQuery Exec(const QSqlDatabase &db, const QString &text, std::initializer_list<QVariant> values)
{
    return Exec(db, text, QVariantList(values));
}

QSqlQuery &StatementCache::Exec(const QString &text, std::initializer_list<QVariant> values)
{
    auto it = m_queries.find(text);
    if (it == m_queries.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(text))
            throw ESqlFailure(query->lastError());
        it = m_queries.emplace(text, std::move(query)).first;
    }
    QSqlQuery &query = *it->second;
    query.finish();
    int i = 0;
    for (const QVariant &value : values)
        query.bindValue(i++, value);
    if (!query.exec())
        throw ESqlFailure(query.lastError());
    return query;
}

bool Next(QSqlQuery &query)
{
    if (query.next())
        return true;
    if (query.lastError().isValid())
        throw ESqlFailure(query.lastError());
    return false;
}

void Begin(QSqlDatabase &db)
{
    if (!db.transaction())
        throw ESqlFailure(db.lastError());
}

void Commit(QSqlDatabase &db)
{
    if (!db.commit())
        throw ESqlFailure(db.lastError());
}

void Rollback(QSqlDatabase &db) noexcept
{
    db.rollback();
}

void PauseBeforeRetry(int attempt)
{
    // Spread the retries of colliding workers so they do not meet again at once.
    const int ceiling = qMin(2 * attempt, 20);
    QThread::msleep(1 + QRandomGenerator::global()->bounded(ceiling));
}

} // namespace Sql
