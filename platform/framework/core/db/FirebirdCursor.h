// One read-only SELECT run on the Firebird engine's object interface, beside Qt's
// QIBASE connection. The legacy call layer that QIBASE fetches through takes a lock of
// the client library at every row, so threads of one process listing at once queue on
// it; the object interface fetches each row into one buffer of the statement without
// that lock. Used where a thread reads many rows; everything else stays on QSqlQuery.
//
// A FirebirdAttachment belongs to the thread that opened it. ThreadAttachment() gives
// the calling thread its own, opened on first use; ReleaseThreadAttachments() closes
// them, and must run before ShutdownFirebird() (as ReleaseThreadConnections does for
// the Qt connections).
#pragma once

#include "platform/framework/core/db/Database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QVariant>

#include <memory>
#include <stdexcept>

namespace nfse::db {

// A statement that could not be prepared, run or fetched; what() is Portuguese and
// carries the engine's own text.
class EFirebirdQuery : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class FirebirdAttachment
{
public:
    // Attaches as OpenDatabase does (the same database string, user, password, role,
    // UTF8). Throws EDatabaseConnect with the same texts.
    explicit FirebirdAttachment(const TDatabaseSettings &settings);
    ~FirebirdAttachment();
    FirebirdAttachment(const FirebirdAttachment &) = delete;
    FirebirdAttachment &operator=(const FirebirdAttachment &) = delete;

    // False once a statement failed on it: the attachment may be lost, and the next
    // ThreadAttachment() opens a new one instead.
    bool Usable() const { return m_usable; }

private:
    friend class FirebirdCursor;
    struct Impl;
    std::unique_ptr<Impl> d;
    bool m_usable = true;
};

// The calling thread's attachment for these settings (database, user and role),
// opened on first use or again after a failure. Throws EDatabaseConnect.
FirebirdAttachment &ThreadAttachment(const TDatabaseSettings &settings);
// Closes the calling thread's attachments.
void ReleaseThreadAttachments();

class FirebirdCursor
{
public:
    // How a column's value reads.
    enum class Kind { Text, Integer, Double, Date, Time, Timestamp, Boolean, Other };

    // Prepares `sql` (positional ? parameters), binds `values` in order and opens the
    // cursor in a read-only read-committed transaction of its own. A value is text
    // (QString, sent as UTF-8), a date-time or date, an integer, a double, a boolean, or
    // null (an invalid or null QVariant). Throws EFirebirdQuery.
    FirebirdCursor(FirebirdAttachment &attachment, const QString &sql, const QVariantList &values);
    ~FirebirdCursor();
    FirebirdCursor(const FirebirdCursor &) = delete;
    FirebirdCursor &operator=(const FirebirdCursor &) = delete;

    // The next row into the buffer: false at the end (the transaction is then
    // committed). Throws EFirebirdQuery.
    bool Next();

    int ColumnCount() const;
    QByteArray ColumnName(int column) const; // the alias, as the engine gives it
    Kind KindOf(int column) const;
    // Decimals of a scaled SMALLINT/INTEGER/BIGINT (NUMERIC, DECIMAL); 0 otherwise.
    int Decimals(int column) const;

    // The current row's values. Only IsNull and the accessor of the column's kind
    // may be called; none of them allocates.
    bool IsNull(int column) const;
    // CHAR (padded with blanks, as stored) or VARCHAR: its UTF-8 bytes.
    QByteArrayView Text(int column) const;
    // SMALLINT, INTEGER or BIGINT as stored, scale not applied.
    qint64 Integer(int column) const;
    // Any number as the nearest double to its decimal value: a scaled integer divided
    // by its power of ten (exact decimals for NUMERIC), DOUBLE and FLOAT as they are.
    double Number(int column) const;
    // The day of a DATE or TIMESTAMP.
    QDate Day(int column) const;
    // Milliseconds since midnight of a TIME or TIMESTAMP (tenths of a millisecond
    // dropped); 0 for a DATE.
    int MsecsOfDay(int column) const;
    bool Boolean(int column) const;

    // The value as QIBASE would hand it over (texts not trimmed, scaled numbers
    // exact): for the rare column a caller has no typed route for.
    QVariant Value(int column) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    FirebirdAttachment &m_attachment;
};

} // namespace nfse::db
