// Cancellation of an NFS-e at the municipality and in NOTAFISCAL.
#include "platform/appserver/operations/Cancellation.h"

#include "platform/appserver/common/SqlUtil.h"

#include "contracts/CancelReason.h"

#include <QRegularExpression>
#include <QSqlQuery>

Cancellation::Cancellation(QSqlDatabase db, MunicipalGateway &gateway, int retries)
    : m_db(std::move(db)), m_gateway(gateway), m_retries(retries)
{
}

QString Cancellation::ReasonCode(const QString &reasonText)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d\\d)(\\s|-|$)"));
    const QRegularExpressionMatch match = pattern.match(reasonText);
    const QString code = match.hasMatch() ? match.captured(1) : QString();
    return CancelReason::TextOf(code).isEmpty() ? QString() : code;
}

// What the client asked, trimmed, and the invoice's fields the municipality needs.
struct Cancellation::Request {
    QString branch, entry, nfse;
    QString reason;     // the code, "01"
    QString reasonText; // as the user chose it
    QString operatorName;
    QString municipalReg, rpsSeries, rpsNumber;
};

// The municipality's answer, and what is recorded of it.
struct Cancellation::Attempt {
    CancelOutcome outcome;
    QString lost;              // why the answer was lost: the municipality may have cancelled it
    bool alreadyThere = false; // cancelled there by someone else: not this request's doing
    QString recordedReason, recordedText;
};

struct Cancellation::Refused {
    QString message;
};

OperationResult Cancellation::Run(const QString &branch, const QString &entry, const QString &nfse,
                                  const QString &reasonText, const QString &operatorName)
{
    try {
        Request request{branch.trimmed(), entry.trimmed(), nfse.trimmed(), CheckedReason(reasonText),
                        reasonText, operatorName, {}, {}, {}};
        ReadInvoice(request);
        Attempt attempt = AskTheMunicipality(request);
        if (!attempt.outcome.cancelled)
            LookUpUnlessCancelled(request, attempt);
        RequireCancelled(request, attempt);
        Record(request, attempt);
        return Reply(request, attempt);
    } catch (const Refused &refused) {
        OperationResult result;
        result.message = refused.message;
        return result;
    }
}

QString Cancellation::CheckedReason(const QString &reasonText) const
{
    const QString reason = ReasonCode(reasonText);
    if (reason.isEmpty()) {
        const QStringList texts = CancelReason::Texts();
        throw Refused{QStringLiteral("Código de cancelamento inválido: \"%1\". Use %2 ou %3.")
                          .arg(reasonText.trimmed().left(60), texts.mid(0, texts.size() - 1).join(QStringLiteral(", ")),
                               texts.constLast())};
    }
    return reason;
}

void Cancellation::ReadInvoice(Request &request)
{
    try {
        QSqlQuery row = Sql::Exec(m_db,
            QStringLiteral("SELECT IDTRANSMISRPS, IDSTATUS, NRNOTAFISCSE, CDINSCMUNI, CDSERIERPSNOTA, NRRPS "
                           "FROM NOTAFISCAL "
                           "WHERE CDFILIAL = ? AND NRLANCTONF = ?"), {request.branch, request.entry});
        if (!Sql::Next(row))
            throw Refused{QStringLiteral("Nota fiscal não encontrada (filial %1, lançamento %2).")
                              .arg(request.branch, request.entry)};
        const QString status = row.value(1).toString().trimmed();
        const QString nfse = row.value(2).toString().trimmed();
        if (row.value(0).toString().trimmed() != u"4")
            throw Refused{QStringLiteral("Somente uma NFS-e aceita pode ser cancelada.")};
        if (status == u"A" || status == u"E")
            throw Refused{QStringLiteral("A NFS-e %1 já está cancelada ou não permite cancelamento.").arg(nfse)};
        if (nfse != request.nfse)
            throw Refused{QStringLiteral("O número da NFS-e informado (%1) não confere com o da nota fiscal (%2).")
                              .arg(request.nfse, nfse)};
        request.municipalReg = row.value(3).toString().trimmed();
        request.rpsSeries = row.value(4).toString().trimmed();
        request.rpsNumber = row.value(5).toString().trimmed();
    } catch (const std::exception &failure) {
        throw Refused{QStringLiteral("Não foi possível ler a nota fiscal: %1").arg(QString::fromUtf8(failure.what()))};
    }
}

Cancellation::Attempt Cancellation::AskTheMunicipality(const Request &request)
{
    Attempt attempt;
    attempt.recordedReason = request.reason;
    attempt.recordedText = request.reasonText.trimmed().left(100);
    try {
        attempt.outcome = m_gateway.CancelNfse(request.municipalReg, request.nfse, request.reason);
    } catch (const EGatewayNotSent &down) {
        throw Refused{QStringLiteral("%1 A NFS-e não foi cancelada.").arg(QString::fromUtf8(down.what()))};
    } catch (const EGatewayUnavailable &down) {
        attempt.lost = QString::fromUtf8(down.what()).trimmed();
    }
    return attempt;
}

// Cancelled there already (a cancellation whose answer or local record was lost, or
// another user's at the same moment): the look-up tells, and the invoice is brought in
// line with the reason the municipality took.
void Cancellation::LookUpUnlessCancelled(const Request &request, Attempt &attempt)
{
    try {
        const std::optional<RpsOutcome> there = m_gateway.LookUpRps(request.municipalReg, request.rpsSeries,
                                                                    request.rpsNumber);
        if (there && there->cancelled && there->nfseNumber == request.nfse) {
            // Our own request when its answer was lost; someone else's otherwise.
            attempt.alreadyThere = attempt.lost.isEmpty();
            attempt.outcome.cancelled = true;
            // Recorded with the reason the municipality took, not this request's.
            const QString text = CancelReason::TextOf(there->cancelReason);
            if (!text.isEmpty() && there->cancelReason != request.reason) {
                attempt.recordedReason = there->cancelReason;
                attempt.recordedText = text;
            }
            attempt.outcome.when = QDateTime::currentDateTime();
        }
    } catch (const EGatewayUnavailable &) {
        if (!attempt.lost.isEmpty())
            throw Refused{QStringLiteral("O serviço de NFS-e do município não respondeu ao cancelamento (%1) e "
                                         "não pôde ser consultado: não se sabe se a NFS-e %2 foi cancelada. "
                                         "Tente de novo mais tarde: o município será consultado antes de "
                                         "qualquer novo pedido ser gravado.")
                              .arg(attempt.lost, request.nfse)};
    }
}

void Cancellation::RequireCancelled(const Request &request, const Attempt &attempt) const
{
    if (attempt.outcome.cancelled)
        return;
    if (!attempt.lost.isEmpty())
        throw Refused{QStringLiteral("O serviço de NFS-e do município não respondeu ao cancelamento (%1); a "
                                     "consulta ao município mostra a NFS-e %2 válida: ela não foi cancelada.")
                          .arg(attempt.lost, request.nfse)};
    QStringList reasons;
    for (const GatewayMessage &m : attempt.outcome.messages)
        reasons << QStringLiteral("%1 - %2").arg(m.code, m.text);
    throw Refused{QStringLiteral("Cancelamento recusado pelo município: %1").arg(reasons.join(QStringLiteral("; ")))};
}

void Cancellation::Record(const Request &request, const Attempt &attempt)
{
    const QString &branch = request.branch, &entry = request.entry, &nfse = request.nfse;
    const QDateTime &when = attempt.outcome.when;
    const QString operatorName = request.operatorName.left(80);
    try {
        Sql::InTransaction(m_db, m_retries, [&] {
            Sql::Exec(m_db, QStringLiteral("UPDATE NOTAFISCAL SET IDSTATUS = 'E', IDSTATUSNFSE = 'C', DTCANCNFSE = ? "
                                           "WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                      {when, branch, entry});
            if (attempt.alreadyThere) {
                // Someone else's cancellation: it keeps its own record when it has one.
                Sql::Exec(m_db, QStringLiteral("INSERT INTO NFSECANCEL (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, CDMOTIVO, "
                                               "DSMOTIVO, CDOPERADOR, DTCANCEL) SELECT ?, ?, ?, ?, ?, ?, ? "
                                               "FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM NFSECANCEL "
                                               "WHERE CDFILIAL = ? AND NRLANCTONF = ?)"),
                          {branch, entry, nfse, attempt.recordedReason, attempt.recordedText, operatorName, when,
                           branch, entry});
            } else {
                // The cancellation the municipality took: its record is the true one.
                Sql::Exec(m_db, QStringLiteral("UPDATE OR INSERT INTO NFSECANCEL (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, "
                                               "CDMOTIVO, DSMOTIVO, CDOPERADOR, DTCANCEL) VALUES (?, ?, ?, ?, ?, ?, ?) "
                                               "MATCHING (CDFILIAL, NRLANCTONF)"),
                          {branch, entry, nfse, attempt.recordedReason, attempt.recordedText, operatorName, when});
            }
        });
    } catch (const std::exception &failure) {
        // The municipality cancelled it: say so, the local record is what failed.
        throw Refused{QStringLiteral("A NFS-e %1 foi cancelada no município, mas o cancelamento não pôde ser "
                                     "gravado: %2").arg(nfse, QString::fromUtf8(failure.what()))};
    }
}

OperationResult Cancellation::Reply(const Request &request, const Attempt &attempt) const
{
    OperationResult result;
    result.ok = true;
    if (attempt.alreadyThere) {
        result.message = QStringLiteral("A NFS-e %1 já estava cancelada no município; a nota fiscal foi atualizada.")
                             .arg(request.nfse);
        return result;
    }
    result.message = QStringLiteral("NFS-e %1 cancelada com sucesso.").arg(request.nfse);
    for (const GatewayMessage &m : attempt.outcome.messages)
        result.errors << ErrorRow{request.branch, request.entry, m.code, m.text};
    return result;
}
