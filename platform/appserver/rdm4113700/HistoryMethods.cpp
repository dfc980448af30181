// GetErrosNF, GetCancelamentoNF, GetEmailLogNF and GetCalendario on the method table
// of "DFS61000.rdm4113700": what the server keeps about one invoice (its stored
// errors and warnings, its cancellation, its e-mail attempts) and the holidays and
// deadline by which the screen counts an RPS's business days. Read only; every value
// from the client is bound.
//
// Settings: deadline/<IBGE code> (business days an RPS has to become an NFS-e in that
// municipality), else deadline/days, else 5.
#include "contracts/BusinessCalendar.h"
#include "contracts/ErrorsList.h"
#include "contracts/InvoiceHistory.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerSettings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {


QSqlQuery Run(QSqlDatabase &db, const QString &sql, const QVariantList &binds, const QString &what)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw ERemoteError(QStringLiteral("Erro ao preparar a consulta de %1: %2").arg(what, query.lastError().text()));
    for (const QVariant &value : binds)
        query.addBindValue(value);
    if (!query.exec())
        throw ERemoteError(QStringLiteral("Erro ao consultar %1: %2").arg(what, query.lastError().text()));
    return query;
}

Variant Value(const QVariant &value)
{
    if (value.isNull())
        return Variant::null();
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return Variant(value.toDateTime());
    case QMetaType::QDate:
        return Variant(QDateTime(value.toDate(), QTime(0, 0)));
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return Variant(value.toLongLong());
    default:
        return Variant(value.toString());
    }
}

// Each row of `query`, its columns in the order of `fields`.
Variant Packet(QSqlQuery &query, const QList<TFieldDef> &fields)
{
    DataPacketWriter writer(fields);
    while (query.next()) {
        QList<Variant> row;
        for (int i = 0; i < fields.size(); ++i)
            row << Value(query.value(i));
        writer.AddRow(row);
    }
    return writer.ToVariant();
}

Variant GetErrosNF(const VariantArray &args, CallContext &ctx)
{
    QSqlDatabase db = ctx.Database();
    QSqlQuery query = Run(db,
                          QStringLiteral("SELECT CDFILIAL, NRLANCTONF, CDERRO, IDTIPOERRO, DSERRO FROM ERROSNF "
                                         "WHERE CDFILIAL = ? AND NRLANCTONF = ? ORDER BY NRSEQERRO"),
                          {args[0].toString(), args[1].toString()}, QStringLiteral("erros da nota fiscal"));
    using namespace ErrorsList;
    DataPacketWriter writer(FieldDefs());
    // The errors list has no column for the kind: the text says it.
    while (query.next()) {
        const QString kind = query.value(3).toString() == QLatin1String("A") ? QStringLiteral("Aviso: ")
                                                                             : QStringLiteral("Erro: ");
        writer.AddRow({Variant(query.value(0).toString()), Variant(query.value(1).toString()),
                       Variant(query.value(2).toString()), Variant(Fit(Text, kind + query.value(4).toString()))});
    }
    return writer.ToVariant();
}

// The cancellation as the server recorded it; an NFS-e cancelled elsewhere (at the
// municipality's site, or loaded as such) has only the date and reason code of the
// invoice, and no reason's text.
Variant GetCancelamentoNF(const VariantArray &args, CallContext &ctx)
{
    QSqlDatabase db = ctx.Database();
    QSqlQuery query = Run(
        db,
        QStringLiteral("SELECT COALESCE(C.DTCANCEL, N.DTCANCNFSE), COALESCE(C.CDMOTIVO, N.CDMOTCANCNFSE), "
                       "C.DSMOTIVO, "
                       "C.CDOPERADOR "
                       "FROM NOTAFISCAL N LEFT JOIN NFSECANCEL C "
                       "ON (C.CDFILIAL = N.CDFILIAL AND C.NRLANCTONF = N.NRLANCTONF) "
                       "WHERE N.CDFILIAL = ? AND N.NRLANCTONF = ? "
                       "AND (N.IDSTATUS = 'E' OR N.IDSTATUSNFSE = 'C' OR C.CDFILIAL IS NOT NULL)"),
        {args[0].toString(), args[1].toString()}, QStringLiteral("cancelamento da nota fiscal"));
    return Packet(query, InvoiceHistory::CancelFields());
}

Variant GetEmailLogNF(const VariantArray &args, CallContext &ctx)
{
    QSqlDatabase db = ctx.Database();
    QSqlQuery query = Run(db,
                          QStringLiteral("SELECT DTENVIO, DSDESTINO, IDSITUACAO, "
                                         "CASE WHEN IDSITUACAO = 'E' THEN DSRESPOSTA "
                                         "ELSE COALESCE(DSERRO, DSRESPOSTA) END, CDOPERADOR "
                                         "FROM EMAILNFSE WHERE CDFILIAL = ? AND NRLANCTONF = ? "
                                         "ORDER BY DTENVIO, NRSEQEMAIL"),
                          {args[0].toString(), args[1].toString()}, QStringLiteral("envios de e-mail da nota fiscal"));
    return Packet(query, InvoiceHistory::EmailLogFields());
}

// The holidays that count in the municipality: national ones, its state's and its
// own.
Variant GetCalendario(const VariantArray &args, CallContext &ctx)
{
    const QString municipio = args[0].toString().trimmed();
    QSqlDatabase db = ctx.Database();
    QSqlQuery query = Run(db, QString::fromLatin1(InvoiceHistory::HolidaysOfMunicipalitySql),
                          {municipio, municipio}, QStringLiteral("feriados"));
    const Variant holidays = Packet(query, InvoiceHistory::HolidayFields());
    QVariant days = InvoiceHistory::DefaultDeadlineDays;
    if (ctx.settings)
        days = ctx.settings->Value(QStringLiteral("deadline/") + municipio,
                                   ctx.settings->Value(QStringLiteral("deadline/days"), InvoiceHistory::DefaultDeadlineDays));
    bool ok = false;
    const int count = days.toInt(&ok);
    if (!ok || count < 1 || count > 60)
        throw ERemoteError(QStringLiteral("Prazo de transmissão do município %1 mal configurado: \"%2\" "
                                          "(dias úteis, de 1 a 60).")
                               .arg(municipio, days.toString().left(20)));
    return Variant::array({Variant(count), holidays});
}

const QList<ArgRule> InvoiceKeyArgs = {ArgRule::Text(4, QStringLiteral("filial")),
                                       ArgRule::Text(10, QStringLiteral("lançamento"))};

const MethodRegistration erros(QString::fromLatin1(InvoiceHistory::Method::GetErrosNF), InvoiceKeyArgs, &GetErrosNF);
const MethodRegistration cancelamento(QString::fromLatin1(InvoiceHistory::Method::GetCancelamentoNF), InvoiceKeyArgs,
                                      &GetCancelamentoNF);
const MethodRegistration emails(QString::fromLatin1(InvoiceHistory::Method::GetEmailLogNF), InvoiceKeyArgs,
                                &GetEmailLogNF);
const MethodRegistration calendario(QString::fromLatin1(InvoiceHistory::Method::GetCalendario),
                                    {ArgRule::Text(7, QStringLiteral("município"))}, &GetCalendario);

} // namespace
