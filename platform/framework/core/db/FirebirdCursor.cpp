// A read-only SELECT on the engine's object interface; see FirebirdCursor.h.
#include "platform/framework/core/db/FirebirdCursor.h"

#include <QDateTime>
#include <QFile>
#include <QTime>

#include <firebird/Interface.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace nfse::db {

namespace {

using namespace Firebird;

// Runs read-only queries on Firebird's object interface and hands out their rows column by column.
// ThreadAttachment keeps one attachment per database and login for each thread; a cursor on it
// starts its own transaction, prepares the text, sends the values and opens the result. Next()
// then fetches each row into one buffer, which the column getters read in place, so a row must be
// used before the next call. An engine error closes the cursor and marks the attachment unusable,
// and the next ThreadAttachment call replaces it.
IMaster *Master()
{
    static IMaster *const master = fb_get_master_interface();
    return master;
}

// The engine's text of a failure, one line.
QString StatusText(IStatus *status)
{
    char buffer[2048];
    // The returned length is capped to the buffer before it is used to read from it. Line breaks
    // then become "; ", so a two-line status reads as "a; b".
    const unsigned length = Master()->getUtilInterface()->formatStatus(buffer, sizeof buffer, status);
    QString text = QString::fromUtf8(buffer, int(qMin<unsigned>(length, sizeof buffer))).trimmed();
    text.replace(QLatin1Char('\n'), QStringLiteral("; "));
    return text.isEmpty() ? QStringLiteral("erro desconhecido do banco de dados") : text;
}

// The status of one call sequence, disposed at scope end.
struct Status {
    // Calls given this wrapper throw FbException on an engine error, which is why the code using
    // it tests no status after each call.
    ThrowStatusWrapper wrapper{Master()->getStatus()};
    ~Status() { wrapper.dispose(); }
};

// Frees a parameter block at scope end, also when an insert or the call that uses the block
// throws.
struct Builder {
    IXpbBuilder *xpb;
    ~Builder() { xpb->dispose(); }
};

constexpr unsigned CharSetUtf8 = 4;
// Day 0 of the engine's dates (17 November 1858) as a Julian day.
constexpr qint64 EngineEpochJulianDay = 2400001;

// How a parameter value is sent.
enum class Param { Null, Text, Timestamp, Date, Integer, Double, Boolean };

Param ParamOf(const QVariant &value)
{
    // Tested before the type, so an empty QVariant is sent as NULL. In Qt 6 a variant holding a
    // null QString is not null itself and goes as empty text.
    if (value.isNull())
        return Param::Null;
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return Param::Timestamp;
    case QMetaType::QDate:
        return Param::Date;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return Param::Integer;
    case QMetaType::Double:
        return Param::Double;
    case QMetaType::Bool:
        return Param::Boolean;
    default:
        // Types without a case are sent as their text, and the engine converts that to what the
        // parameter needs.
        return Param::Text;
    }
}

std::string Utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// ---- attachment -------------------------------------------------------------

struct FirebirdAttachment::Impl {
    IAttachment *attachment = nullptr;
};

FirebirdAttachment::FirebirdAttachment(const TDatabaseSettings &settings) : d(std::make_unique<Impl>())
{
    // Throws while no interface is held yet, so nothing has to be released.
    PrepareFirebirdAttach(settings);
    IProvider *provider = Master()->getDispatcher();
    try {
        Status holder;
        ThrowStatusWrapper *status = &holder.wrapper;
        Builder dpb{Master()->getUtilInterface()->getXpbBuilder(status, IXpbBuilder::DPB, nullptr, 0)};
        // Empty login values are left out of the block instead of being sent as empty strings.
        if (!settings.User.isEmpty())
            dpb.xpb->insertString(status, isc_dpb_user_name, Utf8(settings.User).c_str());
        if (!settings.Password.isEmpty())
            dpb.xpb->insertString(status, isc_dpb_password, Utf8(settings.Password).c_str());
        if (!settings.Role.isEmpty())
            dpb.xpb->insertString(status, isc_dpb_sql_role_name, Utf8(settings.Role).c_str());
        dpb.xpb->insertString(status, isc_dpb_lc_ctype, "UTF8");
        // The database name goes in the file system's encoding, unlike the login values, which go
        // as UTF-8.
        const QByteArray name = QFile::encodeName(settings.Database);
        d->attachment = provider->attachDatabase(status, name.constData(), dpb.xpb->getBufferLength(status),
                                                 dpb.xpb->getBuffer(status));
    } catch (const FbException &error) {
        // The exception owns a copy of the status, so its text can still be read although holder
        // has been disposed by now.
        provider->release();
        throw EDatabaseConnect(QStringLiteral("Não foi possível conectar ao banco de dados %1: %2")
                                   .arg(settings.DisplayName(), StatusText(error.getStatus()))
                                   .toStdString());
    }
    provider->release();
}

FirebirdAttachment::~FirebirdAttachment()
{
    if (!d->attachment)
        return;
    // A checking status, not a throwing one, because a destructor must not throw. The release
    // below is for a failed detach only; after a successful one it would release twice.
    CheckStatusWrapper status(Master()->getStatus());
    d->attachment->detach(&status); // releases the interface when it succeeds
    if (status.getState() & IStatus::STATE_ERRORS)
        d->attachment->release();
    status.dispose();
}

namespace {

struct AttachmentHolder {
    std::map<QString, std::unique_ptr<FirebirdAttachment>> attachments;
    ~AttachmentHolder() { attachments.clear(); }
};

// One map per thread, so lookups need no lock and a thread's attachments are detached when it
// ends.
thread_local AttachmentHolder t_attachments;

} // namespace

FirebirdAttachment &ThreadAttachment(const TDatabaseSettings &settings)
{
    // The line break keeps the parts apart: without it, database "ab" with user "c" and database
    // "a" with user "bc" would share a key. Another login gets its own attachment.
    const QString key = settings.Database + u'\n' + settings.User + u'\n' + settings.Role + u'\n'
                        + settings.Password;
    std::unique_ptr<FirebirdAttachment> &slot = t_attachments.attachments[key];
    // A cursor that met an engine error has marked this attachment; it is detached here and made
    // anew below.
    if (slot && !slot->Usable())
        slot.reset();
    if (!slot) {
        try {
            slot = std::make_unique<FirebirdAttachment>(settings);
        } catch (...) {
            // Removes the empty slot that operator[] made. The reference slot dangles from here
            // on, so only the rethrow may follow.
            t_attachments.attachments.erase(key);
            throw;
        }
    }
    return *slot;
}

void ReleaseThreadAttachments()
{
    // Detaches this thread's attachments only. Cursors hold a reference to theirs, so they must be
    // gone before this call.
    t_attachments.attachments.clear();
}

// ---- cursor -----------------------------------------------------------------

struct FirebirdCursor::Impl {
    struct Column {
        QByteArray name;
        unsigned type = 0;
        int scale = 0; // the engine's: negative for decimals
        // Both offsets count bytes from the start of row, as the engine laid out the message.
        unsigned offset = 0;
        unsigned nullOffset = 0;
        unsigned length = 0;
        Kind kind = Kind::Other;
        // Scale -2 gives 100, so a stored 12345 reads as 123.45; without decimals it stays 1.
        double divisor = 1; // 10^decimals
    };

    // One status for the cursor's life: a status made per row is an allocation from
    // the client library's shared pool, whose lock sixteen fetching threads queue on.
    ThrowStatusWrapper status{Master()->getStatus()};
    // Frees the status alone. The interfaces below are freed by Close(), which the cursor's
    // destructor and failure paths call first.
    ~Impl() { status.dispose(); }

    // A null pointer means not opened yet or already ended, which lets Close() run at any stage
    // and more than once.
    ITransaction *transaction = nullptr;
    IStatement *statement = nullptr;
    IResultSet *results = nullptr;
    IMessageMetadata *output = nullptr;
    std::vector<unsigned char> row;
    std::vector<Column> columns;

    const unsigned char *At(int column) const { return row.data() + columns[size_t(column)].offset; }

    // Everything still open, without a word on failure (read-only: nothing to keep).
    void Close() noexcept
    {
        // Hides the throwing member status on purpose: errors must be tested here, since nothing
        // may leave a noexcept function.
        CheckStatusWrapper status(Master()->getStatus());
        const auto failed = [&] {
            const bool errors = status.getState() & IStatus::STATE_ERRORS;
            // Resets the status so that one failed call is not counted against the next.
            status.init();
            return errors;
        };
        // Ends things in dependency order: result set, statement, transaction. Each closing call
        // releases its interface when it succeeds, so release() is called only after a failure.
        if (results) {
            results->close(&status);
            if (failed())
                results->release();
            results = nullptr;
        }
        if (statement) {
            statement->free(&status);
            if (failed())
                statement->release();
            statement = nullptr;
        }
        if (transaction) {
            transaction->rollback(&status);
            if (failed())
                transaction->release();
            transaction = nullptr;
        }
        if (output) {
            output->release();
            output = nullptr;
        }
        status.dispose();
    }

    // The input message of `values`, in the types the values have: the engine converts
    // each to what its parameter needs, as it does a literal.
    IMessageMetadata *InputMetadata(ThrowStatusWrapper *status, const QVariantList &values,
                                    std::vector<std::string> &texts)
    {
        // The engine's own description serves as the starting layout; Build then replaces the
        // type, scale and length of each parameter with those of the value sent.
        IMessageMetadata *described = statement->getInputMetadata(status);
        const unsigned count = described->getCount(status);
        // Checked before the values are indexed by parameter number, so a count that differs never
        // reaches Build.
        if (count != unsigned(values.size())) {
            described->release();
            throw EFirebirdQuery(QStringLiteral("A consulta espera %1 parâmetros e recebeu %2.")
                                     .arg(count)
                                     .arg(values.size())
                                     .toStdString());
        }
        IMetadataBuilder *builder = nullptr;
        try {
            builder = described->getBuilder(status);
        } catch (...) {
            described->release();
            throw;
        }
        described->release();
        try {
            // Build releases the builder itself on success and the catch does so when it throws,
            // so it is released once either way.
            return Build(status, builder, values, texts, count);
        } catch (...) {
            builder->release();
            throw;
        }
    }

    static IMessageMetadata *Build(ThrowStatusWrapper *status, IMetadataBuilder *builder, const QVariantList &values,
                                   std::vector<std::string> &texts, unsigned count)
    {
        // The UTF-8 bytes are kept for FillInput, so the length declared here and the bytes copied
        // there come from the same string.
        texts.assign(count, std::string());
        for (unsigned i = 0; i < count; ++i) {
            const QVariant &value = values[int(i)];
            const auto set = [&](unsigned type, unsigned length) {
                builder->setType(status, i, type);
                // Overrides the scale of the described parameter. With a NUMERIC(10,2) target's
                // scale of -2 left in place, an integer 5 would be read as 0.05.
                builder->setScale(status, i, 0);
                builder->setLength(status, i, length);
            };
            switch (ParamOf(value)) {
            case Param::Timestamp:
                set(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
                break;
            case Param::Date:
                set(SQL_TYPE_DATE, sizeof(ISC_DATE));
                break;
            case Param::Integer:
                set(SQL_INT64, sizeof(ISC_INT64));
                break;
            case Param::Double:
                set(SQL_DOUBLE, sizeof(double));
                break;
            case Param::Boolean:
                set(SQL_BOOLEAN, 1);
                break;
            case Param::Null:
                set(SQL_VARYING, 1); // only the null flag is read
                builder->setCharSet(status, i, CharSetUtf8);
                break;
            case Param::Text:
                // The declared length counts bytes, not characters: "ação" needs 6. An empty
                // string is declared with length 1 and sent with a stored length of 0.
                texts[i] = Utf8(value.toString());
                set(SQL_VARYING, unsigned(qMax<size_t>(1, texts[i].size())));
                builder->setCharSet(status, i, CharSetUtf8);
                break;
            }
        }
        IMessageMetadata *input = builder->getMetadata(status);
        builder->release();
        return input;
    }

    static void FillInput(ThrowStatusWrapper *status, IMessageMetadata *input, const QVariantList &values,
                          const std::vector<std::string> &texts, std::vector<unsigned char> &buffer)
    {
        // Offsets are asked from the finished metadata, because the types set in Build decide the
        // layout.
        buffer.assign(input->getMessageLength(status), 0);
        for (unsigned i = 0; i < unsigned(values.size()); ++i) {
            const QVariant &value = values[int(i)];
            unsigned char *data = buffer.data() + input->getOffset(status, i);
            ISC_SHORT *null = reinterpret_cast<ISC_SHORT *>(buffer.data() + input->getNullOffset(status, i));
            const Param kind = ParamOf(value);
            *null = kind == Param::Null ? -1 : 0;
            switch (kind) {
            case Param::Null:
                break;
            case Param::Timestamp: {
                const QDateTime moment = value.toDateTime();
                // Day and time are taken as the value shows them, without a time zone conversion.
                // The engine counts time in ten-thousandths of a second: noon is 43,200,000 ms and
                // is sent as 432,000,000.
                const ISC_TIMESTAMP stamp{ISC_DATE(moment.date().toJulianDay() - EngineEpochJulianDay),
                                          ISC_TIME(moment.time().msecsSinceStartOfDay() * 10)};
                // Values are copied bytewise, here and in the getters, so the buffer needs no
                // particular alignment.
                std::memcpy(data, &stamp, sizeof stamp);
                break;
            }
            case Param::Date: {
                // 1 January 1970 is Julian day 2440588, less 2400001 gives the engine's day 40587.
                const ISC_DATE day = ISC_DATE(value.toDate().toJulianDay() - EngineEpochJulianDay);
                std::memcpy(data, &day, sizeof day);
                break;
            }
            case Param::Integer: {
                const ISC_INT64 number = value.toLongLong();
                std::memcpy(data, &number, sizeof number);
                break;
            }
            case Param::Double: {
                const double number = value.toDouble();
                std::memcpy(data, &number, sizeof number);
                break;
            }
            case Param::Boolean:
                *data = value.toBool() ? 1 : 0;
                break;
            case Param::Text: {
                const std::string &text = texts[i];
                // A varying value is a two-byte length followed by its bytes, with no terminator.
                const ISC_USHORT length = ISC_USHORT(text.size());
                std::memcpy(data, &length, sizeof length);
                std::memcpy(data + sizeof length, text.data(), text.size());
                break;
            }
            }
        }
    }

    void DescribeOutput(ThrowStatusWrapper *status)
    {
        const unsigned count = output->getCount(status);
        columns.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            Column &c = columns[i];
            // The alias is what the query calls the column, so "A AS B" is found as B.
            c.name = QByteArray(output->getAlias(status, i));
            // The lowest bit only says that the column may be null. Cleared, a nullable 449
            // matches SQL_VARYING, 448; nulls are read from the flag in the row.
            c.type = output->getType(status, i) & ~1u;
            c.scale = output->getScale(status, i);
            c.offset = output->getOffset(status, i);
            c.nullOffset = output->getNullOffset(status, i);
            c.length = output->getLength(status, i);
            switch (c.type) {
            case SQL_TEXT:
            case SQL_VARYING:
                c.kind = Kind::Text;
                break;
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64:
                c.kind = Kind::Integer;
                break;
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                c.kind = Kind::Double;
                break;
            case SQL_TYPE_DATE:
                c.kind = Kind::Date;
                break;
            case SQL_TYPE_TIME:
                c.kind = Kind::Time;
                break;
            case SQL_TIMESTAMP:
                c.kind = Kind::Timestamp;
                break;
            case SQL_BOOLEAN:
                c.kind = Kind::Boolean;
                break;
            default:
                // Types without a case, BLOB among them, can be selected, but Value() gives an
                // empty QVariant for them.
                c.kind = Kind::Other;
                break;
            }
            if (c.kind == Kind::Integer && c.scale < 0)
                for (int k = 0; k < -c.scale; ++k)
                    c.divisor *= 10; // exact up to 10^22
        }
        // Sized once for a whole row; each fetch overwrites it, so fetching allocates nothing
        // here.
        row.assign(output->getMessageLength(status), 0);
    }
};

FirebirdCursor::FirebirdCursor(FirebirdAttachment &attachment, const QString &sql, const QVariantList &values)
    : d(std::make_unique<Impl>()), m_attachment(attachment)
{
    IAttachment *att = attachment.d->attachment;
    // Names the stage in the error text: "Erro ao preparar a consulta" until the cursor is about
    // to open, "Erro ao executar a consulta" after.
    const char *step = "preparar";
    try {
        Status holder;
        ThrowStatusWrapper *status = &holder.wrapper;
        {
            Builder tpb{Master()->getUtilInterface()->getXpbBuilder(status, IXpbBuilder::TPB, nullptr, 0)};
            // Read-only and read committed with record versions: a row under change by another
            // transaction is read in its last committed version instead of being waited for.
            tpb.xpb->insertTag(status, isc_tpb_read);
            tpb.xpb->insertTag(status, isc_tpb_read_committed);
            tpb.xpb->insertTag(status, isc_tpb_rec_version);
            tpb.xpb->insertTag(status, isc_tpb_wait);
            d->transaction =
                att->startTransaction(status, tpb.xpb->getBufferLength(status), tpb.xpb->getBuffer(status));
        }
        // The length passed to prepare counts UTF-8 bytes, so it is taken from the converted text
        // and not from sql.
        const std::string text = Utf8(sql);
        d->statement = att->prepare(status, d->transaction, unsigned(text.size()), text.c_str(), SQL_DIALECT_V6,
                                    IStatement::PREPARE_PREFETCH_METADATA);
        std::vector<std::string> texts;
        IMessageMetadata *input = d->InputMetadata(status, values, texts);
        std::vector<unsigned char> inBuffer;
        try {
            Impl::FillInput(status, input, values, texts, inBuffer);
            // Taken before the cursor opens, because openCursor needs the format in which rows are
            // to be delivered; DescribeOutput sizes the row buffer from the same metadata.
            d->output = d->statement->getOutputMetadata(status);
            d->DescribeOutput(status);
            step = "executar";
            d->results = d->statement->openCursor(status, d->transaction, input, inBuffer.data(), d->output, 0);
        } catch (...) {
            // input belongs to this block alone and is unknown to Close(), so it is released here
            // and again on the normal path below.
            input->release();
            throw;
        }
        input->release();
    } catch (const FbException &error) {
        const QString reason = StatusText(error.getStatus());
        d->Close();
        // Any engine error counts, a syntax error in the query included: the next ThreadAttachment
        // call for this login attaches anew.
        m_attachment.m_usable = false;
        throw EFirebirdQuery(QStringLiteral("Erro ao %1 a consulta: %2").arg(QLatin1String(step), reason).toStdString());
    } catch (...) {
        // A wrong number of values ends here. The engine reported no error, so the attachment
        // stays usable.
        d->Close();
        throw;
    }
}

// A cursor dropped before its last row rolls its transaction back here; one read to the end has
// already committed in Next().
FirebirdCursor::~FirebirdCursor() { d->Close(); }

bool FirebirdCursor::Next()
{
    // After the last row or a failure the result set is gone, so further calls keep returning
    // false.
    if (!d->results)
        return false;
    try {
        ThrowStatusWrapper *status = &d->status;
        if (d->results->fetchNext(status, d->row.data()) == IStatus::RESULT_OK)
            return true;
        // At the end of the rows everything is ended at once instead of when the cursor is
        // destroyed, so its transaction does not stay open. Each pointer is cleared only after its
        // call succeeded; if one throws, Close() still finds what is left. Column names and kinds
        // stay readable.
        d->results->close(status);
        d->results = nullptr;
        d->statement->free(status);
        d->statement = nullptr;
        d->transaction->commit(status);
        d->transaction = nullptr;
        return false;
    } catch (const FbException &error) {
        const QString reason = StatusText(error.getStatus());
        d->Close();
        m_attachment.m_usable = false;
        throw EFirebirdQuery(QStringLiteral("Erro ao ler as linhas da consulta: %1").arg(reason).toStdString());
    }
}

int FirebirdCursor::ColumnCount() const { return int(d->columns.size()); }
// Columns count from 0 and the index is not checked; it must be below ColumnCount().
QByteArray FirebirdCursor::ColumnName(int column) const { return d->columns[size_t(column)].name; }
FirebirdCursor::Kind FirebirdCursor::KindOf(int column) const { return d->columns[size_t(column)].kind; }

int FirebirdCursor::Decimals(int column) const
{
    const Impl::Column &c = d->columns[size_t(column)];
    // Scale -2 gives 2. Kinds other than Integer give 0.
    return c.kind == Kind::Integer && c.scale < 0 ? -c.scale : 0;
}

bool FirebirdCursor::IsNull(int column) const
{
    ISC_SHORT null;
    std::memcpy(&null, d->row.data() + d->columns[size_t(column)].nullOffset, sizeof null);
    // The flag is a two-byte number beside the value: 0 for a value, -1 for NULL.
    return null != 0;
}

QByteArrayView FirebirdCursor::Text(int column) const
{
    const Impl::Column &c = d->columns[size_t(column)];
    const unsigned char *at = d->At(column);
    if (c.type == SQL_VARYING) {
        ISC_USHORT length;
        std::memcpy(&length, at, sizeof length);
        // The view points into the row buffer: it is valid until the next Next() or the cursor's
        // end and has no terminator.
        return QByteArrayView(reinterpret_cast<const char *>(at + sizeof length), qMin<unsigned>(length, c.length));
    }
    // A fixed-length column has no stored length, so the blanks that pad it are part of the
    // result.
    return QByteArrayView(reinterpret_cast<const char *>(at), c.length);
}

qint64 FirebirdCursor::Integer(int column) const
{
    // Returns the stored number without its scale: 123.45 in a column with two decimals gives
    // 12345. Meant for Kind::Integer, since the default case reads eight bytes.
    const Impl::Column &c = d->columns[size_t(column)];
    const unsigned char *at = d->At(column);
    switch (c.type) {
    case SQL_SHORT: {
        ISC_SHORT v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case SQL_LONG: {
        ISC_LONG v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    default: {
        ISC_INT64 v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    }
}

double FirebirdCursor::Number(int column) const
{
    const Impl::Column &c = d->columns[size_t(column)];
    const unsigned char *at = d->At(column);
    // Dividing 12345 by 100 rounds once; multiplying by 0.01, which a double cannot hold exactly,
    // would add a second error. With scale 0 the factor is 1.
    if (c.kind == Kind::Integer)
        return c.scale < 0 ? double(Integer(column)) / c.divisor
                           : double(Integer(column)) * std::pow(10.0, c.scale);
    if (c.type == SQL_FLOAT) {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

QDate FirebirdCursor::Day(int column) const
{
    ISC_DATE day; // first member of a timestamp too
    std::memcpy(&day, d->At(column), sizeof day);
    // The reverse of FillInput: day 40587 becomes Julian day 2440588, 1 January 1970.
    return QDate::fromJulianDay(qint64(day) + EngineEpochJulianDay);
}

int FirebirdCursor::MsecsOfDay(int column) const
{
    const Impl::Column &c = d->columns[size_t(column)];
    const unsigned char *at = d->At(column);
    ISC_TIME time = 0;
    // In a timestamp the time follows the day; a time column starts with it. Other types keep the
    // 0 set above.
    if (c.type == SQL_TIMESTAMP)
        std::memcpy(&time, at + sizeof(ISC_DATE), sizeof time);
    else if (c.type == SQL_TYPE_TIME)
        std::memcpy(&time, at, sizeof time);
    // Drops the digit below a millisecond: 432,001,239 gives 43,200,123 ms, that is 12:00:00.123.
    return int(time / 10);
}

bool FirebirdCursor::Boolean(int column) const { return *d->At(column) != 0; }

QVariant FirebirdCursor::Value(int column) const
{
    // Tested first because the bytes of a null column carry no value.
    if (IsNull(column))
        return QVariant();
    const Impl::Column &c = d->columns[size_t(column)];
    switch (c.kind) {
    case Kind::Text: {
        const QByteArrayView bytes = Text(column);
        return QString::fromUtf8(bytes.data(), bytes.size());
    }
    case Kind::Integer:
        // A scaled number is returned as a double. Unscaled ones keep their width: 64-bit columns
        // give qint64, smaller ones int.
        if (c.scale != 0)
            return Number(column);
        return c.type == SQL_INT64 ? QVariant(Integer(column)) : QVariant(int(Integer(column)));
    case Kind::Double:
        return Number(column);
    case Kind::Date:
        return Day(column);
    case Kind::Time:
        return QTime::fromMSecsSinceStartOfDay(MsecsOfDay(column));
    case Kind::Timestamp:
        // Built without a time zone, so Qt takes the stored day and time as local time.
        return QDateTime(Day(column), QTime::fromMSecsSinceStartOfDay(MsecsOfDay(column)));
    case Kind::Boolean:
        return Boolean(column);
    case Kind::Other:
        break;
    }
    return QVariant();
}

} // namespace nfse::db
