#pragma once
// The e-mail of accepted NFS-e, as the server's SendEmailNFSe carries it out: each
// message goes to the client's address with the NFS-e data in the body and the NFS-e
// as a PDF attachment; a sent e-mail sets IDEMAILNFE to "E".
//
// At most once: EMAILNFSE is the delivery log. An attempt row ("A") is committed
// before the message leaves; it is also the claim that keeps a second user or server
// off the invoice. The message is handed over outside any transaction, then the
// outcome ("E" with the server's reply or the outbox file, "F" with the reason, "N"
// not confirmed) and IDEMAILNFE are written in one transaction, retried when it
// fails. An attempt left "A" past the lease is a doubt: the outbox is looked up by
// its Message-ID; where no look-up exists it is settled as not confirmed and told to
// the clerk, and only the selected mode sends it again afterwards.
//
// The answer is a report: empty when every e-mail went, else one line per invoice
// (docs/email-report.md):
//   columns  1-37  "NFS-e <number> não enviada" (or "não confirmada"), padded with blanks
//   columns 38-44  "Filial "
//   columns 45-48  CDFILIAL, padded with blanks to 4
//   columns 49-51  " - "
//   columns 52-61  NRLANCTONF, padded with blanks to 10
//   columns 62-    ": " and the reason
// Lines end with CR LF; the last has no line end.
#include "platform/appserver/operations/OperationReply.h"

#include "platform/appserver/email/MailTransport.h"
#include "platform/appserver/email/NfseDocument.h"
#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QSqlDatabase>


class EmailDispatch {
public:
    // `documents` gives the DANFSe of an NFS-e of the national standard; when it cannot
    // be had the PDF is ours, marked as standing in for it. Other NFS-e have ours.
    EmailDispatch(QSqlDatabase db, MailTransport &transport, MailSettings settings, DocumentSource documents = {});

    // One accepted invoice, whatever its e-mail status; to `to` (addresses separated
    // by ";" or ",") instead of the client's when it is not empty.
    QString SendOne(const InvoiceKey &key, const QString &operatorName, const QString &to = {});
    // The PDF of an accepted NFS-e, as the e-mail attaches it, and its file name.
    // Throws EMailError (not found, not accepted) or EPdfFailure.
    QByteArray Pdf(const InvoiceKey &key, QString &fileName);
    // Invoices still pending e-mail; those sent meanwhile by someone else, being sent
    // now, or cancelled are skipped without a line.
    QString SendPending(const QList<InvoiceKey> &keys, const QString &operatorName);

    // "não enviada": nothing reached the client in this call. "não confirmada": the
    // message may have reached the client; the clerk decides whether to send again.
    enum class Line { NotSent, Unconfirmed };
    static QString ReportLine(const InvoiceKey &key, const QString &nfseNumber, const QString &reason,
                              Line kind = Line::NotSent);

private:
    enum class Mode { One, Pending };
    struct Result {
        QString reason; // empty: sent or skipped
        Line kind = Line::NotSent;
    };
    struct Attempt;
    Result Send(const InvoiceKey &key, Mode mode, const QString &operatorName, QString &nfseNumber,
                const QString &toOverride = {});
    // Settles an interrupted attempt; true when the invoice may be sent now.
    bool Settle(const InvoiceKey &key, const Attempt &open, Mode mode, Result &result);
    // Inserts the attempt row in its own transaction; false (with `result`) when the
    // invoice is no longer to be sent or someone else holds it.
    bool Claim(const InvoiceKey &key, Mode mode, const QString &nfse, const QString &to, const QString &messageId,
               const QString &operatorName, Result &result);
    // Writes an attempt's outcome, with IDEMAILNFE when sent; retried. False when it
    // could not be written.
    bool Record(const InvoiceKey &key, const QString &messageId, const QString &situation, const QString &reply,
                const QString &error, QString &why);
    // The PDF of `doc`: the provider's when it gives one, else ours.
    QByteArray PdfOf(NfseDocument doc) const;
    void LogFailure(const InvoiceKey &key, const QString &nfse, const QString &to, const QString &error,
                    const QString &operatorName);

    QSqlDatabase m_db;
    MailTransport &m_transport;
    MailSettings m_settings;
    DocumentSource m_documents;
};
