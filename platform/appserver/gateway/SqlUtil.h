#pragma once
// Small helpers over QSqlQuery for the gateway, operations and e-mail: prepared
// statements with positional values always bound, never spliced into the text, and a
// failure that carries Qt's error so callers can tell a collision of concurrent
// transactions (retry) from anything else.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <initializer_list>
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

// Runs `work` inside a transaction of `db`, committing at the end; rolls back and
// runs it again (up to `attempts` times, with a short growing pause) when a
// collision with a concurrent transaction happens; any other failure rolls back and
// propagates.
template <typename Work>
auto InTransaction(QSqlDatabase &db, int attempts, Work &&work) -> decltype(work());

// Moves to the next row: false at the end; throws ESqlFailure when fetching fails
// (Firebird reports a lock conflict of SELECT ... WITH LOCK only when the row is
// fetched).
bool Next(QSqlQuery &query);

void Begin(QSqlDatabase &db);
void Commit(QSqlDatabase &db);
void Rollback(QSqlDatabase &db) noexcept;
void PauseBeforeRetry(int attempt);

} // namespace Sql

template <typename Work>
auto Sql::InTransaction(QSqlDatabase &db, int attempts, Work &&work) -> decltype(work())
{
    for (int attempt = 1;; ++attempt) {
        Begin(db);
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                Commit(db);
                return;
            } else {
                auto result = work();
                Commit(db);
                return result;
            }
        } catch (const ESqlFailure &failure) {
            Rollback(db);
            if (!failure.IsCollision() || attempt >= attempts)
                throw;
        } catch (...) {
            Rollback(db);
            throw;
        }
        PauseBeforeRetry(attempt);
    }
}
