// Prepared statements and retrying transactions for the server's own tables.
#include "platform/appserver/common/SqlUtil.h"

#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlField>
#include <QThread>

#include <cmath>

#include <ibase.h>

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

namespace {

// Qt's Firebird driver lets go of a transaction whose commit failed, while the engine
// keeps it active with the rows it locked; a plain detach is refused then ("open
// transactions"). Aborting the attachment makes the engine roll that transaction
// back, and the connection is opened anew for the next call.
void EndForgottenTransaction(QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QIBASE"))
        return;
    const QVariant handle = db.driver()->handle();
    // The driver hands its attachment over as the client library's handle type.
    if (handle.metaType() == QMetaType::fromType<isc_db_handle>()) {
        isc_db_handle attachment = *static_cast<const isc_db_handle *>(handle.constData());
        ISC_STATUS_ARRAY status;
        fb_cancel_operation(status, &attachment, fb_cancel_abort);
    }
    db.close();
    db.open();
}

} // namespace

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
    return Run(text, values);
}

QSqlQuery &StatementCache::Exec(const QString &text, const QVariantList &values) { return Run(text, values); }

template <typename Values>
QSqlQuery &StatementCache::Run(const QString &text, const Values &values)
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

QDateTime DatabaseNow(const QSqlDatabase &db)
{
    QSqlQuery now = Exec(db, QStringLiteral("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE"));
    if (!Next(now))
        throw ESqlFailure(now.lastError());
    return now.value(0).toDateTime();
}

bool Next(QSqlQuery &query)
{
    if (query.next())
        return true;
    if (query.lastError().isValid())
        throw ESqlFailure(query.lastError());
    return false;
}

QList<int> DecimalScales(const QSqlRecord &record)
{
    QList<int> scales;
    scales.reserve(record.count());
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        // The driver reports a scaled number as a double with its decimals as the
        // field's precision; a floating-point column has none.
        const bool scaled = field.metaType().id() == QMetaType::Double && field.precision() > 0;
        scales.append(scaled ? field.precision() : 0);
    }
    return scales;
}

QVariant ExactDecimal(const QVariant &value, int scale)
{
    constexpr int MaxScale = 18;
    if (scale <= 0 || scale > MaxScale || value.isNull())
        return value;
    bool ok = false;
    const double read = value.toDouble(&ok);
    if (!ok || !std::isfinite(read))
        return value;
    double factor = 1;
    for (int i = 0; i < scale; ++i)
        factor *= 10; // exact up to 10^22
    // The read value is within a unit in the last place of the decimal one, so the
    // scaled integer comes back whole; it and the power of ten are exact doubles, and
    // one division rounds to the nearest.
    const double units = std::round(read * factor);
    if (std::fabs(units) >= 9007199254740992.0) // 2^53: no longer exact
        return value;
    return QVariant(units / factor);
}

QVariant Value(const QSqlQuery &query, int column)
{
    return ExactDecimal(query.value(column), DecimalScales(query.record()).value(column));
}

void Begin(QSqlDatabase &db)
{
    if (!db.transaction())
        throw ESqlFailure(db.lastError());
}

void Commit(QSqlDatabase &db)
{
    if (db.commit())
        return;
    const QSqlError error = db.lastError();
    EndForgottenTransaction(db);
    throw ESqlFailure(error);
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
