// Field definitions of the list packets and their filling from query rows.
#include "platform/appserver/rdm4113700/ListPacket.h"

#include "platform/appserver/rdm4113700/ListCriteria.h"
#include "contracts/InvoiceList.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/db/FirebirdCursor.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

using T = ListField::Type;

ListField Text(const char *name, int size) { return {QString::fromLatin1(name), T::Text, size}; }
ListField Date(const char *name) { return {QString::fromLatin1(name), T::DateTime, 0}; }
ListField Float(const char *name) { return {QString::fromLatin1(name), T::Float, 0}; }

// A column value as the field's kind: text right-trimmed (a CHAR column pads with
// blanks, and the codes are compared exactly), a date as a date-time, NULL as Null.
Variant ValueOf(const QVariant &value, const ListField &field)
{
    if (value.isNull())
        return Variant::null();
    switch (field.type) {
    case T::Text: {
        QString text = value.toString();
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
            --end;
        text.truncate(end);
        return Variant(text);
    }
    case T::Float:
        return Variant(value.toDouble());
    case T::DateTime: {
        if (value.typeId() == QMetaType::QDate)
            return Variant(QDateTime(value.toDate(), QTime(0, 0)));
        return Variant(value.toDateTime());
    }
    }
    return Variant::null();
}

// Wall-clock milliseconds of a day and time (as WallClockMSecs counts them), without
// building a QDateTime per value.
constexpr qint64 kEpochJulianDay = 2440588;
qint64 WallClock(const QDate &date, int msecsOfDay)
{
    return (date.toJulianDay() - kEpochJulianDay) * 86400000 + msecsOfDay;
}
qint64 WallClock(const QDate &date, const QTime &time) { return WallClock(date, time.msecsSinceStartOfDay()); }

} // namespace

// Rows go straight from the query's values into the packet writer: no Variant per
// cell, texts as UTF-8 through one reused buffer. The bytes are those of the generic
// route (ValueOf, then DataPacketWriter::AddRow), which a value of an unexpected
// type still takes.
struct ListPacket::Impl {
    std::unique_ptr<DataPacketWriter> writer;
    QList<int> scales; // of the query's columns, read at its first row
    bool scalesRead = false;
    std::string utf8;

    QVariant Cell(const QSqlQuery &query, int column)
    {
        if (!scalesRead) {
            scales = Sql::DecimalScales(query.record());
            scalesRead = true;
        }
        const int scale = scales.value(column);
        return scale > 0 ? Sql::ExactDecimal(query.value(column), scale) : query.value(column);
    }

    // A text right-trimmed, as ValueOf trims it.
    void WriteText(QStringView text)
    {
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == u' ')
            --end;
        WriteUtf8(text.first(end));
    }

    // A text's UTF-8 bytes right-trimmed; bytes that are not ASCII go through QString
    // as the driver's text does (so a malformed sequence reads as it would there).
    void WriteTextBytes(QByteArrayView bytes)
    {
        qsizetype end = bytes.size();
        while (end > 0 && bytes[end - 1] == ' ')
            --end;
        bytes = bytes.first(end);
        unsigned char high = 0;
        for (const char c : bytes)
            high |= static_cast<unsigned char>(c);
        if (high < 0x80)
            writer->WriteString(bytes);
        else
            writer->WriteString(QString::fromUtf8(bytes.data(), bytes.size()).toUtf8());
    }

    void WriteUtf8(QStringView text)
    {
        const qsizetype end = text.size();
        utf8.resize(size_t(end));
        const char16_t *in = text.utf16();
        char16_t high = 0;
        for (qsizetype i = 0; i < end; ++i) {
            high |= in[i];
            utf8[size_t(i)] = char(in[i]);
        }
        if (high < 0x80)
            writer->WriteString(QByteArrayView(utf8.data(), end));
        else
            writer->WriteString(text.toUtf8());
    }

    void Write(const QVariant &value, const ListField &field)
    {
        if (value.isNull())
            return writer->WriteNull();
        switch (field.type) {
        case T::Text:
            if (value.typeId() == QMetaType::QString)
                return WriteText(*static_cast<const QString *>(value.constData()));
            return WriteText(ValueOf(value, field).toString());
        case T::Float:
            return writer->WriteFloat(value.toDouble());
        case T::DateTime:
            if (value.typeId() == QMetaType::QDate) {
                const QDate date = value.toDate();
                return date.isValid() ? writer->WriteDateTime(WallClock(date, QTime(0, 0))) : writer->WriteNull();
            }
            if (value.typeId() == QMetaType::QDateTime) {
                const QDateTime &moment = *static_cast<const QDateTime *>(value.constData());
                return moment.isValid() ? writer->WriteDateTime(WallClock(moment.date(), moment.time()))
                                        : writer->WriteNull();
            }
            {
                const QDateTime moment = ValueOf(value, field).toDateTime();
                return moment.isValid() ? writer->WriteDateTime(WallClockMSecs(moment)) : writer->WriteNull();
            }
        }
        writer->WriteNull();
    }
};

QList<ListField> InvoiceListFields()
{
    QList<ListField> fields;
    for (const InvoiceList::Field &field : InvoiceList::Fields) {
        const T type = field.type == ftFloat ? T::Float : field.type == ftDateTime ? T::DateTime : T::Text;
        fields.append({QString::fromLatin1(field.name), type, field.size});
    }
    return fields;
}

QList<ListField> CityRegistrationFields()
{
    return {Text("CDINSCMUNI", 16), Text("NMREPRINSMUN", 40), Text("NRCERTDIGNFSE", 50),
            Text("IDAMBTRABNFSE", 20), Text("CDPAIS", 4), Text("NMPAIS", 30), Text("SGESTADO", 2),
            Text("NMESTADO", 30), Text("CDMUNICIPIO", 4), Text("NMMUNICIPIO", 30),
            Text("CDMUNICIBGE", 7)};
}

QList<ListField> OperationTypeFields()
{
    return {Text("IDMARCADO", 1), Text("CDTIPOOPER", 2), Text("NMTIPOOPER", 30), Text("CHAVE", 3)};
}

ListPacket::ListPacket(const QList<ListField> &fields) : d(std::make_unique<Impl>()), m_fields(fields)
{
    QList<TFieldDef> defs;
    for (const ListField &field : fields) {
        const TFieldType type = field.type == T::Text    ? ftString
                                : field.type == T::Float ? ftFloat
                                                         : ftDateTime;
        defs.append(TFieldDef{field.name, type, field.type == T::Text ? field.size : 0});
    }
    d->writer = std::make_unique<DataPacketWriter>(defs);
}

void ListPacket::Append(VariantArray &&row)
{
    d->writer->AddRow(row);
    ++m_rows;
}

Variant ListPacket::Finish() { return d->writer->ToVariant(); }

ListPacket::~ListPacket() = default;

void ListPacket::AddRow(const QSqlQuery &query)
{
    d->writer->BeginRow();
    for (int i = 0; i < m_fields.size(); ++i)
        d->Write(d->Cell(query, i), m_fields[i]);
    ++m_rows;
}

namespace {

// Positions in the invoice list of the fields the server fills or reads by name.
namespace Pos {
constexpr int IDCHECK = InvoiceList::IndexOf("IDCHECK");
constexpr int DTNOTARPS = InvoiceList::IndexOf("DTNOTARPS");
constexpr int NRNOTAFISC = InvoiceList::IndexOf("NRNOTAFISC");
constexpr int CDSERIE = InvoiceList::IndexOf("CDSERIE");
constexpr int DTENTRSAID = InvoiceList::IndexOf("DTENTRSAID");
constexpr int DTEMISSAO = InvoiceList::IndexOf("DTEMISSAO");
constexpr int CDSERIERPSSERIE = InvoiceList::IndexOf("CDSERIERPSSERIE");
constexpr int NRRPS = InvoiceList::IndexOf("NRRPS");
constexpr int DTEMISSAORPS = InvoiceList::IndexOf("DTEMISSAORPS");
} // namespace Pos
static_assert(Pos::IDCHECK >= 0 && Pos::DTNOTARPS >= 0 && Pos::NRNOTAFISC >= 0 &&
              Pos::CDSERIE >= 0 && Pos::DTENTRSAID >= 0 && Pos::DTEMISSAO >= 0 &&
              Pos::CDSERIERPSSERIE >= 0 && Pos::NRRPS >= 0 && Pos::DTEMISSAORPS >= 0,
              "a field the list packet composes is missing from the invoice list");

// The query's column of each list field the server does not compose, in order.
const QList<int> &ColumnOf()
{
    static const QList<int> columns = [] {
        QList<int> of(InvoiceList::FieldCount, -1);
        int column = 0;
        for (int i = 0; i < InvoiceList::FieldCount; ++i)
            if (InvoiceList::Fields[i].source != InvoiceList::Source::Composed)
                of[i] = column++;
        return of;
    }();
    return columns;
}

} // namespace

// A row source gives, for a list field: Text (the value as text, untrimmed: the line
// trims it), Day (the day of a date, invalid for none) and Write (the cell itself).
template <typename Source>
void ListPacket::AddInvoiceFrom(const Source &source)
{
    const QString described = DescribeInvoice(source.Text(Pos::NRNOTAFISC), source.Text(Pos::CDSERIE),
                                              source.Day(Pos::DTENTRSAID), source.Day(Pos::DTEMISSAO),
                                              source.Text(Pos::CDSERIERPSSERIE), source.Text(Pos::NRRPS),
                                              source.Day(Pos::DTEMISSAORPS));
    d->writer->BeginRow();
    for (int i = 0; i < InvoiceList::FieldCount; ++i) {
        if (i == Pos::IDCHECK)
            d->writer->WriteString("N");
        else if (i == Pos::DTNOTARPS)
            d->WriteUtf8(described);
        else
            source.Write(i);
    }
    ++m_rows;
}

namespace {

struct QueryRow {
    ListPacket::Impl &d;
    const QSqlQuery &query;
    const QList<ListField> &fields;

    QVariant Cell(int i) const { return d.Cell(query, ColumnOf()[i]); }
    // The line's values as ValueOf gives them (DescribeInvoice trims the texts itself).
    QString Text(int i) const
    {
        const QVariant v = Cell(i);
        if (v.typeId() == QMetaType::QString)
            return v.isNull() ? QString() : v.toString();
        return ValueOf(v, fields[i]).toString();
    }
    QDate Day(int i) const
    {
        const QVariant v = Cell(i);
        if (v.isNull())
            return QDate();
        if (v.typeId() == QMetaType::QDate)
            return v.toDate();
        return v.toDateTime().date();
    }
    void Write(int i) const { d.Write(Cell(i), fields[i]); }
};

struct CursorRow {
    ListPacket::Impl &d;
    const nfse::db::FirebirdCursor &cursor;
    const QList<ListField> &fields;
    using Kind = nfse::db::FirebirdCursor::Kind;

    QString Text(int i) const
    {
        const int c = ColumnOf()[i];
        if (cursor.IsNull(c))
            return QString();
        if (cursor.KindOf(c) == Kind::Text) {
            const QByteArrayView bytes = cursor.Text(c);
            return QString::fromUtf8(bytes.data(), bytes.size());
        }
        return ValueOf(cursor.Value(c), fields[i]).toString();
    }
    QDate Day(int i) const
    {
        const int c = ColumnOf()[i];
        if (cursor.IsNull(c))
            return QDate();
        const Kind kind = cursor.KindOf(c);
        if (kind == Kind::Date || kind == Kind::Timestamp)
            return cursor.Day(c);
        return ValueOf(cursor.Value(c), fields[i]).toDateTime().date();
    }
    void Write(int i) const
    {
        const int c = ColumnOf()[i];
        if (cursor.IsNull(c))
            return d.writer->WriteNull();
        const Kind kind = cursor.KindOf(c);
        switch (fields[i].type) {
        case T::Text:
            if (kind == Kind::Text)
                return d.WriteTextBytes(cursor.Text(c));
            break;
        case T::Float:
            if (kind == Kind::Integer || kind == Kind::Double)
                return d.writer->WriteFloat(cursor.Number(c));
            break;
        case T::DateTime:
            if (kind == Kind::Timestamp || kind == Kind::Date)
                return d.writer->WriteDateTime(WallClock(cursor.Day(c), cursor.MsecsOfDay(c)));
            break;
        }
        d.Write(cursor.Value(c), fields[i]); // a column of another type: the generic route
    }
};

} // namespace

void ListPacket::AddInvoice(const QSqlQuery &query) { AddInvoiceFrom(QueryRow{*d, query, m_fields}); }

void ListPacket::AddInvoice(const nfse::db::FirebirdCursor &cursor)
{
    AddInvoiceFrom(CursorRow{*d, cursor, m_fields});
}

void ListPacket::AddOperationType(const QSqlQuery &query)
{
    const Variant code = ValueOf(query.value(0), m_fields[1]);
    Append({Variant("N"), code, ValueOf(query.value(1), m_fields[2]), code});
}
