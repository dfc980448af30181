#pragma once
// Small helpers over QSqlQuery for the gateway, operations and e-mail: prepared
// statements with positional values always bound, never spliced into the text, and a
// failure that carries Qt's error so callers can tell a collision of concurrent
// transactions (retry) from anything else.
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class ESqlFailure : public std::runtime_error {
public:
    explicit ESqlFailure(const QSqlError &error);
    const QSqlError &error() const { return m_error; }
    // Deadlock, update conflict or lock conflict between concurrent transactions,
    // or a unique key that a concurrent transaction took first: worth a retry.
    bool IsCollision() const;

private:
    QSqlError m_error;
};

namespace Sql {

// Prepares `text`, binds `values` in order and executes; throws ESqlFailure.
QSqlQuery Exec(const QSqlDatabase &db, const QString &text,
               std::initializer_list<QVariant> values = {});
QSqlQuery Exec(const QSqlDatabase &db, const QString &text, const QVariantList &values);

// Statements prepared once and run many times inside one transaction (Firebird's
// prepare costs about as much as a small statement's run). Keep a cache no longer
// than the transaction it was made in: Qt's Firebird driver binds a prepared
// statement to the transaction of its first run, and runs it there ever after. The query returned by Exec is valid until the
// next Exec of the same text.
class StatementCache {
public:
    explicit StatementCache(const QSqlDatabase &db) : m_db(db) {}
    QSqlQuery &Exec(const QString &text, std::initializer_list<QVariant> values = {});
    QSqlQuery &Exec(const QString &text, const QVariantList &values);

private:
    template <typename Values>
    QSqlQuery &Run(const QString &text, const Values &values);

    QSqlDatabase m_db;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_queries;
};

// Runs `work` inside a transaction of `db`, committing at the end; rolls back and
// runs it again (up to `attempts` times, with a short growing pause) when a
// collision with a concurrent transaction happens; any other failure rolls back and
// propagates.
template <typename Work>
auto InTransaction(QSqlDatabase &db, int attempts, Work &&work) -> decltype(work());

// InTransaction with `before()` run ahead of each attempt, before its transaction
// begins; what it returns lives until that attempt's transaction ended and is passed
// to `work` (a lock that must be held around the whole transaction).
template <typename Before, typename Work>
void InTransactionAfter(QSqlDatabase &db, int attempts, Before &&before, Work &&work);

// Moves to the next row: false at the end; throws ESqlFailure when fetching fails
// (Firebird reports a lock conflict of SELECT ... WITH LOCK only when the row is
// fetched).
bool Next(QSqlQuery &query);

// The database server's clock (CURRENT_TIMESTAMP). Leases that one app server writes
// and another reads are counted by it: the one clock every server of an installation
// shares, whatever their own clocks say. Throws ESqlFailure.
QDateTime DatabaseNow(const QSqlDatabase &db);

// NUMERIC and DECIMAL columns read as the nearest double to their decimal value.
// The Firebird driver turns the stored scaled integer into a double by multiplying
// it with a power of ten below one (in every precision policy, the text one
// included), which lands one unit in the last place off for many values
// (8767.800000000001 for 8767.80): exact comparisons and the values sent back would
// be wrong. Writes need nothing: a bound double is rounded to the column's scale.
//
// The decimals of each column of a query's record (0 for a column that holds no
// scaled number); read once per query, after it ran.
QList<int> DecimalScales(const QSqlRecord &record);
// A column value with `scale` decimals, as the nearest double to its decimal value
// (the scaled integer divided by the power of ten); any other value as it is.
QVariant ExactDecimal(const QVariant &value, int scale);
// Column `column` of the query's current row, scaled numbers read exactly. Looks the
// record up at each call: for a loop over many rows take DecimalScales once.
QVariant Value(const QSqlQuery &query, int column);

void Begin(QSqlDatabase &db);
void Commit(QSqlDatabase &db);
void Rollback(QSqlDatabase &db) noexcept;
void PauseBeforeRetry(int attempt);

} // namespace Sql

template <typename Work>
auto Sql::InTransaction(QSqlDatabase &db, int attempts, Work &&work) -> decltype(work())
{
    const auto nothing = [] { return 0; };
    if constexpr (std::is_void_v<decltype(work())>) {
        InTransactionAfter(db, attempts, nothing, [&](int &) { work(); });
    } else {
        std::optional<decltype(work())> result;
        InTransactionAfter(db, attempts, nothing, [&](int &) { result.emplace(work()); });
        return std::move(*result);
    }
}

template <typename Before, typename Work>
void Sql::InTransactionAfter(QSqlDatabase &db, int attempts, Before &&before, Work &&work)
{
    for (int attempt = 1;; ++attempt) {
        {
            auto held = before();
            Begin(db);
            try {
                work(held);
                Commit(db);
                return;
            } catch (const ESqlFailure &failure) {
                Rollback(db);
                if (!failure.IsCollision() || attempt >= attempts)
                    throw;
            } catch (...) {
                Rollback(db);
                throw;
            }
        }
        PauseBeforeRetry(attempt);
    }
}
