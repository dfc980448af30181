// Field definitions of the list packets and their filling from query rows.
#include "platform/appserver/rdm4113700/ListPacket.h"

#include "platform/appserver/rdm4113700/ListCriteria.h"
#include "platform/appserver/gateway/SqlUtil.h"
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
    return {Text("IDCHECK", 1),         Text("CDFILIEMIT", 4),      Text("NRINSJURNF", 20),
            Text("NMRAZSOCCLIE", 50),   Text("NRNOTAFISCSE", 15),   Date("DTENTRSAID"),
            Date("DTEMISSAO"),          Text("CDSERIE", 5),         Float("VRNOTAFISC"),
            Text("IDTRANSMISRPS", 1),   Text("CDSERIERPSSERIE", 5), Text("NRRPS", 15),
            Text("IDEMAILNFE", 1),      Text("NRLANCTONF", 10),     Text("CDFILIAL", 4),
            Text("CDEMPRESA", 2),       Text("CDINSCESTA", 16),     Text("CDINSCMUNI", 16),
            Text("IDENTRSAIDOP", 1),    Text("IDDOCFISCAL", 1),     Text("IDDOCFINANC", 1),
            Text("IDTPIJURNF", 1),      Text("IDSTATUS", 1),        Text("CDTIPOOPER", 2),
            Text("NMTIPOOPER", 30),     Text("CDFORNECED", 21),     Text("IDERROS", 30),
            Text("IDAVISOS", 30),       Text("CDCLIENTE", 21),      Text("CDFILIRECE", 4),
            Text("IDORIGDESTNF", 1),    Text("IDSISTEMA", 3),       Text("NRNOTAFISC", 20),
            Text("CDEMPLOTERPS", 2),    Text("NRSEQLOTERPS", 15),   Date("DTEMISSAORPS"),
            Text("IDSTATUSRPS", 1),     Text("CDVERIFNFSE", 10),    Text("IDSTATUSNFSE", 1),
            Date("DTEMISSAONFSE"),      Date("DTCOMPETNFSE"),       Text("DTNOTARPS", 143),
            Text("CDSERIERPSNOTA", 5)};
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

void ListPacket::AddInvoice(const QSqlQuery &query)
{
    // The query selects every field but IDCHECK (first) and DTNOTARPS (next to
    // last): fields 1 to `described` are its first columns, the last field its last.
    const int described = int(m_fields.size()) - 3;
    VariantArray row;
    row.reserve(m_fields.size());
    row.append(Variant("N"));
    for (int i = 1; i <= described; ++i)
        row.append(ValueOf(d->Cell(query, i - 1), m_fields[i]));
    const auto text = [&row](int i) { return row[i].toString(); };
    const auto date = [&row](int i) { return row[i].isNull() ? QDateTime() : row[i].toDateTime(); };
    // Indexes into the row, as InvoiceListFields() orders them.
    row.append(Variant(DescribeInvoice(text(32), text(7), date(5), date(6), text(10), text(11), date(35))));
    row.append(ValueOf(query.value(described), m_fields.constLast()));
    Append(std::move(row));
}

void ListPacket::AddOperationType(const QSqlQuery &query)
{
    const Variant code = ValueOf(query.value(0), m_fields[1]);
    Append({Variant("N"), code, ValueOf(query.value(1), m_fields[2]), code});
}
