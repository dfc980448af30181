#pragma once
// The e-mail of accepted NFS-e, as the server's SendEmailNFSe carries it out: each
// message goes to the client's address with the NFS-e data in the body and the NFS-e
// as a PDF attachment; a sent e-mail sets IDEMAILNFE to "E". Every attempt is logged
// in EMAILNFSE. The invoice row stays locked while its message is being sent, so
// two users sending at once never send one NFS-e twice.
//
// The answer is a report: empty when every e-mail went, else one line per failure
// (docs/email-report.md):
//   columns  1-37  "NFS-e <number> não enviada", padded with blanks
//   columns 38-44  "Filial "
//   columns 45-48  CDFILIAL, padded with blanks to 4
//   columns 49-51  " - "
//   columns 52-61  NRLANCTONF, padded with blanks to 10
//   columns 62-    ": " and the reason
// Lines end with CR LF; the last has no line end.
#include "OperationReply.h"

#include "platform/appserver/email/MailTransport.h"

#include <QSqlDatabase>

class EmailDispatch {
public:
    EmailDispatch(QSqlDatabase db, MailTransport &transport, MailSettings settings);

    // One accepted invoice, whatever its e-mail status.
    QString SendOne(const InvoiceKey &key, const QString &operatorName);
    // Invoices still pending e-mail; those sent meanwhile by someone else are skipped.
    QString SendPending(const QList<InvoiceKey> &keys, const QString &operatorName);

    static QString ReportLine(const InvoiceKey &key, const QString &nfseNumber, const QString &reason);

private:
    enum class Mode { One, Pending };
    // Empty when sent or skipped, else the reason of the failure.
    QString Send(const InvoiceKey &key, Mode mode, const QString &operatorName, QString &nfseNumber);
    void Log(const InvoiceKey &key, const QString &nfse, const QString &to, bool sent,
             const QString &error, const QString &operatorName);

    QSqlDatabase m_db;
    MailTransport &m_transport;
    MailSettings m_settings;
};
