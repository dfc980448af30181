// Sending the NFS-e e-mails, recording each attempt around the send, and writing the
// report.
#include "platform/appserver/operations/EmailDispatch.h"

#include "platform/appserver/email/NfsePdf.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/framework/core/base/TaxId.h"

#include <QSqlQuery>
#include <QThread>

#include <cmath>
#include <optional>

namespace {

QString Text(const QSqlQuery &q, int column) { return q.value(column).toString().trimmed(); }

// Columns of the document query.
const char kDocument[] =
    "SELECT N.NRNOTAFISCSE, N.CDVERIFNFSE, N.DTEMISSAONFSE, N.DTCOMPETNFSE, N.CDSERIERPSNOTA, N.NRRPS, "
    "N.VRNOTAFISC, N.DSDISCRIMSERV, N.NMRAZSOCCLIE, N.NRINSJURNF, N.CDINSCMUNI, C.DSEMAILNFSE, "
    "E.NMRAZSOCEMPR, F.NRCNPJFILI, F.DSENDERECO, M.NMMUNICIPIO, M.SGESTADO, N.IDAMBIENTENFSE, N.DSLINKNFSE, "
    "N.IDPADRAONFSE "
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
    d.environment = Text(q, 17);
    d.printLink = Text(q, 18);
    d.standard = Text(q, 19);
    return d;
}

// The invoice's state as the e-mail reads it: columns of kInvoice.
const char kInvoice[] = "SELECT IDTRANSMISRPS, IDEMAILNFE, IDSTATUS, IDSTATUSNFSE, NRNOTAFISCSE FROM NOTAFISCAL "
                        "WHERE CDFILIAL = ? AND NRLANCTONF = ?";

// How often the outcome of a sent message is tried to be written, and the pause
// before each new try: the message is gone, its record must not be.
constexpr int kRecordTries = 6;
constexpr int kRecordPauseMs = 100;

QString Moment(const QDateTime &when) { return when.toString(u"dd/MM/yyyy HH:mm:ss"); }

QString Lowered(const std::exception &failure)
{
    QString reason = QString::fromUtf8(failure.what()).trimmed();
    if (!reason.isEmpty())
        reason[0] = reason[0].toLower();
    return reason;
}

QString UnconfirmedText(const QDateTime &started)
{
    return QStringLiteral("o envio de %1 não foi confirmado e o e-mail pode ter chegado ao cliente; confirme com "
                          "ele e, se preciso, envie pela opção da NF selecionada.").arg(Moment(started));
}

} // namespace

// An attempt of an invoice still without outcome.
struct EmailDispatch::Attempt {
    QDateTime started;
    QString messageId;
    QString transport;
};

namespace {

// Why the invoice is not to be sent in this mode: nullopt to go on; an empty reason
// skips it without a line.
std::optional<QString> Refusal(const QSqlQuery &row, bool pending)
{
    if (Text(row, 0) != u"4")
        return QStringLiteral("a NFS-e não foi aceita pelo município.");
    // A cancelled NFS-e is never pending again: only an explicit request hears why.
    if (Text(row, 2) == u"E" || Text(row, 3) == u"C")
        return pending ? QString() : QStringLiteral("a NFS-e está cancelada.");
    if (pending && Text(row, 1) != u"P")
        return QString(); // sent meanwhile
    return std::nullopt;
}

QString Busy(bool pending)
{
    return pending ? QString() : QStringLiteral("a nota fiscal está sendo enviada por outro usuário.");
}

std::optional<QDateTime> LastUnconfirmed(const QSqlDatabase &db, const InvoiceKey &key)
{
    QSqlQuery q = Sql::Exec(db, QStringLiteral("SELECT FIRST 1 DTENVIO FROM EMAILNFSE WHERE CDFILIAL = ? AND "
                                               "NRLANCTONF = ? AND IDSITUACAO = 'N' ORDER BY NRSEQEMAIL DESC"),
                            {key.branch, key.entry});
    if (!Sql::Next(q))
        return std::nullopt;
    return q.value(0).toDateTime();
}

} // namespace

EmailDispatch::EmailDispatch(QSqlDatabase db, MailTransport &transport, MailSettings settings,
                             DocumentSource documents)
    : m_db(std::move(db)), m_transport(transport), m_settings(std::move(settings)), m_documents(std::move(documents))
{
}

QByteArray EmailDispatch::PdfOf(NfseDocument doc) const
{
    // An NFS-e of the national standard has its DANFSe; ours stands in for it only
    // when it cannot be had, and says so.
    if (doc.standard == u"N") {
        if (const std::optional<QByteArray> danfse =
                m_documents ? m_documents(doc.providerMunicipalReg, doc.nfseNumber) : std::nullopt)
            return *danfse;
        doc.notice = QStringLiteral("Representação gerada pelo sistema: o DANFSe oficial não pôde ser obtido.");
    }
    return NfsePdf::Render(doc);
}

QString EmailDispatch::ReportLine(const InvoiceKey &key, const QString &nfseNumber, const QString &reason, Line kind)
{
    const QString what = kind == Line::Unconfirmed ? QStringLiteral("não confirmada") : QStringLiteral("não enviada");
    const QString head = (nfseNumber.isEmpty() ? QStringLiteral("NFS-e %1").arg(what)
                                               : QStringLiteral("NFS-e %1 %2").arg(nfseNumber, what))
                             .leftJustified(37, u' ', true);
    return head + QStringLiteral("Filial ") + key.branch.leftJustified(4, u' ', true) + QStringLiteral(" - ")
           + key.entry.leftJustified(10, u' ', true) + QStringLiteral(": ")
           + QString(reason).replace(u'\r', u' ').replace(u'\n', u' ');
}

QString EmailDispatch::SendOne(const InvoiceKey &key, const QString &operatorName, const QString &to)
{
    QString nfse;
    const Result r = Send({key.branch.trimmed(), key.entry.trimmed()}, Mode::One, operatorName, nfse, to.trimmed());
    return r.reason.isEmpty() ? QString() : ReportLine(key, nfse, r.reason, r.kind);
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
        const Result r = Send(key, Mode::Pending, operatorName, nfse);
        if (!r.reason.isEmpty())
            lines << ReportLine(key, nfse, r.reason, r.kind);
    }
    return lines.join(QStringLiteral("\r\n"));
}

void EmailDispatch::LogFailure(const InvoiceKey &key, const QString &nfse, const QString &to, const QString &error,
                               const QString &operatorName)
{
    try {
        Sql::Exec(m_db, QStringLiteral("INSERT INTO EMAILNFSE (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, DSDESTINO, DTENVIO, "
                                       "DTFIM, IDSITUACAO, DSMEIO, DSERRO, CDOPERADOR) "
                                       "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 'F', ?, ?, ?)"),
                  {key.branch, key.entry, nfse, to.left(300), m_transport.Describe().left(300), error.left(1000),
                   operatorName.left(80)});
    } catch (const std::exception &) {
        // Nothing left: the failure is in the report all the same.
    }
}

QByteArray EmailDispatch::Pdf(const InvoiceKey &key, QString &fileName)
{
    QSqlQuery row = Sql::Exec(m_db, QString::fromLatin1(kInvoice), {key.branch.trimmed(), key.entry.trimmed()});
    if (!Sql::Next(row))
        throw EMailError("Nota fiscal não encontrada.");
    if (Text(row, 0) != u"4")
        throw EMailError("A NFS-e não foi aceita pelo município.");
    row.finish();
    QSqlQuery data = Sql::Exec(m_db, QString::fromLatin1(kDocument), {key.branch.trimmed(), key.entry.trimmed()});
    Sql::Next(data);
    const NfseDocument doc = Document(data);
    data.finish();
    fileName = NfsePdf::FileName(doc);
    return PdfOf(doc);
}

EmailDispatch::Result EmailDispatch::Send(const InvoiceKey &key, Mode mode, const QString &operatorName,
                                          QString &nfseNumber, const QString &toOverride)
{
    const bool pending = mode == Mode::Pending;
    QString to;
    MailMessage message;
    try {
        QSqlQuery row = Sql::Exec(m_db, QString::fromLatin1(kInvoice), {key.branch, key.entry});
        if (!Sql::Next(row))
            return {QStringLiteral("nota fiscal não encontrada."), Line::NotSent};
        nfseNumber = Text(row, 4);
        if (const auto refusal = Refusal(row, pending))
            return {*refusal, Line::NotSent};
        row.finish();

        QSqlQuery open = Sql::Exec(m_db, QStringLiteral("SELECT DTENVIO, DSMENSAGEMID, DSMEIO FROM EMAILNFSE "
                                                        "WHERE CDFILIAL = ? AND NRLANCTONF = ? AND IDSITUACAO = 'A'"),
                                   {key.branch, key.entry});
        if (Sql::Next(open)) {
            const Attempt attempt{open.value(0).toDateTime(), Text(open, 1), Text(open, 2)};
            // Counted by the database's clock, as the claim wrote its start: another
            // server's clock may run ahead and take a live attempt for an old one.
            if (attempt.started.secsTo(Sql::DatabaseNow(m_db)) < m_settings.leaseSeconds)
                return {Busy(pending), Line::NotSent};
            Result settled;
            if (!Settle(key, attempt, mode, settled))
                return settled;
        }
        if (pending) {
            if (const auto earlier = LastUnconfirmed(m_db, key))
                return {UnconfirmedText(*earlier), Line::Unconfirmed};
        }

        QSqlQuery data = Sql::Exec(m_db, QString::fromLatin1(kDocument), {key.branch, key.entry});
        Sql::Next(data);
        const NfseDocument doc = Document(data);
        data.finish();
        to = toOverride.isEmpty() ? doc.clientEmail : toOverride;
        if (to.isEmpty())
            return {QStringLiteral("cliente sem endereço de e-mail cadastrado."), Line::NotSent};
        if (m_settings.fromAddress.isEmpty())
            throw EMailError("remetente dos e-mails não configurado no servidor ([email] from).");
        if (!MailMessage::IsValidAddress(m_settings.fromAddress))
            throw EMailError(QStringLiteral("endereço do remetente inválido: \"%1\" ([email] from).")
                                 .arg(m_settings.fromAddress.left(100)).toStdString());
        message.fromAddress = m_settings.fromAddress;
        message.fromName = m_settings.fromName.isEmpty() ? doc.providerName : m_settings.fromName;
        message.to = MailMessage::ParseAddressList(to);
        to = message.to.join(QStringLiteral(", "));
        message.subject = NfseText::Subject(doc);
        message.body = NfseText::Body(doc);
        message.attachments.append({NfsePdf::FileName(doc), "application/pdf", PdfOf(doc)});
        message.setMessageId(MailMessage::NewMessageId(m_settings.fromAddress));

        Result claimed;
        if (!Claim(key, mode, nfseNumber, to, message.messageId(), operatorName, claimed))
            return claimed;
    } catch (const ESqlFailure &failure) {
        const QString why = QString::fromUtf8(failure.what());
        LogFailure(key, nfseNumber, to, why, operatorName);
        return {QStringLiteral("falha no banco de dados: %1").arg(why), Line::NotSent};
    } catch (const std::exception &failure) {
        LogFailure(key, nfseNumber, to, Lowered(failure), operatorName);
        return {Lowered(failure), Line::NotSent};
    }

    // The claim is committed: the message leaves outside any transaction.
    QString situation, reply, error;
    try {
        reply = m_transport.Send(message);
        situation = QStringLiteral("E");
    } catch (const EMailUncertain &doubt) {
        situation = QStringLiteral("N");
        error = Lowered(doubt);
    } catch (const std::exception &failure) {
        situation = QStringLiteral("F");
        error = Lowered(failure);
    }

    QString why;
    const bool recorded = Record(key, message.messageId(), situation, reply, error, why);
    if (situation == u"E") {
        if (recorded)
            return {};
        // Left "A": a later run settles it as not confirmed, never as a silent second send.
        return {QStringLiteral("o e-mail foi enviado (%1), mas o envio não pôde ser registrado no banco de dados "
                               "(%2); não o envie de novo.").arg(reply, why),
                Line::Unconfirmed};
    }
    if (situation == u"N")
        return {QStringLiteral("%1; confirme com o cliente e, se preciso, envie pela opção da NF selecionada.")
                    .arg(error.endsWith(u'.') ? error.chopped(1) : error),
                Line::Unconfirmed};
    return {error, Line::NotSent};
}

bool EmailDispatch::Settle(const InvoiceKey &key, const Attempt &open, Mode mode, Result &result)
{
    // Only the transport that made the attempt can say what became of it.
    QString where;
    const MailLookup found = open.transport == m_transport.Describe().left(300) && !open.messageId.isEmpty()
                                 ? m_transport.Lookup(open.messageId, where)
                                 : MailLookup::Unknown;
    QString situation, error;
    switch (found) {
    case MailLookup::Delivered:
        situation = QStringLiteral("E");
        break;
    case MailLookup::NotDelivered:
        situation = QStringLiteral("F");
        error = QStringLiteral("tentativa interrompida antes de o e-mail ser gravado na caixa de saída.");
        break;
    case MailLookup::Unknown:
        situation = QStringLiteral("N");
        error = QStringLiteral("tentativa interrompida sem confirmação do envio.");
        break;
    }
    Sql::InTransaction(m_db, 5, [&] {
        QSqlQuery update = Sql::Exec(m_db, QStringLiteral("UPDATE EMAILNFSE SET IDSITUACAO = ?, DTFIM = CURRENT_TIMESTAMP, "
                                                          "DSRESPOSTA = ?, DSERRO = ? "
                                                          "WHERE DSMENSAGEMID = ? AND IDSITUACAO = 'A'"),
                                     {situation, where.left(1000), error, open.messageId});
        if (situation == u"E" && update.numRowsAffected() > 0)
            Sql::Exec(m_db, QStringLiteral("UPDATE NOTAFISCAL SET IDEMAILNFE = 'E', DTEMAILNFE = ? "
                                           "WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                      {open.started, key.branch, key.entry});
    });
    switch (found) {
    case MailLookup::NotDelivered:
        return true; // nothing went: this is no second send
    case MailLookup::Delivered:
        result = {mode == Mode::Pending
                      ? QString()
                      : QStringLiteral("o e-mail já tinha sido enviado em %1 (%2); não foi enviado de novo.")
                            .arg(Moment(open.started), where),
                  Line::NotSent};
        return false;
    case MailLookup::Unknown:
        break;
    }
    result = {UnconfirmedText(open.started), Line::Unconfirmed};
    return false;
}

bool EmailDispatch::Claim(const InvoiceKey &key, Mode mode, const QString &nfse, const QString &to,
                          const QString &messageId, const QString &operatorName, Result &result)
{
    const bool pending = mode == Mode::Pending;
    try {
        return Sql::InTransaction(m_db, 5, [&]() -> bool {
            // The lock meets any other claim or outcome of this invoice since our look.
            QSqlQuery row = Sql::Exec(m_db, QString::fromLatin1(kInvoice) + QStringLiteral(" WITH LOCK"),
                                      {key.branch, key.entry});
            if (!Sql::Next(row)) {
                result = {QStringLiteral("nota fiscal não encontrada."), Line::NotSent};
                return false;
            }
            if (const auto refusal = Refusal(row, pending)) {
                result = {*refusal, Line::NotSent};
                return false;
            }
            row.finish();
            QSqlQuery open = Sql::Exec(m_db, QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE CDFILIAL = ? AND "
                                                            "NRLANCTONF = ? AND IDSITUACAO = 'A'"),
                                       {key.branch, key.entry});
            if (Sql::Next(open) && open.value(0).toInt() > 0) {
                result = {Busy(pending), Line::NotSent};
                return false;
            }
            open.finish();
            if (pending) {
                if (const auto earlier = LastUnconfirmed(m_db, key)) {
                    result = {UnconfirmedText(*earlier), Line::Unconfirmed};
                    return false;
                }
            }
            Sql::Exec(m_db, QStringLiteral("INSERT INTO EMAILNFSE (CDFILIAL, NRLANCTONF, NRNOTAFISCSE, DSDESTINO, "
                                           "DTENVIO, IDSITUACAO, DSMEIO, DSMENSAGEMID, CDOPERADOR) "
                                           "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, 'A', ?, ?, ?)"),
                      {key.branch, key.entry, nfse, to.left(300), m_transport.Describe().left(300), messageId,
                       operatorName.left(80)});
            return true;
        });
    } catch (const ESqlFailure &failure) {
        if (!failure.IsCollision())
            throw;
        result = {Busy(pending), Line::NotSent}; // another claim or outcome got there first
        return false;
    }
}

bool EmailDispatch::Record(const InvoiceKey &key, const QString &messageId, const QString &situation,
                           const QString &reply, const QString &error, QString &why)
{
    for (int attempt = 1; attempt <= kRecordTries; ++attempt) {
        try {
            Sql::Begin(m_db);
            Sql::Exec(m_db, QStringLiteral("UPDATE EMAILNFSE SET IDSITUACAO = ?, DTFIM = CURRENT_TIMESTAMP, "
                                           "DSRESPOSTA = ?, DSERRO = ? WHERE DSMENSAGEMID = ?"),
                      {situation, reply.left(1000), error.left(1000), messageId});
            if (situation == u"E")
                Sql::Exec(m_db, QStringLiteral("UPDATE NOTAFISCAL SET IDEMAILNFE = 'E', DTEMAILNFE = CURRENT_TIMESTAMP "
                                               "WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                          {key.branch, key.entry});
            Sql::Commit(m_db);
            return true;
        } catch (const ESqlFailure &failure) {
            Sql::Rollback(m_db);
            why = QString::fromUtf8(failure.what()).trimmed();
            if (attempt < kRecordTries)
                QThread::msleep(kRecordPauseMs * attempt);
        }
    }
    return false;
}
