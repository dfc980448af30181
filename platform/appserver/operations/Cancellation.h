#pragma once
// The cancellation of an accepted NFS-e, as the server's Cancelamento carries it out:
// 1. the reason: its code is read from the text the user chose ("01 - Erro na Emissão");
// 2. the invoice: it must be accepted and not cancelled or barred (IDSTATUS "A" or
//    "E"), and the NFS-e number must be the invoice's;
// 3. the municipality cancels first;
// 4. when it did not say so (a refusal or a lost answer), the RPS is looked up: an NFS-e
//    cancelled there already is brought in line with the reason the municipality took;
// 5. one transaction bars a new cancellation (IDSTATUS "E", IDSTATUSNFSE "C") and
//    records the reason and the operator in NFSECANCEL.
#include "platform/appserver/operations/OperationReply.h"

#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QSqlDatabase>

class Cancellation {
public:
    Cancellation(QSqlDatabase db, MunicipalGateway &gateway, int retries = 20);

    // The flag is false with a Portuguese message for a refused or failed
    // cancellation; nothing changes in the database then.
    OperationResult Run(const QString &branch, const QString &entry, const QString &nfseNumber,
                        const QString &reasonText, const QString &operatorName);

    // "01", "02" or "04" from a text that begins with one of them followed by the end,
    // a blank or a dash; empty for anything else.
    static QString ReasonCode(const QString &reasonText);

private:
    struct Request;
    struct Attempt;
    struct Refused;

    // Each step throws Refused with the reply's message when the cancellation ends there.
    QString CheckedReason(const QString &reasonText) const;
    void ReadInvoice(Request &request);
    Attempt AskTheMunicipality(const Request &request);
    void LookUpUnlessCancelled(const Request &request, Attempt &attempt);
    void RequireCancelled(const Request &request, const Attempt &attempt) const;
    void Record(const Request &request, const Attempt &attempt);
    OperationResult Reply(const Request &request, const Attempt &attempt) const;

    QSqlDatabase m_db;
    MunicipalGateway &m_gateway;
    int m_retries;
};
