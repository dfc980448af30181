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

OperationResult Cancellation::Run(const QString &branchArg, const QString &entryArg,
                                  const QString &nfseArg, const QString &reasonText,
                                  const QString &operatorName)
{
    OperationResult result;
    const QString branch = branchArg.trimmed(), entry = entryArg.trimmed(), nfse = nfseArg.trimmed();
    const QString reason = ReasonCode(reasonText);
    if (reason.isEmpty()) {
        const QStringList texts = CancelReason::Texts();
        result.message = QStringLiteral("Código de cancelamento inválido: \"%1\". Use %2 ou %3.")
                             .arg(reasonText.trimmed().left(60), texts.mid(0, texts.size() - 1).join(QStringLiteral(", ")),
                                  texts.constLast());
        return result;
    }

    QString municipalReg, rpsSeries, rpsNumber;
    try {
        QSqlQuery row = Sql::Exec(m_db,
            QStringLiteral("SELECT IDTRANSMISRPS, IDSTATUS, NRNOTAFISCSE, CDINSCMUNI, CDSERIERPSNOTA, NRRPS "
                           "FROM NOTAFISCAL "
                           "WHERE CDFILIAL = ? AND NRLANCTONF = ?"), {branch, entry});
        if (!Sql::Next(row)) {
            result.message = QStringLiteral("Nota fiscal não encontrada (filial %1, lançamento %2).").arg(branch, entry);
            return result;
        }
        const QString status = row.value(1).toString().trimmed();
        if (row.value(0).toString().trimmed() != u"4") {
            result.message = QStringLiteral("Somente uma NFS-e aceita pode ser cancelada.");
            return result;
        }
        if (status == u"A" || status == u"E") {
            result.message = QStringLiteral("A NFS-e %1 já está cancelada ou não permite cancelamento.")
                                 .arg(row.value(2).toString().trimmed());
            return result;
        }
        if (row.value(2).toString().trimmed() != nfse) {
            result.message = QStringLiteral("O número da NFS-e informado (%1) não confere com o da nota fiscal (%2).")
                                 .arg(nfse, row.value(2).toString().trimmed());
            return result;
        }
        municipalReg = row.value(3).toString().trimmed();
        rpsSeries = row.value(4).toString().trimmed();
        rpsNumber = row.value(5).toString().trimmed();
    } catch (const std::exception &failure) {
        result.message = QStringLiteral("Não foi possível ler a nota fiscal: %1").arg(QString::fromUtf8(failure.what()));
        return result;
    }

    CancelOutcome outcome;
    QString lost; // why the answer was lost: the municipality may have cancelled it
    try {
        outcome = m_gateway.CancelNfse(municipalReg, nfse, reason);
    } catch (const EGatewayNotSent &down) {
        result.message = QStringLiteral("%1 A NFS-e não foi cancelada.").arg(QString::fromUtf8(down.what()));
        return result;
    } catch (const EGatewayUnavailable &down) {
        lost = QString::fromUtf8(down.what()).trimmed();
    }
    // Cancelled there already (a cancellation whose answer or local record was lost,
    // or another user's at the same moment): the look-up tells, and the invoice is
    // brought in line with the reason the municipality took.
    bool alreadyThere = false;
    QString recordedReason = reason, recordedText = reasonText.trimmed().left(100);
    if (!outcome.cancelled) {
        try {
            const std::optional<RpsOutcome> there = m_gateway.LookUpRps(municipalReg, rpsSeries, rpsNumber);
            if (there && there->cancelled && there->nfseNumber == nfse) {
                // Our own request when its answer was lost; someone else's otherwise.
                alreadyThere = lost.isEmpty();
                outcome.cancelled = true;
                // Recorded with the reason the municipality took, not this request's.
                const QString text = CancelReason::TextOf(there->cancelReason);
                if (!text.isEmpty() && there->cancelReason != reason) {
                    recordedReason = there->cancelReason;
                    recordedText = text;
                }
                outcome.when = QDateTime::currentDateTime();
            }
        } catch (const EGatewayUnavailable &) {
            if (!lost.isEmpty()) {
                result.message = QStringLiteral("O serviço de NFS-e do município não respondeu ao cancelamento (%1) e "
                                                "não pôde ser consultado: não se sabe se a NFS-e %2 foi cancelada. "
                                                "Tente de novo mais tarde: o município será consultado antes de "
                                                "qualquer novo pedido ser gravado.")
                                     .arg(lost, nfse);
                return result;
            }
        }
    }
    if (!outcome.cancelled) {
        if (!lost.isEmpty()) {
            result.message = QStringLiteral("O serviço de NFS-e do município não respondeu ao cancelamento (%1); a "
                                            "consulta ao município mostra a NFS-e %2 válida: ela não foi cancelada.")
                                 .arg(lost, nfse);
            return result;
        }
        QStringList reasons;
        for (const GatewayMessage &m : outcome.messages)
            reasons << QStringLiteral("%1 - %2").arg(m.code, m.text);
        result.message = QStringLiteral("Cancelamento recusado pelo município: %1").arg(reasons.join(QStringLiteral("; ")));
        return result;
    }

    try {
        Sql::InTransaction(m_db, m_retries, [&] {
            Sql::Exec(m_db, QStringLiteral("UPDATE NOTAFISCAL SET IDSTATUS = 'E', IDSTATUSNFSE = 'C', DTCANCNFSE = ? "
                                           "WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                      {outcome.when, branch, entry});
            if (alreadyThere) {
                // Someone else's cancellation: it keeps its own record when it has one.
                Sql::Exec(m_db, QStringLiteral("INSERT INTO NFSECANCEL (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, CDMOTIVO, "
                                               "DSMOTIVO, CDOPERADOR, DTCANCEL) SELECT ?, ?, ?, ?, ?, ?, ? "
                                               "FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM NFSECANCEL "
                                               "WHERE CDFILIAL = ? AND NRLANCTONF = ?)"),
                          {branch, entry, nfse, recordedReason, recordedText, operatorName.left(80), outcome.when,
                           branch, entry});
            } else {
                // The cancellation the municipality took: its record is the true one.
                Sql::Exec(m_db, QStringLiteral("UPDATE OR INSERT INTO NFSECANCEL (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, "
                                               "CDMOTIVO, DSMOTIVO, CDOPERADOR, DTCANCEL) VALUES (?, ?, ?, ?, ?, ?, ?) "
                                               "MATCHING (CDFILIAL, NRLANCTONF)"),
                          {branch, entry, nfse, recordedReason, recordedText, operatorName.left(80), outcome.when});
            }
        });
    } catch (const std::exception &failure) {
        // The municipality cancelled it: say so, the local record is what failed.
        result.message = QStringLiteral("A NFS-e %1 foi cancelada no município, mas o cancelamento não pôde ser "
                                        "gravado: %2").arg(nfse, QString::fromUtf8(failure.what()));
        return result;
    }
    result.ok = true;
    result.message = alreadyThere
                         ? QStringLiteral("A NFS-e %1 já estava cancelada no município; a nota fiscal foi atualizada.").arg(nfse)
                         : QStringLiteral("NFS-e %1 cancelada com sucesso.").arg(nfse);
    if (alreadyThere)
        return result;
    for (const GatewayMessage &m : outcome.messages)
        result.errors << ErrorRow{branch, entry, m.code, m.text};
    return result;
}
