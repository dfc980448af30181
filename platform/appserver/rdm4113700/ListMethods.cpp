// GetNotaFiscal, GetInscrMunicip and GetTipoOper: the lists the module asks for.
// Every client value is bound as a parameter; the only text added to a query is
// fixed here (positional placeholders, one per value).
#include "platform/appserver/rdm4113700/ListMethods.h"

#include "platform/appserver/rdm4113700/ListCriteria.h"
#include "platform/appserver/rdm4113700/ListPacket.h"

#include "contracts/AppServer.h"
#include "contracts/InvoiceList.h"
#include "platform/appserver/ListProcesses.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/common/ServerDatabase.h"
#include "platform/framework/core/db/FirebirdCursor.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Operation types in one list: beyond this the request is refused rather than
// sent as a query the database may reject.
constexpr int MaxOperationTypes = 500;

QSqlQuery Prepare(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!query.prepare(sql))
        throw ERemoteError(QStringLiteral("Erro ao preparar a consulta do servidor de aplicação: %1")
                               .arg(query.lastError().text()));
    return query;
}

void Run(QSqlQuery &query, const QString &what)
{
    if (!query.exec())
        throw ERemoteError(QStringLiteral("Erro ao consultar %1: %2").arg(what, query.lastError().text()));
}

QString Flag(const VariantArray &args, int index, const QStringList &allowed, const QString &label)
{
    const QString value = args[index].toString();
    if (!allowed.contains(value))
        throw ERemoteError(QStringLiteral("Argumento %1 (%2) inválido: esperado %3.")
                               .arg(index + 1)
                               .arg(label, allowed.join(QStringLiteral(" ou "))));
    return value;
}

// ---- GetNotaFiscal ---------------------------------------------------------

// Positional placeholders, bound in BuildInvoiceListQuery's order (noted here).
const char *const InvoiceFrom =
    " FROM NOTAFISCAL N LEFT JOIN TIPOOPER T ON (T.CDTIPOOPER = N.CDTIPOOPER)"
    " WHERE (N.CDEMPRESA = ?)"                          // company
    " AND (N.CDFILIAL = ? OR ? = 'T')"                  // branch, all branches
    " AND (N.CDINSCESTA = ?)"                           // state registration
    " AND (N.CDINSCMUNI = ?)"                           // municipal registration
    " AND (N.CDSERIE = ?)"                              // series
    " AND (N.NRINSJURNF = ? OR ? = 'T')"                // client, all clients
    " AND (N.DTENTRSAID >= ? AND N.DTENTRSAID < ?)"     // first day, day after the last
    " AND (N.IDENTRSAIDOP = ?)"                         // direction
    " AND (N.IDTRANSMISRPS IN (?, ?, ?, ?))";           // statuses

// The SELECT's column list: the invoice list's fields that the server does not
// compose, in the list's order, each from its table.
QString InvoiceColumns()
{
    QStringList columns;
    for (const InvoiceList::Field &field : InvoiceList::Fields) {
        switch (field.source) {
        case InvoiceList::Source::Invoice:
            columns << QStringLiteral("N.") + QLatin1String(field.name);
            break;
        case InvoiceList::Source::OperationType:
            columns << QStringLiteral("T.") + QLatin1String(field.name);
            break;
        case InvoiceList::Source::Composed:
            break;
        }
    }
    return columns.join(QStringLiteral(", "));
}

const char *const InvoiceOrder =
    " ORDER BY N.CDEMPRESA, N.CDINSCESTA, N.CDINSCMUNI, N.CDSERIE, N.NRNOTAFISCSE, N.CDFILIAL, N.NRLANCTONF";

} // namespace

std::optional<InvoiceListQuery> BuildInvoiceListQuery(const VariantArray &args)
{
    const QString branch = args[0].toString().trimmed();
    const QString typeList = args[1].toString();
    const QString company = args[2].toString();
    const QString stateReg = args[3].toString();
    const QString cityReg = args[4].toString();
    const QString series = args[5].toString();
    // args[6] is reserved and ignored.
    const QString client = args[7].toString().trimmed();
    const QDate first = args[8].toDateTime().date();
    const QDate last = args[9].toDateTime().date();
    const QString direction = Flag(args, 10, {QStringLiteral("S"), QStringLiteral("E")}, QStringLiteral("direção"));
    const std::optional<QStringList> statuses = ParseStatusSelection(args[11].toString());
    if (!statuses)
        throw ERemoteError(QStringLiteral("Argumento 12 (situação) inválido: esperado \"1\", \"_4\" ou \"1_4\"."));

    const bool allTypes = typeList == QLatin1String("T");
    const QStringList types = allTypes ? QStringList() : ParseOperationTypes(typeList);
    if (types.size() > MaxOperationTypes)
        throw ERemoteError(QStringLiteral("A lista de tipos de operação excede %1 códigos.").arg(MaxOperationTypes));
    if (!allTypes && types.isEmpty())
        return std::nullopt; // a list that names no code selects nothing

    InvoiceListQuery query;
    static const QString select = QStringLiteral("SELECT ") + InvoiceColumns() + QLatin1String(InvoiceFrom);
    query.sql = select;
    if (!allTypes) {
        QStringList holders;
        for (int i = 0; i < types.size(); ++i)
            holders << QStringLiteral("?");
        query.sql += QStringLiteral(" AND (N.CDTIPOOPER IN (%1))").arg(holders.join(QStringLiteral(", ")));
    }
    query.sql += QLatin1String(InvoiceOrder);

    // In the order of the placeholders of InvoiceFrom, then the operation types.
    const bool allClients = client == QLatin1String("T");
    query.values = {company,
                    branch,
                    branch.isEmpty() ? QStringLiteral("T") : QString(),
                    stateReg,
                    cityReg,
                    series,
                    allClients ? QString() : client,
                    allClients ? QStringLiteral("T") : QString(),
                    // Whole days at both ends, whatever time of day the dates carry.
                    QDateTime(first, QTime(0, 0)),
                    QDateTime(last.addDays(1), QTime(0, 0)),
                    direction};
    for (int i = 0; i < 4; ++i)
        query.values.append(statuses->value(i, statuses->constLast()));
    for (const QString &type : types)
        query.values.append(type);
    return query;
}

std::optional<QSqlQuery> ExecInvoiceListQuery(QSqlDatabase &db, const VariantArray &args)
{
    const std::optional<InvoiceListQuery> built = BuildInvoiceListQuery(args);
    if (!built)
        return std::nullopt;
    QSqlQuery query = Prepare(db, built->sql);
    for (int i = 0; i < built->values.size(); ++i)
        query.bindValue(i, built->values[i]);
    Run(query, QStringLiteral("as notas fiscais"));
    return query;
}

Variant InvoiceListPacket(QSqlDatabase &db, const VariantArray &args)
{
    if (std::optional<Variant> packet = list_processes::Forward(QString::fromLatin1(AppServer::Method::GetNotaFiscal), args))
        return *packet;
    ListPacket packet(InvoiceListFields());
    std::optional<QSqlQuery> query = ExecInvoiceListQuery(db, args);
    if (query)
        while (query->next())
            packet.AddInvoice(*query);
    return packet.Finish();
}

Variant InvoiceListPacket(const nfse::db::TDatabaseSettings &settings, const VariantArray &args)
{
    ListPacket packet(InvoiceListFields());
    const std::optional<InvoiceListQuery> built = BuildInvoiceListQuery(args);
    if (!built)
        return packet.Finish();
    try {
        nfse::db::FirebirdCursor cursor(nfse::db::ThreadAttachment(settings), built->sql, built->values);
        while (cursor.Next())
            packet.AddInvoice(cursor);
    } catch (const nfse::db::EDatabaseConnect &error) {
        throw ServerDatabaseError(error);
    } catch (const nfse::db::EFirebirdQuery &error) {
        throw ERemoteError(QStringLiteral("Erro ao consultar as notas fiscais: %1").arg(QString::fromUtf8(error.what())));
    }
    return packet.Finish();
}

namespace {

// Firebird's lists are read on the engine's object interface, which threads of the
// server do not queue on; any other database through its Qt driver.
Variant GetNotaFiscal(const VariantArray &args, CallContext &ctx)
{
    if (std::optional<Variant> packet = list_processes::Forward(QString::fromLatin1(AppServer::Method::GetNotaFiscal), args))
        return *packet;
    if (ctx.settings && ctx.settings->database.Driver == QLatin1String("QIBASE"))
        return InvoiceListPacket(ctx.settings->database, args);
    QSqlDatabase db = ctx.Database();
    return InvoiceListPacket(db, args);
}

// ---- GetInscrMunicip -------------------------------------------------------

const char *const CityRegSelect =
    "SELECT R.CDINSCMUNI, R.NMREPRINSMUN, R.NRCERTDIGNFSE, R.IDAMBTRABNFSE, M.CDPAIS, P.NMPAIS,"
    " M.SGESTADO, E.NMESTADO, M.CDMUNICIPIO, M.NMMUNICIPIO, M.CDMUNICIBGE"
    " FROM INSCRMUNIC R"
    " JOIN MUNICIPIO M ON (M.CDPAIS = R.CDPAIS AND M.SGESTADO = R.SGESTADO AND M.CDMUNICIPIO = R.CDMUNICIPIO)"
    " LEFT JOIN PAIS P ON (P.CDPAIS = M.CDPAIS)"
    " LEFT JOIN ESTADO E ON (E.CDPAIS = M.CDPAIS AND E.SGESTADO = M.SGESTADO)"
    " WHERE (R.CDEMPRESA = :P_CDEMPRESA)"
    " AND (R.CDINSCMUNI = :P_CDINSCMUNI OR :P_TCDINSCMUNI = 'T')"
    " ORDER BY R.CDINSCMUNI";

Variant GetInscrMunicip(const VariantArray &args, CallContext &ctx)
{
    const QString company = args[0].toString();
    const QString registration = args[1].toString();
    const QString one = Flag(args, 2, {QStringLiteral("S"), QStringLiteral("N")}, QStringLiteral("uma inscrição"));
    QSqlDatabase db = ctx.Database();
    QSqlQuery query = Prepare(db, QString::fromLatin1(CityRegSelect));
    query.bindValue(QStringLiteral(":P_CDEMPRESA"), company);
    query.bindValue(QStringLiteral(":P_CDINSCMUNI"), one == QLatin1String("S") ? registration : QString());
    query.bindValue(QStringLiteral(":P_TCDINSCMUNI"), one == QLatin1String("S") ? QString() : QStringLiteral("T"));
    Run(query, QStringLiteral("as inscrições municipais"));
    ListPacket packet(CityRegistrationFields());
    while (query.next())
        packet.AddRow(query);
    return packet.Finish();
}

// ---- GetTipoOper -----------------------------------------------------------

const char *const TypeSelect =
    "SELECT T.CDTIPOOPER, T.NMTIPOOPER FROM TIPOOPER T"
    " WHERE (T.IDENTRSAIDOP = :P_IDENTRSAIDOP)"
    " AND (T.CDTIPOOPER = :P_CDTIPOOPER OR :P_TODOS = 'T')"
    " ORDER BY T.CDTIPOOPER";

Variant GetTipoOper(const VariantArray &args, CallContext &ctx)
{
    const QString code = args[0].toString();
    const QString all = Flag(args, 1, {QStringLiteral("T"), QString()}, QStringLiteral("todos"));
    const QString direction = Flag(args, 2, {QStringLiteral("S"), QStringLiteral("E")}, QStringLiteral("direção"));
    QSqlDatabase db = ctx.Database();
    QSqlQuery query = Prepare(db, QString::fromLatin1(TypeSelect));
    query.bindValue(QStringLiteral(":P_IDENTRSAIDOP"), direction);
    query.bindValue(QStringLiteral(":P_CDTIPOOPER"), code);
    query.bindValue(QStringLiteral(":P_TODOS"), all);
    Run(query, QStringLiteral("os tipos de operação"));
    ListPacket packet(OperationTypeFields());
    while (query.next())
        packet.AddOperationType(query);
    return packet.Finish();
}

const MethodRegistration getNotaFiscal(
    QString::fromLatin1(AppServer::Method::GetNotaFiscal),
    {ArgRule::Text(4, QStringLiteral("filial")), ArgRule::Text(8000, QStringLiteral("tipos de operação")),
     ArgRule::Text(2, QStringLiteral("empresa")), ArgRule::Text(16, QStringLiteral("inscrição estadual")),
     ArgRule::Text(16, QStringLiteral("inscrição municipal")), ArgRule::Text(5, QStringLiteral("série")),
     ArgRule::Text(100, QStringLiteral("reservado")), ArgRule::Text(20, QStringLiteral("cliente")),
     ArgRule::Date(QStringLiteral("data de saída inicial")), ArgRule::Date(QStringLiteral("data de saída final")),
     ArgRule::Text(1, QStringLiteral("direção")), ArgRule::Text(3, QStringLiteral("situação"))},
    &GetNotaFiscal);

const MethodRegistration getInscrMunicip(
    QString::fromLatin1(AppServer::Method::GetInscrMunicip),
    {ArgRule::Text(2, QStringLiteral("empresa")), ArgRule::Text(16, QStringLiteral("inscrição municipal")),
     ArgRule::Text(1, QStringLiteral("uma inscrição"))},
    &GetInscrMunicip);

const MethodRegistration getTipoOper(
    QString::fromLatin1(AppServer::Method::GetTipoOper),
    {ArgRule::Text(2, QStringLiteral("tipo de operação")), ArgRule::Text(1, QStringLiteral("todos")),
     ArgRule::Text(1, QStringLiteral("direção"))},
    &GetTipoOper);

} // namespace
