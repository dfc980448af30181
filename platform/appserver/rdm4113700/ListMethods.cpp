// GetNotaFiscal, GetInscrMunicip and GetTipoOper: the lists the module asks for.
// Every client value is bound as a parameter; the only text added to a query is
// fixed here (placeholders whose names this file makes up).
#include "platform/appserver/rdm4113700/ListMethods.h"

#include "platform/appserver/rdm4113700/ListCriteria.h"
#include "platform/appserver/rdm4113700/ListPacket.h"

#include "contracts/AppServer.h"
#include "contracts/InvoiceList.h"
#include "platform/appserver/ListProcesses.h"
#include "platform/appserver/RemoteDataModule.h"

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

const char *const InvoiceFrom =
    " FROM NOTAFISCAL N LEFT JOIN TIPOOPER T ON (T.CDTIPOOPER = N.CDTIPOOPER)"
    " WHERE (N.CDEMPRESA = :P_CDEMPRESA)"
    " AND (N.CDFILIAL = :P_CDFILIAL OR :P_TCDFILIAL = 'T')"
    " AND (N.CDINSCESTA = :P_CDINSCESTA)"
    " AND (N.CDINSCMUNI = :P_CDINSCMUNI)"
    " AND (N.CDSERIE = :P_CDSERIE)"
    " AND (N.NRINSJURNF = :P_NRINSJURNF OR :P_TNRINSJURNF = 'T')"
    " AND (N.DTENTRSAID >= :P_DTSAIDINI AND N.DTENTRSAID < :P_DTSAIDFIMSEG)"
    " AND (N.IDENTRSAIDOP = :P_IDENTRSAIDOP)"
    " AND (N.IDTRANSMISRPS IN (:P_SIT1, :P_SIT2, :P_SIT3, :P_SIT4))";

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

std::optional<QSqlQuery> ExecInvoiceListQuery(QSqlDatabase &db, const VariantArray &args)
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

    static const QString select = QStringLiteral("SELECT ") + InvoiceColumns() + QLatin1String(InvoiceFrom);
    QString sql = select;
    if (!allTypes) {
        QStringList holders;
        for (int i = 0; i < types.size(); ++i)
            holders << QStringLiteral(":P_TIPO%1").arg(i);
        sql += QStringLiteral(" AND (N.CDTIPOOPER IN (%1))").arg(holders.join(QStringLiteral(", ")));
    }
    sql += QLatin1String(InvoiceOrder);

    QSqlQuery query = Prepare(db, sql);
    query.bindValue(QStringLiteral(":P_CDEMPRESA"), company);
    query.bindValue(QStringLiteral(":P_CDFILIAL"), branch);
    query.bindValue(QStringLiteral(":P_TCDFILIAL"), branch.isEmpty() ? QStringLiteral("T") : QString());
    query.bindValue(QStringLiteral(":P_CDINSCESTA"), stateReg);
    query.bindValue(QStringLiteral(":P_CDINSCMUNI"), cityReg);
    query.bindValue(QStringLiteral(":P_CDSERIE"), series);
    const bool allClients = client == QLatin1String("T");
    query.bindValue(QStringLiteral(":P_NRINSJURNF"), allClients ? QString() : client);
    query.bindValue(QStringLiteral(":P_TNRINSJURNF"), allClients ? QStringLiteral("T") : QString());
    // Whole days at both ends, whatever time of day the dates carry.
    query.bindValue(QStringLiteral(":P_DTSAIDINI"), QDateTime(first, QTime(0, 0)));
    query.bindValue(QStringLiteral(":P_DTSAIDFIMSEG"), QDateTime(last.addDays(1), QTime(0, 0)));
    query.bindValue(QStringLiteral(":P_IDENTRSAIDOP"), direction);
    for (int i = 0; i < 4; ++i)
        query.bindValue(QStringLiteral(":P_SIT%1").arg(i + 1), statuses->value(i, statuses->constLast()));
    for (int i = 0; i < types.size(); ++i)
        query.bindValue(QStringLiteral(":P_TIPO%1").arg(i), types[i]);
    Run(query, QStringLiteral("as notas fiscais"));
    return query;
}

namespace {

Variant GetNotaFiscal(const VariantArray &args, CallContext &ctx)
{
    if (std::optional<Variant> packet = list_processes::Forward(QString::fromLatin1(AppServer::Method::GetNotaFiscal), args))
        return *packet;
    ListPacket packet(InvoiceListFields());
    QSqlDatabase db = ctx.Database();
    std::optional<QSqlQuery> query = ExecInvoiceListQuery(db, args);
    if (query)
        while (query->next())
            packet.AddInvoice(*query);
    return packet.Finish();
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
