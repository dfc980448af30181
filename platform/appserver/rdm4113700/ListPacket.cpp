// Field definitions of the list packets and their filling from query rows.
#include "platform/appserver/rdm4113700/ListPacket.h"

#include "platform/appserver/rdm4113700/ListCriteria.h"
#include "contracts/InvoiceList.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/framework/core/data/DataPacket.h"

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

} // namespace

struct ListPacket::Impl {
    std::unique_ptr<DataPacketWriter> writer;
    QList<int> scales; // of the query's columns, read at its first row
    bool scalesRead = false;
    QVariant Cell(const QSqlQuery &query, int column)
    {
        if (!scalesRead) {
            scales = Sql::DecimalScales(query.record());
            scalesRead = true;
        }
        return Sql::ExactDecimal(query.value(column), scales.value(column));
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
    VariantArray row;
    row.reserve(m_fields.size());
    for (int i = 0; i < m_fields.size(); ++i)
        row.append(ValueOf(d->Cell(query, i), m_fields[i]));
    Append(std::move(row));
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

} // namespace

void ListPacket::AddInvoice(const QSqlQuery &query)
{
    // The query's columns are the fields the server does not compose, in order.
    VariantArray row(m_fields.size());
    int column = 0;
    for (int i = 0; i < InvoiceList::FieldCount; ++i)
        if (InvoiceList::Fields[i].source != InvoiceList::Source::Composed)
            row[i] = ValueOf(d->Cell(query, column++), m_fields[i]);
    const auto text = [&row](int i) { return row[i].toString(); };
    const auto date = [&row](int i) { return row[i].isNull() ? QDateTime() : row[i].toDateTime(); };
    row[Pos::IDCHECK] = Variant("N");
    row[Pos::DTNOTARPS] =
        Variant(DescribeInvoice(text(Pos::NRNOTAFISC), text(Pos::CDSERIE), date(Pos::DTENTRSAID),
                                date(Pos::DTEMISSAO), text(Pos::CDSERIERPSSERIE), text(Pos::NRRPS),
                                date(Pos::DTEMISSAORPS)));
    Append(std::move(row));
}

void ListPacket::AddOperationType(const QSqlQuery &query)
{
    const Variant code = ValueOf(query.value(0), m_fields[1]);
    Append({Variant("N"), code, ValueOf(query.value(1), m_fields[2]), code});
}
