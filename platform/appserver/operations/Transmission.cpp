// Batch transmission of RPS: claim, call the municipality, record; and the settling
// of interrupted batches.
#include "Transmission.h"

#include "platform/appserver/gateway/SqlUtil.h"
#include "platform/appserver/gateway/TaxId.h"

#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>

struct Transmission::Candidate {
    InvoiceKey key;
    QString formerStatus;
    bool inDoubt = false; // was "2" outside a live batch: looked up before it is sent
    QVariant formerBatchCompany;
    QVariant formerBatchNumber;
    bool hasEmail = false;
    RpsRequest rps;
};

struct Transmission::Batch {
    QString company;
    QString number;
    QString municipalReg;
    QList<Candidate> items;
    int settled = 0; // RPS in doubt found issued by the look-up, recorded accepted
};

namespace {

QString Text(const QSqlQuery &q, int column) { return q.value(column).toString().trimmed(); }

ErrorRow Row(const InvoiceKey &key, const QString &code, const QString &text)
{
    return {key.branch, key.entry, code, text};
}

qint64 Cents(const QVariant &value)
{
    return qint64(std::llround(value.toDouble() * 100.0));
}

// The RPS as the municipality needs it, from the invoice, its issuing branch and its
// client. Columns of kRpsData.
const char kRpsData[] =
    "SELECT N.CDINSCMUNI, N.CDSERIERPSNOTA, N.NRRPS, N.DTEMISSAORPS, N.DTEMISSAO, N.NRINSJURNF, "
    "N.NMRAZSOCCLIE, N.VRNOTAFISC, N.CDITEMSERV, N.DSDISCRIMSERV, F.NRCNPJFILI, C.DSEMAILNFSE "
    "FROM NOTAFISCAL N "
    "LEFT JOIN FILIAL F ON F.CDFILIAL = N.CDFILIEMIT "
    "LEFT JOIN CLIENTE C ON C.CDCLIENTE = N.CDCLIENTE "
    "WHERE N.CDFILIAL = ? AND N.NRLANCTONF = ?";

void FillRps(const QSqlQuery &q, RpsRequest &rps, bool &hasEmail)
{
    rps.municipalReg = Text(q, 0);
    rps.rpsSeries = Text(q, 1);
    rps.rpsNumber = Text(q, 2);
    rps.rpsIssued = q.value(3).isNull() ? q.value(4).toDateTime() : q.value(3).toDateTime();
    rps.competence = rps.rpsIssued.date();
    rps.clientTaxId = TaxId::DigitsOnly(Text(q, 5));
    rps.clientName = Text(q, 6);
    rps.amountCents = Cents(q.value(7));
    rps.serviceCode = Text(q, 8);
    rps.serviceText = Text(q, 9);
    rps.providerCnpj = Text(q, 10);
    hasEmail = !Text(q, 11).isEmpty();
}

// Whether a batch is still running within its lease: the call that holds its RPS may
// still answer, so nobody else settles or sends them.
bool InLiveBatch(Sql::StatementCache &db, const QVariant &company, const QVariant &batch, const QDateTime &limit)
{
    QSqlQuery &live = db.Exec(QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE CDEMPLOTERPS = ? "
                                             "AND NRSEQLOTERPS = ? AND IDSITUACAO = 'P' AND DTINICIO >= ?"),
                              {company, batch, limit});
    return Sql::Next(live) && live.value(0).toInt() > 0;
}

// Writes the errors and warnings of an invoice's last operation, replacing older ones.
void WriteMessages(Sql::StatementCache &db, const InvoiceKey &key, const QList<GatewayMessage> &messages,
                   const QString &batch)
{
    db.Exec(QStringLiteral("DELETE FROM ERROSNF WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
              {key.branch, key.entry});
    for (const GatewayMessage &m : messages)
        db.Exec(QStringLiteral("INSERT INTO ERROSNF (CDFILIAL, NRLANCTONF, IDTIPOERRO, CDERRO, DSERRO, "
                                     "NRSEQLOTERPS) VALUES (?, ?, ?, ?, ?, ?)"),
                  {key.branch, key.entry, m.warning ? QStringLiteral("A") : QStringLiteral("E"), m.code,
                   m.text.left(1000), batch});
}

// The warning of an RPS whose NFS-e was found by a look-up instead of an answer.
GatewayMessage SettledMessage(const RpsOutcome &there)
{
    return {QStringLiteral("SRV006"),
            QStringLiteral("RPS conciliada por consulta ao município: NFS-e %1.").arg(there.nfseNumber), true};
}

QString Flag(bool on) { return on ? QStringLiteral("S") : QStringLiteral("N"); }

// " (why)", or nothing when the failure has no text (a lost connection may have none).
QString Why(const std::exception &failure)
{
    const QString text = QString::fromUtf8(failure.what()).trimmed();
    return text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(text);
}

// Writes an accepted outcome on an invoice that is still "2" in `batch`. True when
// the invoice was still waiting for it.
bool WriteAccepted(Sql::StatementCache &db, const InvoiceKey &key, const QVariant &company, const QVariant &batch,
                   const RpsOutcome &o, bool hasEmail)
{
    bool warnings = false;
    for (const GatewayMessage &m : o.messages)
        warnings = warnings || m.warning;
    QSqlQuery &update = db.Exec(
        QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '4', NRNOTAFISCSE = ?, CDVERIFNFSE = ?, "
                       "DTEMISSAONFSE = ?, DTCOMPETNFSE = ?, IDSTATUSNFSE = ?, "
                       "IDSTATUS = CASE WHEN ? = 'S' THEN 'E' ELSE IDSTATUS END, "
                       "IDEMAILNFE = CASE WHEN ? = 'S' THEN 'P' ELSE IDEMAILNFE END, "
                       "IDERROS = 'N', IDAVISOS = ? "
                       "WHERE CDFILIAL = ? AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' "
                       "AND CDEMPLOTERPS IS NOT DISTINCT FROM ? AND NRSEQLOTERPS IS NOT DISTINCT FROM ?"),
        {o.nfseNumber, o.verificationCode, o.nfseIssued, QDateTime(o.competence, QTime(0, 0)),
         o.cancelled ? QStringLiteral("C") : QStringLiteral("N"), Flag(o.cancelled), Flag(hasEmail),
         Flag(warnings), key.branch, key.entry, company, batch});
    return update.numRowsAffected() > 0;
}

} // namespace

TransmissionSettings TransmissionSettings::FromSettings(const SettingValue &value)
{
    TransmissionSettings settings;
    settings.leaseSeconds = SettingInt(value, QStringLiteral("gateway/leaseseconds"), 600, 30, 86400 * 365);
    return settings;
}

Transmission::Transmission(QSqlDatabase db, MunicipalGateway &gateway, TransmissionSettings settings)
    : m_db(std::move(db)), m_gateway(gateway), m_settings(settings)
{
}

QList<Transmission::Batch> Transmission::Claim(const QList<InvoiceKey> &keys, const QString &operatorCode,
                                               QList<ErrorRow> &notSent)
{
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-m_settings.leaseSeconds);
    return Sql::InTransaction(m_db, m_settings.retries, [&] {
        notSent.clear();
        Sql::StatementCache cache(m_db);
        QList<Batch> batches;
        for (const InvoiceKey &key : keys) {
            QSqlQuery &row = cache.Exec(
                QStringLiteral("SELECT IDTRANSMISRPS, CDEMPRESA, CDINSCMUNI, CDEMPLOTERPS, NRSEQLOTERPS, "
                               "NRNOTAFISCSE FROM NOTAFISCAL WHERE CDFILIAL = ? AND NRLANCTONF = ? WITH LOCK"),
                {key.branch, key.entry});
            if (!Sql::Next(row)) {
                notSent << Row(key, QStringLiteral("SRV001"),
                               QStringLiteral("Nota fiscal não encontrada (filial %1, lançamento %2).")
                                   .arg(key.branch, key.entry));
                continue;
            }
            const QString status = Text(row, 0);
            if (status == u"4") {
                notSent << Row(key, QStringLiteral("SRV002"),
                               QStringLiteral("RPS já aceita na NFS-e %1; não foi enviada novamente.")
                                   .arg(Text(row, 5)));
                continue;
            }
            const bool inDoubt = status == u"2" && !InLiveBatch(cache, row.value(3), row.value(4), limit);
            if (status == u"2" && !inDoubt) {
                notSent << Row(key, QStringLiteral("SRV003"),
                               QStringLiteral("RPS em transmissão no lote %1; não foi enviada novamente.")
                                   .arg(Text(row, 4)));
                continue;
            }
            if (status != u"1" && status != u"3" && !inDoubt) {
                notSent << Row(key, QStringLiteral("SRV004"),
                               QStringLiteral("Situação de transmissão \"%1\" não permite o envio da RPS.")
                                   .arg(status));
                continue;
            }
            Candidate c;
            c.key = key;
            c.formerStatus = status;
            c.inDoubt = inDoubt;
            c.formerBatchCompany = row.value(3);
            c.formerBatchNumber = row.value(4);
            QSqlQuery &data = cache.Exec(QString::fromLatin1(kRpsData), {key.branch, key.entry});
            Sql::Next(data);
            FillRps(data, c.rps, c.hasEmail);

            const QString company = Text(row, 1);
            auto batch = std::find_if(batches.begin(), batches.end(), [&](const Batch &b) {
                return b.company == company && b.municipalReg == c.rps.municipalReg;
            });
            if (batch == batches.end()) {
                batches.append(Batch{company, QString(), c.rps.municipalReg, {}});
                batch = batches.end() - 1;
            }
            batch->items.append(c);
        }

        const QDateTime now = QDateTime::currentDateTime();
        for (Batch &batch : batches) {
            QSqlQuery &next = cache.Exec(QStringLiteral("SELECT NEXT VALUE FOR GEN_LOTERPS FROM RDB$DATABASE"));
            Sql::Next(next);
            batch.number = QString::number(next.value(0).toLongLong());
            cache.Exec(QStringLiteral("INSERT INTO LOTERPS (CDEMPLOTERPS, NRSEQLOTERPS, CDINSCMUNI, CDOPERADOR, "
                                           "DTINICIO, IDSITUACAO, QTRPS) VALUES (?, ?, ?, ?, ?, 'P', ?)"),
                      {batch.company, batch.number, batch.municipalReg, operatorCode.left(30), now,
                       int(batch.items.size())});
            for (const Candidate &c : batch.items)
                cache.Exec(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2', CDEMPLOTERPS = ?, "
                                               "NRSEQLOTERPS = ? WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                          {batch.company, batch.number, c.key.branch, c.key.entry});
        }
        return batches;
    });
}

void Transmission::Record(const Batch &batch, const QList<RpsOutcome> &outcomes, int &accepted,
                          int &rejected, QList<ErrorRow> &errors)
{
    struct Tally { int accepted = 0, rejected = 0; QList<ErrorRow> errors; };
    const Tally tally = Sql::InTransaction(m_db, m_settings.retries, [&] {
        Tally t;
        Sql::StatementCache cache(m_db);
        for (qsizetype i = 0; i < batch.items.size(); ++i) {
            const Candidate &c = batch.items[i];
            const RpsOutcome &o = outcomes[i];
            if (o.accepted) {
                if (!WriteAccepted(cache, c.key, batch.company, batch.number, o, c.hasEmail))
                    continue; // settled meanwhile by a recovery: its row says what happened
                ++t.accepted;
            } else {
                QSqlQuery &update = cache.Exec(
                    QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '3', IDERROS = 'S', IDAVISOS = 'N' "
                                   "WHERE CDFILIAL = ? AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' "
                                   "AND CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                    {c.key.branch, c.key.entry, batch.company, batch.number});
                if (update.numRowsAffected() == 0)
                    continue;
                ++t.rejected;
            }
            WriteMessages(cache, c.key, o.messages, batch.number);
            for (const GatewayMessage &m : o.messages)
                t.errors << Row(c.key, m.code, m.text);
        }
        cache.Exec(QStringLiteral("UPDATE LOTERPS SET IDSITUACAO = 'C', DTFIM = ?, QTACEITAS = ?, "
                                       "QTREJEITADAS = ? WHERE CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                  {QDateTime::currentDateTime(), t.accepted + batch.settled, t.rejected, batch.company,
                   batch.number});
        return t;
    });
    accepted += tally.accepted;
    rejected += tally.rejected;
    errors << tally.errors;
}

void Transmission::Restore(const Batch &batch, const QString &why)
{
    Sql::InTransaction(m_db, m_settings.retries, [&] {
        for (const Candidate &c : batch.items)
            Sql::Exec(m_db, QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = ?, CDEMPLOTERPS = ?, "
                                           "NRSEQLOTERPS = ? WHERE CDFILIAL = ? AND NRLANCTONF = ? "
                                           "AND IDTRANSMISRPS = '2' AND CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                      {c.formerStatus, c.formerBatchCompany, c.formerBatchNumber, c.key.branch, c.key.entry,
                       batch.company, batch.number});
        Sql::Exec(m_db, QStringLiteral("UPDATE LOTERPS SET IDSITUACAO = 'F', DTFIM = ?, DSMENSAGEM = ? "
                                       "WHERE CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                  {QDateTime::currentDateTime(), why.left(500), batch.company, batch.number});
    });
}

void Transmission::SettleOwnDoubts(Batch &batch, QList<ErrorRow> &errors)
{
    QList<Candidate> toSend;
    for (Candidate &c : batch.items) {
        if (!c.inDoubt) {
            toSend << c;
            continue;
        }
        const std::optional<RpsOutcome> there = m_gateway.LookUpRps(c.rps.municipalReg, c.rps.rpsSeries,
                                                                    c.rps.rpsNumber);
        if (!there) {
            // The municipality never got it: pending, and sent now.
            c.inDoubt = false;
            c.formerStatus = QStringLiteral("1");
            toSend << c;
            continue;
        }
        const bool written = Sql::InTransaction(m_db, m_settings.retries, [&] {
            Sql::StatementCache cache(m_db);
            if (!WriteAccepted(cache, c.key, batch.company, batch.number, *there, c.hasEmail))
                return false;
            WriteMessages(cache, c.key, {SettledMessage(*there)}, batch.number);
            return true;
        });
        if (written) {
            ++batch.settled;
            errors << Row(c.key, QStringLiteral("SRV006"), SettledMessage(*there).text);
        }
    }
    batch.items = toSend;
}

OperationResult Transmission::Run(const QList<InvoiceKey> &requested, const QString &operatorCode)
{
    OperationResult result;
    QList<InvoiceKey> keys;
    QSet<QString> seen;
    for (const InvoiceKey &k : requested) {
        const InvoiceKey key{k.branch.trimmed(), k.entry.trimmed()};
        if (!seen.contains(key.branch + u'|' + key.entry)) {
            seen.insert(key.branch + u'|' + key.entry);
            keys << key;
        }
    }
    if (keys.isEmpty()) {
        result.message = QStringLiteral("Nenhuma RPS pendente ou rejeitada foi informada para transmissão.");
        return result;
    }
    // One lock order for every client: overlapping batches wait instead of deadlocking.
    std::sort(keys.begin(), keys.end(), [](const InvoiceKey &a, const InvoiceKey &b) {
        return a.branch != b.branch ? a.branch < b.branch : a.entry < b.entry;
    });

    QList<Batch> batches;
    QList<ErrorRow> notSent;
    try {
        batches = Claim(keys, operatorCode, notSent);
    } catch (const std::exception &failure) {
        result.message = QStringLiteral("Não foi possível reservar as RPS para transmissão: %1")
                             .arg(QString::fromUtf8(failure.what()));
        return result;
    }

    int accepted = 0, rejected = 0, unsent = int(notSent.size()), processed = 0, restored = 0;
    QStringList failures;
    result.errors = notSent;
    for (Batch &batch : batches) {
        // The RPS of this call that an earlier one left without an answer: looked up
        // first, so that an issued one is recorded and never sent again.
        QString lookUpFailure;
        try {
            SettleOwnDoubts(batch, result.errors);
            accepted += batch.settled;
        } catch (const EGatewayUnavailable &down) {
            lookUpFailure = QString::fromUtf8(down.what());
        } catch (const std::exception &failure) {
            lookUpFailure = QString::fromUtf8(failure.what());
        }
        if (!lookUpFailure.isEmpty()) {
            // Nothing of the batch is sent: those in doubt stay "2" until a look-up answers.
            failures << QStringLiteral("A consulta ao município das RPS sem resposta falhou (%1); nenhuma RPS "
                                       "do lote %2 foi enviada.").arg(lookUpFailure, batch.number);
            unsent += int(batch.items.size());
            try {
                Restore(batch, lookUpFailure);
                ++restored;
            } catch (const std::exception &) {
            }
            for (const Candidate &c : batch.items)
                result.errors << Row(c.key, c.inDoubt ? QStringLiteral("SRV008") : QStringLiteral("SRV005"),
                                     c.inDoubt ? QStringLiteral("RPS sem resposta do município: continua transmitida "
                                                                "até que a consulta ao município responda.")
                                               : QStringLiteral("RPS não transmitida: %1").arg(lookUpFailure));
            continue;
        }
        if (batch.items.isEmpty()) {
            // Every RPS of it was issued already: nothing to send, the batch concludes.
            try {
                Record(batch, {}, accepted, rejected, result.errors);
                ++processed;
            } catch (const std::exception &failure) {
                failures << QStringLiteral("O lote %1 não pôde ser concluído%2.").arg(batch.number, Why(failure));
            }
            continue;
        }
        QList<RpsRequest> requests;
        for (const Candidate &c : batch.items)
            requests << c.rps;
        QList<RpsOutcome> outcomes;
        try {
            outcomes = m_gateway.GenerateNfse(batch.number, requests);
            if (outcomes.size() != requests.size())
                throw EGatewayUnavailable("Resposta do serviço de NFS-e do município incompleta.");
        } catch (const EGatewayUnavailable &down) {
            const QString why = QString::fromUtf8(down.what());
            failures << why;
            unsent += int(batch.items.size());
            try {
                Restore(batch, why);
                ++restored;
            } catch (const std::exception &failure) {
                // Left "2" in a batch in progress: settled after its lease.
                failures << QStringLiteral("As RPS do lote %1 não puderam voltar à situação anterior%2; "
                                           "elas continuam em transmissão e serão conciliadas com o município "
                                           "pelo servidor.")
                                .arg(batch.number, Why(failure));
            }
            for (const Candidate &c : batch.items)
                result.errors << Row(c.key, QStringLiteral("SRV005"),
                                     QStringLiteral("RPS não transmitida: %1").arg(why));
            continue;
        }
        try {
            Record(batch, outcomes, accepted, rejected, result.errors);
            ++processed;
        } catch (const std::exception &failure) {
            // The municipality answered but the answer is not stored; the batch stays
            // in progress and is settled by a look-up after its lease.
            failures << QStringLiteral("O resultado do lote %1 não pôde ser gravado%2; ele será conciliado "
                                       "com o município pelo servidor.")
                            .arg(batch.number, Why(failure));
            for (const Candidate &c : batch.items)
                result.errors << Row(c.key, QStringLiteral("SRV007"),
                                     QStringLiteral("Resultado da RPS não gravado; será conciliado com o "
                                                    "município pelo servidor."));
        }
    }

    result.SortErrors();
    if (!batches.isEmpty() && processed == 0) {
        result.ok = false;
        result.message = failures.join(u' ');
        // Only when it is true: a batch whose answer or restoration could not be
        // written is still in transmission.
        if (restored == batches.size())
            result.message += QStringLiteral(" As RPS voltaram à situação anterior.");
        return result;
    }
    result.ok = true;
    result.message = QStringLiteral("Transmissão concluída: %1 RPS aceita(s), %2 rejeitada(s)").arg(accepted).arg(rejected);
    if (unsent > 0)
        result.message += QStringLiteral(", %1 não enviada(s)").arg(unsent);
    result.message += u'.';
    if (!failures.isEmpty())
        result.message += u' ' + failures.join(u' ');
    return result;
}

RecoveryOutcome Transmission::RecoverInterrupted(const RecoveryOptions &options)
{
    RecoveryOutcome outcome;
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-m_settings.leaseSeconds);
    // Invoices "2" outside a live batch: their batch is past its lease, or has no
    // LOTERPS row in progress at all (the claim writes both in one transaction, so
    // only data from elsewhere looks like that).
    struct Pending { InvoiceKey key; QVariant company, batch; QString reg, series, number; bool hasEmail; };
    QList<Pending> pending;
    {
        QSqlQuery q = Sql::Exec(m_db,
            QStringLiteral("SELECT N.CDFILIAL, N.NRLANCTONF, N.CDEMPLOTERPS, N.NRSEQLOTERPS, N.CDINSCMUNI, "
                           "N.CDSERIERPSNOTA, N.NRRPS, C.DSEMAILNFSE FROM NOTAFISCAL N "
                           "LEFT JOIN CLIENTE C ON C.CDCLIENTE = N.CDCLIENTE "
                           "WHERE N.IDTRANSMISRPS = '2' AND NOT EXISTS (SELECT 1 FROM LOTERPS L "
                           "WHERE L.CDEMPLOTERPS = N.CDEMPLOTERPS AND L.NRSEQLOTERPS = N.NRSEQLOTERPS "
                           "AND L.IDSITUACAO = 'P' AND L.DTINICIO >= ?)"),
            {limit});
        while (Sql::Next(q))
            pending << Pending{{Text(q, 0), Text(q, 1)}, q.value(2), q.value(3), Text(q, 4), Text(q, 5), Text(q, 6),
                               !Text(q, 7).isEmpty()};
    }
    QList<std::optional<RpsOutcome>> found;
    try {
        for (const Pending &p : pending) {
            if (options.stop && options.stop->load()) {
                outcome.abandoned = true;
                return outcome;
            }
            found << m_gateway.LookUpRps(p.reg, p.series, p.number);
        }
    } catch (const EGatewayUnavailable &) {
        outcome.unreachable = true; // tried again at the next run
        return outcome;
    }
    struct Tally { int settled = 0, accepted = 0; };
    const Tally tally = Sql::InTransaction(m_db, m_settings.retries, [&] {
        Tally t;
        Sql::StatementCache cache(m_db);
        for (qsizetype i = 0; i < pending.size(); ++i) {
            const Pending &p = pending[i];
            if (found[i]) {
                if (WriteAccepted(cache, p.key, p.company, p.batch, *found[i], p.hasEmail)) {
                    ++t.settled;
                    ++t.accepted;
                    WriteMessages(cache, p.key, {SettledMessage(*found[i])}, p.batch.toString());
                }
            } else {
                // Never reached the municipality: pending again, to be sent anew.
                QSqlQuery &update = cache.Exec(
                    QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '1' WHERE CDFILIAL = ? "
                                   "AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' "
                                   "AND CDEMPLOTERPS IS NOT DISTINCT FROM ? "
                                   "AND NRSEQLOTERPS IS NOT DISTINCT FROM ?"),
                    {p.key.branch, p.key.entry, p.company, p.batch});
                // Counted only when still waiting: a concurrent run may have settled it.
                if (update.numRowsAffected() > 0)
                    ++t.settled;
            }
        }
        Sql::Exec(m_db, QStringLiteral("UPDATE LOTERPS SET IDSITUACAO = 'R', DTFIM = ? "
                                       "WHERE IDSITUACAO = 'P' AND DTINICIO < ?"),
                  {QDateTime::currentDateTime(), limit});
        return t;
    });
    outcome.settled = tally.settled;
    outcome.accepted = tally.accepted;
    return outcome;
}
