#pragma once
// The cancellation of an accepted NFS-e, as the server's Cancelamento carries it out:
// the reason code is read from the text the user chose ("01 - Erro na Emissão"), the
// invoice must be accepted and not cancelled or barred (IDSTATUS "A" or "E"), and the
// NFS-e number must be the invoice's. The municipality cancels first; then one
// transaction bars a new cancellation (IDSTATUS "E", IDSTATUSNFSE "C") and records
// the reason and the operator in NFSECANCEL.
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
    QSqlDatabase m_db;
    MunicipalGateway &m_gateway;
    int m_retries;
};
