#pragma once
// What the server keeps about one invoice beyond the list, as the screen asks for it:
// the stored errors and warnings, the cancellation, the e-mail delivery log and the
// business-day calendar of the deadline. The server's packet writers and the screen's
// record sets both read these field tables.
#include "platform/framework/core/data/FieldType.h"

#include <QList>
#include <QString>

namespace InvoiceHistory {

namespace Method {
// (branch, entry): the stored errors and warnings, the errors list's four fields.
inline constexpr char GetErrosNF[] = "GetErrosNF";
// (branch, entry): one row (CancelFields) when the NFS-e is cancelled, else none.
inline constexpr char GetCancelamentoNF[] = "GetCancelamentoNF";
// (branch, entry): every e-mail attempt (EmailLogFields), oldest first.
inline constexpr char GetEmailLogNF[] = "GetEmailLogNF";
// (IBGE municipality): [deadline in business days, holidays packet (HolidayFields)].
inline constexpr char GetCalendario[] = "GetCalendario";
// (branch, entry): [file name, the accepted NFS-e's PDF in base64].
inline constexpr char GetPdfNFSe[] = "GetPdfNFSe";
// (branch, entry, addresses): the NFS-e e-mailed to the addresses the clerk typed;
// the report of SendEmailNFSe's selected mode.
inline constexpr char SendEmailNFSePara[] = "SendEmailNFSePara";
} // namespace Method

inline QList<TFieldDef> CancelFields()
{
    return {{QStringLiteral("DTCANCEL"), ftDateTime, 0},
            {QStringLiteral("CDMOTIVO"), ftString, 2},
            {QStringLiteral("DSMOTIVO"), ftString, 100},
            {QStringLiteral("CDOPERADOR"), ftString, 80}};
}

// IDSITUACAO as EMAILNFSE stores it: "A" in progress, "E" sent, "F" failed, "N" not
// confirmed. DSRETORNO: the SMTP server's reply on "E", the cause otherwise.
inline QList<TFieldDef> EmailLogFields()
{
    return {{QStringLiteral("DTENVIO"), ftDateTime, 0},
            {QStringLiteral("DSDESTINO"), ftString, 300},
            {QStringLiteral("IDSITUACAO"), ftString, 1},
            {QStringLiteral("DSRETORNO"), ftString, 1000},
            {QStringLiteral("CDOPERADOR"), ftString, 80}};
}

// IDANUAL "S": the day and month every year from NRANOINICIO on (0: always);
// "N": that date only.
inline QList<TFieldDef> HolidayFields()
{
    return {{QStringLiteral("DTFERIADO"), ftDateTime, 0},
            {QStringLiteral("IDANUAL"), ftString, 1},
            {QStringLiteral("NRANOINICIO"), ftInteger, 0},
            {QStringLiteral("DSFERIADO"), ftString, 60}};
}

} // namespace InvoiceHistory
