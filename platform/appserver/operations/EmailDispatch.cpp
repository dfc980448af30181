// Sending the NFS-e e-mails and writing the report.
#include "EmailDispatch.h"

#include "platform/appserver/email/NfsePdf.h"
#include "platform/appserver/gateway/SqlUtil.h"
#include "platform/appserver/gateway/TaxId.h"

#include <QSqlQuery>

#include <cmath>

namespace {

QString Text(const QSqlQuery &q, int column) { return q.value(column).toString().trimmed(); }

// Columns of the document query.
const char kDocument[] =
    "SELECT N.NRNOTAFISCSE, N.CDVERIFNFSE, N.DTEMISSAONFSE, N.DTCOMPETNFSE, N.CDSERIERPSNOTA, N.NRRPS, "
    "N.VRNOTAFISC, N.DSDISCRIMSERV, N.NMRAZSOCCLIE, N.NRINSJURNF, N.CDINSCMUNI, C.DSEMAILNFSE, "
    "E.NMRAZSOCEMPR, F.NRCNPJFILI, F.DSENDERECO, M.NMMUNICIPIO, M.SGESTADO "
    "FROM NOTAFISCAL N "
    "LEFT JOIN CLIENTE C ON C.CDCLIENTE = N.CDCLIENTE "
    "LEFT JOIN EMPRESA E ON E.CDEMPRESA = N.CDEMPRESA "
    "LEFT JOIN FILIAL F ON F.CDFILIAL = N.CDFILIEMIT "
    "LEFT JOIN MUNICIPIO M ON M.CDPAIS = F.CDPAIS AND M.SGESTADO = F.SGESTADO AND M.CDMUNICIPIO = F.CDMUNICIPIO "
    "WHERE N.CDFILIAL = ? AND N.NRLANCTONF = ?";

NfseDocument Document(const QSqlQuery &q)
{
    NfseDocument d;
    d.nfseNumber = Text(q, 0);
    d.verificationCode = Text(q, 1);
    d.issued = q.value(2).toDateTime();
    d.competence = q.value(3).toDate();
    d.rpsSeries = Text(q, 4);
    d.rpsNumber = Text(q, 5);
    d.amountCents = qint64(std::llround(q.value(6).toDouble() * 100.0));
    d.serviceText = Text(q, 7);
    d.clientName = Text(q, 8);
    d.clientTaxId = TaxId::DigitsOnly(Text(q, 9));
    d.providerMunicipalReg = Text(q, 10);
    d.clientEmail = Text(q, 11);
    d.providerName = Text(q, 12);
    d.providerCnpj = Text(q, 13);
    d.providerAddress = Text(q, 14);
    if (!Text(q, 15).isEmpty())
        d.providerCity = Text(q, 16).isEmpty() ? Text(q, 15) : QStringLiteral("%1 - %2").arg(Text(q, 15), Text(q, 16));
    return d;
}

} // namespace

EmailDispatch::EmailDispatch(QSqlDatabase db, MailTransport &transport, MailSettings settings)
    : m_db(std::move(db)), m_transport(transport), m_settings(std::move(settings))
{
}

QString EmailDispatch::ReportLine(const InvoiceKey &key, const QString &nfseNumber, const QString &reason)
{
    const QString head = (nfseNumber.isEmpty() ? QStringLiteral("NFS-e não enviada")
                                               : QStringLiteral("NFS-e %1 não enviada").arg(nfseNumber))
                             .leftJustified(37, u' ', true);
    return head + QStringLiteral("Filial ") + key.branch.leftJustified(4, u' ', true) + QStringLiteral(" - ")
           + key.entry.leftJustified(10, u' ', true) + QStringLiteral(": ") + QString(reason).replace(u'\n', u' ');
}

QString EmailDispatch::SendOne(const InvoiceKey &key, const QString &operatorName)
{
    QString nfse;
    const QString reason = Send({key.branch.trimmed(), key.entry.trimmed()}, Mode::One, operatorName, nfse);
    return reason.isEmpty() ? QString() : ReportLine(key, nfse, reason);
}

QString EmailDispatch::SendPending(const QList<InvoiceKey> &keys, const QString &operatorName)
{
    QStringList lines;
    QList<InvoiceKey> done;
    for (const InvoiceKey &raw : keys) {
        const InvoiceKey key{raw.branch.trimmed(), raw.entry.trimmed()};
        if (done.contains(key))
            continue;
        done << key;
        QString nfse;
        const QString reason = Send(key, Mode::Pending, operatorName, nfse);
        if (!reason.isEmpty())
            lines << ReportLine(key, nfse, reason);
    }
    return lines.join(QStringLiteral("\r\n"));
}

void EmailDispatch::Log(const InvoiceKey &key, const QString &nfse, const QString &to, bool sent,
                        const QString &error, const QString &operatorName)
{
    try {
        Sql::Exec(m_db, QStringLiteral("INSERT INTO EMAILNFSE (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, DSDESTINO, DTENVIO, "
                                       "IDSITUACAO, DSMEIO, DSERRO, CDOPERADOR) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {key.branch, key.entry, nfse, to.left(300), QDateTime::currentDateTime(),
                   sent ? QStringLiteral("E") : QStringLiteral("F"), m_transport.Describe().left(300),
                   error.left(1000), operatorName.left(80)});
    } catch (const std::exception &) {
        // The log is a record, not a condition of sending.
    }
}

QString EmailDispatch::Send(const InvoiceKey &key, Mode mode, const QString &operatorName, QString &nfseNumber)
{
    Sql::Begin(m_db);
    QString to;
    try {
        QSqlQuery lock = Sql::Exec(m_db,
            QStringLiteral("SELECT IDTRANSMISRPS, IDEMAILNFE, IDSTATUS, NRNOTAFISCSE FROM NOTAFISCAL "
                           "WHERE CDFILIAL = ? AND NRLANCTONF = ? WITH LOCK"), {key.branch, key.entry});
        if (!Sql::Next(lock)) {
            Sql::Rollback(m_db);
            return QStringLiteral("nota fiscal não encontrada.");
        }
        nfseNumber = Text(lock, 3);
        if (Text(lock, 0) != u"4") {
            Sql::Rollback(m_db);
            return QStringLiteral("a NFS-e não foi aceita pelo município.");
        }
        if (mode == Mode::Pending && Text(lock, 1) != u"P") {
            Sql::Rollback(m_db);
            return {}; // sent meanwhile, nothing to do
        }
        if (Text(lock, 2) == u"E") {
            Sql::Rollback(m_db);
            return QStringLiteral("a NFS-e está cancelada.");
        }
        QSqlQuery data = Sql::Exec(m_db, QString::fromLatin1(kDocument), {key.branch, key.entry});
        Sql::Next(data);
        const NfseDocument doc = Document(data);
        to = doc.clientEmail;
        if (to.isEmpty()) {
            Sql::Rollback(m_db);
            return QStringLiteral("cliente sem endereço de e-mail cadastrado.");
        }
        if (m_settings.fromAddress.isEmpty())
            throw EMailError("remetente dos e-mails não configurado no servidor ([email] from).");

        MailMessage message;
        message.fromAddress = m_settings.fromAddress;
        message.fromName = m_settings.fromName.isEmpty() ? doc.providerName : m_settings.fromName;
        message.to = MailMessage::ParseAddressList(to);
        message.subject = NfseText::Subject(doc);
        message.body = NfseText::Body(doc);
        message.attachments.append({NfsePdf::FileName(doc), "application/pdf", NfsePdf::Render(doc)});
        m_transport.Send(message);

        Sql::Exec(m_db, QStringLiteral("UPDATE NOTAFISCAL SET IDEMAILNFE = 'E', DTEMAILNFE = ? "
                                       "WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                  {QDateTime::currentDateTime(), key.branch, key.entry});
        Sql::Commit(m_db);
    } catch (const ESqlFailure &failure) {
        Sql::Rollback(m_db);
        if (failure.IsCollision())
            return mode == Mode::Pending ? QString()
                                         : QStringLiteral("a nota fiscal está sendo enviada por outro usuário.");
        Log(key, nfseNumber, to, false, QString::fromUtf8(failure.what()), operatorName);
        return QStringLiteral("falha no banco de dados: %1").arg(QString::fromUtf8(failure.what()));
    } catch (const std::exception &failure) {
        Sql::Rollback(m_db);
        QString reason = QString::fromUtf8(failure.what());
        if (!reason.isEmpty())
            reason[0] = reason[0].toLower();
        Log(key, nfseNumber, to, false, reason, operatorName);
        return reason;
    }
    Log(key, nfseNumber, to, true, QString(), operatorName);
    return {};
}
