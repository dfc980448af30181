// Transmission of RPS one at a time: claim, settle own doubts, send each, record,
// restore the unsent, reply; and the settling of interrupted batches.
#include "platform/appserver/operations/Transmission.h"

#include "platform/appserver/common/SqlUtil.h"
#include "platform/framework/core/base/TaxId.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>

// What became of one RPS of the call.
enum class Transmission::Fate {
    Waiting,   // claimed, not sent yet
    InDoubt,   // may have reached the municipality: "2" until a look-up tells
    Unsettled, // in doubt from an earlier call and not looked up now: back to its batch
    NotSent,   // certainly did not leave: back to its former status
    Accepted,
    Rejected,
    Gone,      // settled meanwhile by the server's own run: its row says what happened
};

struct Transmission::Candidate {
    InvoiceKey key;
    QString formerStatus;
    QVariant formerBatchCompany;
    QVariant formerBatchNumber;
    QVariant formerSent; // DTENVIORPS before the claim
    bool hasEmail = false;
    RpsRequest rps;
    Fate fate = Fate::Waiting;
    bool marked = false; // its sending is recorded: it may leave now
};

struct Transmission::Progress {
    int accepted = 0, rejected = 0;
    int inDoubt = 0;    // left "2" for a look-up
    int unrecorded = 0; // answered but not written: "2" for the server's run
    int restored = 0;   // not sent, back to their former status
    int refused = 0;    // not taken by the claim (SRV001 to SRV004)
    QString trouble;    // why the sending stopped; empty when it did not
    QStringList notes;
    QList<ErrorRow> errors;
};

struct Transmission::Batch {
    QString company;
    QString number;
    QString municipalReg;
    QList<Candidate> items;
    QElapsedTimer marks; // since the last marks of its RPS were committed
    bool marksUnused = false; // none of those marks has been sent on yet
    bool concluded = false;
};

// One chunk: the calls made after its marks, and what its transaction wrote (applied
// to the candidates once it committed).
struct Transmission::Chunk {
    struct Answer {
        qsizetype index;
        RpsOutcome outcome;
        bool written = false; // false: settled meanwhile by the server's own run
    };
    QList<Answer> answered;
    qsizetype end = 0;     // the first candidate it did not call
    qsizetype failed = -1; // the candidate whose call failed
    Fate failedFate = Fate::Waiting;
    QString trouble;
    QList<qsizetype> marked, gone;
    bool concluded = false;

    void ClearWrites()
    {
        marked.clear();
        gone.clear();
        concluded = false;
        for (Answer &a : answered)
            a.written = false;
    }
};

namespace {

QString Text(const QSqlQuery &q, int column) { return q.value(column).toString().trimmed(); }

ErrorRow Row(const InvoiceKey &key, const QString &code, const QString &text)
{
    return {key.branch, key.entry, code, text};
}

// Only the digits of a phone number or CEP as typed ("(43) 3322-1100").
QString Digits(const QString &text)
{
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    return digits;
}

// The RPS as the municipality needs it, from the invoice, its issuing branch and its
// client. Money and rates come scaled to integers by the engine (NUMERIC arithmetic is
// exact), never through a binary double. Columns of kRpsData.
const char kRpsData[] =
    "SELECT N.CDINSCMUNI, N.CDSERIERPSNOTA, N.NRRPS, N.DTEMISSAORPS, N.DTEMISSAO, N.NRINSJURNF, "
    "N.NMRAZSOCCLIE, CAST(N.VRNOTAFISC * 100 AS BIGINT), N.CDITEMSERV, N.DSDISCRIMSERV, F.NRCNPJFILI, "
    "C.DSEMAILNFSE, "
    // 12
    "N.IDTIPORPS, CAST(N.PCALIQISS * 100 AS INTEGER), N.CDSITTRIBNFSE, CAST(N.VRBASECALC * 100 AS BIGINT), "
    "CAST(N.VRIR * 100 AS BIGINT), CAST(N.VRPIS * 100 AS BIGINT), CAST(N.VRCOFINS * 100 AS BIGINT), "
    "CAST(N.VRCSLL * 100 AS BIGINT), CAST(N.VRINSS * 100 AS BIGINT), N.IDISSRETIDO, "
    // 22
    "N.CDMUNICIBGESERV, N.CDPAISSERV, N.CDMUNICIBGEINCID, N.CDOBRA, N.NRARTOBRA, N.IDTPIJURNF, "
    // 28
    "C.CDINSCESTACLIE, C.CDINSCMUNICLIE, C.DSENDERECO, C.NRENDERECO, C.DSCOMPLEMENTO, C.NMBAIRRO, C.NRCEP, "
    "C.CDMUNICIBGE, C.NRTELEFONE, C.NRRAMAL, C.NRFAX, "
    // 39
    "N.CDTRIBNACNFSE, N.CDNBSNFSE, "
    // 41: what the claim decides by
    "N.IDTRANSMISRPS, N.CDEMPRESA, N.CDEMPLOTERPS, N.NRSEQLOTERPS, N.NRNOTAFISCSE, N.DTENVIORPS "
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
    rps.amountCents = q.value(7).toLongLong();
    rps.serviceCode = Text(q, 8);
    rps.serviceText = Text(q, 9);
    rps.providerCnpj = Text(q, 10);
    rps.clientEmail = Text(q, 11);
    hasEmail = !rps.clientEmail.isEmpty();

    rps.rpsType = Text(q, 12);
    rps.issRateHundredths = q.value(13).toInt();
    rps.taxSituation = Text(q, 14);
    // No base of its own: the whole value of the services is taxed.
    rps.baseCents = q.value(15).isNull() ? rps.amountCents : q.value(15).toLongLong();
    rps.irCents = q.value(16).toLongLong();
    rps.pisCents = q.value(17).toLongLong();
    rps.cofinsCents = q.value(18).toLongLong();
    rps.csllCents = q.value(19).toLongLong();
    rps.inssCents = q.value(20).toLongLong();
    rps.issWithheld = Text(q, 21) == u"S";
    rps.serviceCityIbge = Text(q, 22);
    rps.serviceCountryCode = Text(q, 23);
    rps.incidenceCityIbge = Text(q, 24);
    rps.workCode = Text(q, 25);
    rps.workArt = Text(q, 26);
    rps.clientKind = Text(q, 27);

    rps.clientStateReg = Text(q, 28);
    rps.clientMunicipalReg = Text(q, 29);
    rps.clientStreet = Text(q, 30);
    rps.clientNumber = Text(q, 31);
    rps.clientComplement = Text(q, 32);
    rps.clientDistrict = Text(q, 33);
    rps.clientCep = Digits(Text(q, 34));
    rps.clientCityIbge = Text(q, 35);
    rps.clientPhone = Digits(Text(q, 36));
    rps.clientExtension = Text(q, 37);
    rps.clientFax = Digits(Text(q, 38));
    rps.nationalServiceCode = Digits(Text(q, 39));
    rps.nbsCode = Digits(Text(q, 40));
}

// Whether an invoice "2" is in a batch still running within its lease, counted from
// the batch's start or from the RPS's own sending: the call that holds it may still
// answer, so nobody else settles or sends it. Alias N; takes the limit twice.
const char kInLiveBatch[] =
    "EXISTS (SELECT 1 FROM LOTERPS L WHERE L.CDEMPLOTERPS = N.CDEMPLOTERPS AND L.NRSEQLOTERPS = N.NRSEQLOTERPS "
    "AND L.IDSITUACAO = 'P' AND (L.DTINICIO >= ? OR N.DTENVIORPS >= ?))";

bool InLiveBatch(Sql::StatementCache &db, const InvoiceKey &key, const QDateTime &limit)
{
    QSqlQuery &live = db.Exec(QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL N WHERE N.CDFILIAL = ? "
                                             "AND N.NRLANCTONF = ? AND %1").arg(QString::fromLatin1(kInLiveBatch)),
                              {key.branch, key.entry, limit, limit});
    return Sql::Next(live) && live.value(0).toInt() > 0;
}

// The text of an RPS sent without an answer.
QString InDoubtText()
{
    return QStringLiteral("RPS enviada sem resposta do município: continua transmitida até ser conferida no "
                          "município e não será enviada de novo antes disso.");
}

// "((CDFILIAL = ? AND NRLANCTONF = ?) OR ...)" for `count` invoices, and its values:
// one statement over the invoices of a chunk, each found through its primary key.
QString AnyOf(qsizetype count)
{
    QString text = QStringLiteral("(");
    for (qsizetype i = 0; i < count; ++i)
        text += i == 0 ? QStringLiteral("(CDFILIAL = ? AND NRLANCTONF = ?)")
                       : QStringLiteral(" OR (CDFILIAL = ? AND NRLANCTONF = ?)");
    return text + u')';
}

void AddKey(QVariantList &values, const InvoiceKey &key) { values << key.branch << key.entry; }

// Writes the errors and warnings of an invoice's last operation, its older ones
// already deleted.
void InsertMessages(Sql::StatementCache &db, const InvoiceKey &key, const QList<GatewayMessage> &messages,
                    const QString &batch)
{
    for (const GatewayMessage &m : messages)
        db.Exec(QStringLiteral("INSERT INTO ERROSNF (CDFILIAL, NRLANCTONF, IDTIPOERRO, CDERRO, DSERRO, "
                                     "NRSEQLOTERPS) VALUES (?, ?, ?, ?, ?, ?)"),
                  {key.branch, key.entry, m.warning ? QStringLiteral("A") : QStringLiteral("E"), m.code,
                   m.text.left(1000), batch});
}

// Writes the errors and warnings of an invoice's last operation, replacing older ones.
void WriteMessages(Sql::StatementCache &db, const InvoiceKey &key, const QList<GatewayMessage> &messages,
                   const QString &batch)
{
    db.Exec(QStringLiteral("DELETE FROM ERROSNF WHERE CDFILIAL = ? AND NRLANCTONF = ?"), {key.branch, key.entry});
    InsertMessages(db, key, messages, batch);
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
                       "IDERROS = 'N', IDAVISOS = ?, DTENVIORPS = NULL, IDAMBIENTENFSE = ?, DSLINKNFSE = ?, "
                       "IDPADRAONFSE = ? "
                       "WHERE CDFILIAL = ? AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' "
                       "AND CDEMPLOTERPS IS NOT DISTINCT FROM ? AND NRSEQLOTERPS IS NOT DISTINCT FROM ?"),
        {o.nfseNumber, o.verificationCode, o.nfseIssued, QDateTime(o.competence, QTime(0, 0)),
         o.cancelled ? QStringLiteral("C") : QStringLiteral("N"), Flag(o.cancelled), Flag(hasEmail),
         Flag(warnings), o.environment.isEmpty() ? QVariant() : QVariant(o.environment.left(1)),
         o.printLink.isEmpty() ? QVariant() : QVariant(o.printLink.left(500)),
         o.standard.isEmpty() ? QVariant() : QVariant(o.standard.left(1)), key.branch, key.entry, company, batch});
    return update.numRowsAffected() > 0;
}

} // namespace

TransmissionSettings TransmissionSettings::FromSettings(const SettingValue &value)
{
    TransmissionSettings settings;
    settings.leaseSeconds = SettingInt(value, QStringLiteral("gateway/leaseseconds"), 600, 30, 86400 * 365);
    settings.chunk = SettingInt(value, QStringLiteral("gateway/chunkrps"), 100, 1, 1000);
    return settings;
}

Transmission::Transmission(QSqlDatabase db, MunicipalGateway &gateway, TransmissionSettings settings)
    : m_db(std::move(db)), m_gateway(gateway), m_settings(settings)
{
    m_settings.chunk = qMax(1, m_settings.chunk);
}

Transmission::~Transmission() = default;

QList<Transmission::Batch> Transmission::Claim(const QList<InvoiceKey> &keys, const QString &operatorCode,
                                               QList<ErrorRow> &notSent)
{
    QList<Batch> claimed = Sql::InTransaction(m_db, m_settings.retries, [&] {
        notSent.clear();
        Sql::StatementCache cache(m_db);
        // The database's clock: the lease of a batch another server started is counted
        // by the same clock that stamped it.
        const QDateTime now = Sql::DatabaseNow(m_db);
        const QDateTime limit = now.addSecs(-m_settings.leaseSeconds);
        QList<Batch> batches;
        for (const InvoiceKey &key : keys) {
            // Read without a lock: the claim's UPDATE of a row another transaction
            // changed meanwhile collides, and the whole claim runs again.
            QSqlQuery &row = cache.Exec(QString::fromLatin1(kRpsData), {key.branch, key.entry});
            if (!Sql::Next(row)) {
                notSent << Row(key, QStringLiteral("SRV001"),
                               QStringLiteral("Nota fiscal não encontrada (filial %1, lançamento %2).")
                                   .arg(key.branch, key.entry));
                continue;
            }
            const QString status = Text(row, 41);
            if (status == u"4") {
                notSent << Row(key, QStringLiteral("SRV002"),
                               QStringLiteral("RPS já aceita na NFS-e %1; não foi enviada novamente.")
                                   .arg(Text(row, 45)));
                continue;
            }
            const bool inDoubt = status == u"2" && !InLiveBatch(cache, key, limit);
            if (status == u"2" && !inDoubt) {
                notSent << Row(key, QStringLiteral("SRV003"),
                               QStringLiteral("RPS em transmissão no lote %1; não foi enviada novamente.")
                                   .arg(Text(row, 44)));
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
            c.fate = inDoubt ? Fate::InDoubt : Fate::Waiting;
            c.formerBatchCompany = row.value(43);
            c.formerBatchNumber = row.value(44);
            c.formerSent = row.value(46);
            FillRps(row, c.rps, c.hasEmail);

            const QString company = Text(row, 42);
            auto batch = std::find_if(batches.begin(), batches.end(), [&](const Batch &b) {
                return b.company == company && b.municipalReg == c.rps.municipalReg;
            });
            if (batch == batches.end()) {
                batches.append(Batch{company, QString(), c.rps.municipalReg, {}});
                batch = batches.end() - 1;
            }
            batch->items.append(c);
        }

        for (Batch &batch : batches) {
            QSqlQuery &next = cache.Exec(QStringLiteral("SELECT NEXT VALUE FOR GEN_LOTERPS FROM RDB$DATABASE"));
            Sql::Next(next);
            batch.number = QString::number(next.value(0).toLongLong());
            cache.Exec(QStringLiteral("INSERT INTO LOTERPS (CDEMPLOTERPS, NRSEQLOTERPS, CDINSCMUNI, CDOPERADOR, "
                                           "DTINICIO, IDSITUACAO, QTRPS) VALUES (?, ?, ?, ?, ?, 'P', ?)"),
                      {batch.company, batch.number, batch.municipalReg, operatorCode.left(30), now,
                       int(batch.items.size())});
            // The first chunk is marked sent here; one in doubt keeps its mark until looked up.
            int room = m_settings.chunk;
            for (Candidate &c : batch.items) {
                c.marked = c.fate == Fate::Waiting && room-- > 0;
                const char *mark = c.marked ? "S" : c.fate == Fate::InDoubt ? "K" : "N";
                cache.Exec(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '2', CDEMPLOTERPS = ?, "
                                          "NRSEQLOTERPS = ?, DTENVIORPS = CASE CAST(? AS CHAR(1)) "
                                          "WHEN 'S' THEN CURRENT_TIMESTAMP WHEN 'K' THEN DTENVIORPS END "
                                          "WHERE CDFILIAL = ? AND NRLANCTONF = ?"),
                           {batch.company, batch.number, QString::fromLatin1(mark), c.key.branch, c.key.entry});
            }
        }
        return batches;
    });
    for (Batch &batch : claimed) {
        batch.marks.start();
        batch.marksUnused = true;
    }
    return claimed;
}

void Transmission::SettleOwnDoubts(Batch &batch, Progress &progress)
{
    for (Candidate &c : batch.items) {
        if (c.fate != Fate::InDoubt)
            continue;
        const std::optional<RpsOutcome> there = m_gateway.LookUpRps(c.rps.municipalReg, c.rps.rpsSeries,
                                                                    c.rps.rpsNumber);
        if (!there) {
            // The municipality never got it: pending, and sent now.
            c.fate = Fate::Waiting;
            c.formerStatus = QStringLiteral("1");
            continue;
        }
        const bool written = Sql::InTransaction(m_db, m_settings.retries, [&] {
            Sql::StatementCache cache(m_db);
            if (!WriteAccepted(cache, c.key, batch.company, batch.number, *there, c.hasEmail))
                return false;
            WriteMessages(cache, c.key, {SettledMessage(*there)}, batch.number);
            return true;
        });
        // Not written: settled meanwhile by the server's own run, whose row says what happened.
        c.fate = written ? Fate::Accepted : Fate::Gone;
        if (written) {
            ++progress.accepted;
            progress.errors << Row(c.key, QStringLiteral("SRV006"), SettledMessage(*there).text);
        }
    }
}

namespace {

// Writes the outcome of an RPS still "2" in its batch, but not its messages; false
// when it no longer is.
bool WriteOutcome(Sql::StatementCache &cache, const InvoiceKey &key, const QString &company, const QString &batch,
                  const RpsOutcome &o, bool hasEmail)
{
    if (o.accepted)
        return WriteAccepted(cache, key, company, batch, o, hasEmail);
    QSqlQuery &update = cache.Exec(
        QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '3', DTENVIORPS = NULL, IDERROS = 'S', "
                       "IDAVISOS = 'N' WHERE CDFILIAL = ? AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' "
                       "AND CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
        {key.branch, key.entry, company, batch});
    return update.numRowsAffected() > 0;
}

} // namespace

void Transmission::CallChunk(const Batch &batch, qsizetype from, Chunk &chunk)
{
    chunk.answered.clear();
    chunk.failed = -1;
    chunk.failedFate = Fate::Waiting;
    chunk.trouble.clear();
    // A third of the lease: an RPS never leaves on a mark the server's own run could
    // already take for an interrupted call.
    const qint64 fresh = qint64(m_settings.leaseSeconds) * 1000 / 3;
    qsizetype i = from;
    bool first = true;
    for (; i < batch.items.size(); ++i) {
        const Candidate &c = batch.items[i];
        if (c.fate != Fate::Waiting)
            continue;
        // The first call on new marks always goes, however short the lease: every
        // chunk sends at least one RPS.
        if (!c.marked || (batch.marks.elapsed() >= fresh && !(first && batch.marksUnused)))
            break;
        first = false;
        try {
            chunk.answered.append({i, m_gateway.IssueRps(c.rps)});
        } catch (const EGatewayNotSent &down) {
            chunk.failed = i++;
            chunk.failedFate = Fate::NotSent;
            chunk.trouble = QString::fromUtf8(down.what()).trimmed();
            break;
        } catch (const EGatewayUnavailable &down) {
            // It may have been issued: "2" until a look-up tells, never sent before that.
            chunk.failed = i++;
            chunk.failedFate = Fate::InDoubt;
            chunk.trouble = QString::fromUtf8(down.what()).trimmed();
            break;
        }
    }
    chunk.end = i;
}

void Transmission::WriteChunk(Sql::StatementCache &cache, const Batch &batch, Chunk &chunk)
{
    chunk.ClearWrites();
    int accepted = 0, rejected = 0;
    QVariantList written;
    for (Chunk::Answer &a : chunk.answered) {
        const Candidate &c = batch.items[a.index];
        a.written = WriteOutcome(cache, c.key, batch.company, batch.number, a.outcome, c.hasEmail);
        accepted += a.written && a.outcome.accepted;
        rejected += a.written && !a.outcome.accepted;
        if (a.written)
            AddKey(written, c.key);
    }
    // The older messages of the chunk's answered invoices in one statement, then the new ones.
    if (!written.isEmpty()) {
        cache.Exec(QStringLiteral("DELETE FROM ERROSNF WHERE %1").arg(AnyOf(written.size() / 2)), written);
        for (const Chunk::Answer &a : chunk.answered)
            if (a.written)
                InsertMessages(cache, batch.items[a.index].key, a.outcome.messages, batch.number);
    }
    if (!chunk.trouble.isEmpty())
        return; // the rest is not sent: RestoreUnsent concludes
    QList<qsizetype> next;
    QVariantList values{batch.company, batch.number};
    for (qsizetype i = chunk.end; i < batch.items.size() && next.size() < m_settings.chunk; ++i)
        if (batch.items[i].fate == Fate::Waiting) {
            next << i;
            AddKey(values, batch.items[i].key);
        }
    if (!next.isEmpty()) {
        // The next chunk's marks in one statement; when one of them was settled
        // meanwhile by the server's own run, each again to tell which. The status is
        // compared as an expression: through its index the engine would read every
        // invoice "2", the whole batch, for each chunk.
        QSqlQuery &marks = cache.Exec(
            QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = CURRENT_TIMESTAMP WHERE IDTRANSMISRPS || '' = '2' "
                           "AND CDEMPLOTERPS = ? AND NRSEQLOTERPS = ? AND %1").arg(AnyOf(next.size())),
            values);
        if (marks.numRowsAffected() == next.size()) {
            chunk.marked = next;
            return;
        }
        for (qsizetype i : next) {
            const Candidate &c = batch.items[i];
            QSqlQuery &mark = cache.Exec(
                QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = CURRENT_TIMESTAMP WHERE CDFILIAL = ? "
                               "AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' AND CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                {c.key.branch, c.key.entry, batch.company, batch.number});
            (mark.numRowsAffected() > 0 ? chunk.marked : chunk.gone) << i;
        }
        return;
    }
    // Nothing left to send: the last outcomes commit with the batch's conclusion.
    for (const Candidate &c : batch.items) {
        accepted += c.fate == Fate::Accepted;
        rejected += c.fate == Fate::Rejected;
    }
    Conclude(cache, batch, accepted, rejected, 0, 0, QString());
    chunk.concluded = true;
}

void Transmission::SendEach(Batch &batch, Progress &progress)
{
    qsizetype next = 0;
    Chunk chunk;
    const auto applyFailed = [&] {
        if (chunk.failed < 0)
            return;
        Candidate &c = batch.items[chunk.failed];
        c.fate = chunk.failedFate;
        if (c.fate == Fate::InDoubt) {
            ++progress.inDoubt;
            progress.errors << Row(c.key, QStringLiteral("SRV008"), InDoubtText());
        }
    };
    for (;;) {
        const bool calls = std::any_of(batch.items.begin() + next, batch.items.end(),
                                       [](const Candidate &c) { return c.fate == Fate::Waiting; });
        // Taken before each attempt's transaction begins, let go after it ended.
        const auto share = [&]() -> std::unique_ptr<SharedIssues> {
            if (!calls)
                return nullptr;
            try {
                return m_gateway.ShareTransaction(m_db, batch.municipalReg);
            } catch (const std::exception &) {
                return nullptr; // the call itself says what is wrong
            }
        };
        std::unique_ptr<SharedIssues> first = share();
        const bool shared = first != nullptr;
        if (!shared)
            CallChunk(batch, next, chunk);
        try {
            Sql::InTransactionAfter(m_db, m_settings.retries, [&] { return first ? std::move(first) : share(); },
                                    [&](std::unique_ptr<SharedIssues> &) {
                // Shared, the calls are part of the transaction: run again, they issue again.
                if (shared)
                    CallChunk(batch, next, chunk);
                Sql::StatementCache cache(m_db);
                WriteChunk(cache, batch, chunk);
            });
        } catch (const std::exception &failure) {
            // The answers are lost here. A remote service keeps its NFS-e, a shared one
            // lost them with the transaction: "2" and marked either way, until the
            // server's own run looks them up.
            for (const Chunk::Answer &a : chunk.answered) {
                Candidate &c = batch.items[a.index];
                c.fate = Fate::InDoubt;
                ++progress.unrecorded;
                progress.errors << Row(c.key, QStringLiteral("SRV007"),
                                       QStringLiteral("Resultado da RPS não gravado; será conciliado com o "
                                                      "município pelo servidor."));
            }
            applyFailed();
            if (chunk.answered.size() == 1)
                progress.trouble = QStringLiteral("o resultado da RPS %1 não pôde ser gravado%2")
                                       .arg(batch.items[chunk.answered.first().index].rps.rpsNumber, Why(failure));
            else if (!chunk.answered.isEmpty())
                progress.trouble = QStringLiteral("o resultado de %1 RPS não pôde ser gravado%2")
                                       .arg(chunk.answered.size()).arg(Why(failure));
            else if (!chunk.trouble.isEmpty())
                progress.trouble = chunk.trouble;
            else
                progress.trouble = QStringLiteral("o envio não pôde ser registrado%1").arg(Why(failure));
            return;
        }
        for (const Chunk::Answer &a : chunk.answered) {
            Candidate &c = batch.items[a.index];
            if (!a.written) {
                c.fate = Fate::Gone; // settled meanwhile by the server's own run
                continue;
            }
            c.fate = a.outcome.accepted ? Fate::Accepted : Fate::Rejected;
            ++(a.outcome.accepted ? progress.accepted : progress.rejected);
            for (const GatewayMessage &m : a.outcome.messages)
                progress.errors << Row(c.key, m.code, m.text);
        }
        applyFailed();
        if (!chunk.marked.isEmpty()) {
            // One clock for the batch's marks: an older mark no longer counts.
            for (Candidate &c : batch.items)
                c.marked = false;
            for (qsizetype i : chunk.marked)
                batch.items[i].marked = true;
            batch.marks.restart();
        }
        batch.marksUnused = !chunk.marked.isEmpty();
        for (qsizetype i : chunk.gone)
            batch.items[i].fate = Fate::Gone;
        batch.concluded = chunk.concluded;
        if (!chunk.trouble.isEmpty()) {
            progress.trouble = chunk.trouble;
            return;
        }
        if (chunk.concluded)
            return;
        next = chunk.end;
    }
}

void Transmission::Conclude(Sql::StatementCache &cache, const Batch &batch, int accepted, int rejected,
                            int inDoubt, int unsent, const QString &why)
{
    const bool answered = accepted + rejected + inDoubt > 0;
    cache.Exec(QStringLiteral("UPDATE LOTERPS SET IDSITUACAO = ?, DTFIM = ?, QTACEITAS = ?, QTREJEITADAS = ?, "
                                "QTSEMRESPOSTA = ?, QTNAOENVIADAS = ?, DSMENSAGEM = ? "
                                "WHERE CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                 {answered ? QStringLiteral("C") : QStringLiteral("F"), QDateTime::currentDateTime(), accepted,
                  rejected, inDoubt, unsent, why.isEmpty() ? QVariant() : QVariant(why.left(500)), batch.company,
                  batch.number});
}

void Transmission::RestoreUnsent(Batch &batch, Progress &progress)
{
    int accepted = 0, rejected = 0, inDoubt = 0, unsent = 0;
    const auto leaves = [](const Candidate &c) {
        return c.fate == Fate::Waiting || c.fate == Fate::NotSent || c.fate == Fate::Unsettled;
    };
    for (const Candidate &c : batch.items) {
        accepted += c.fate == Fate::Accepted;
        rejected += c.fate == Fate::Rejected;
        inDoubt += c.fate == Fate::InDoubt;
        unsent += c.fate == Fate::Waiting || c.fate == Fate::NotSent;
    }
    const QString why = progress.trouble;
    try {
        Sql::InTransaction(m_db, m_settings.retries, [&] {
            Sql::StatementCache cache(m_db);
            for (const Candidate &c : batch.items) {
                if (!leaves(c))
                    continue;
                // One in doubt that was not looked up goes back to "2" in its own batch,
                // outside any live one, for the server's run.
                cache.Exec(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = ?, CDEMPLOTERPS = ?, "
                                          "NRSEQLOTERPS = ?, DTENVIORPS = ? WHERE CDFILIAL = ? AND NRLANCTONF = ? "
                                          "AND IDTRANSMISRPS = '2' AND CDEMPLOTERPS = ? AND NRSEQLOTERPS = ?"),
                           {c.formerStatus, c.formerBatchCompany, c.formerBatchNumber, c.formerSent, c.key.branch,
                            c.key.entry, batch.company, batch.number});
            }
            Conclude(cache, batch, accepted, rejected, inDoubt, unsent, why);
        });
    } catch (const std::exception &failure) {
        // Left "2" in a batch in progress: the server's own run settles them after the lease.
        progress.notes << QStringLiteral("As RPS do lote %1 não puderam voltar à situação anterior%2; "
                                         "elas continuam em transmissão e serão conciliadas com o município "
                                         "pelo servidor.")
                              .arg(batch.number, Why(failure));
        for (const Candidate &c : batch.items)
            if (leaves(c))
                progress.errors << Row(c.key, QStringLiteral("SRV003"),
                                       QStringLiteral("RPS não enviada; continua em transmissão no lote %1 até "
                                                      "ser conciliada pelo servidor.").arg(batch.number));
        return;
    }
    progress.restored += unsent;
    for (const Candidate &c : batch.items) {
        if (c.fate == Fate::Unsettled)
            progress.errors << Row(c.key, QStringLiteral("SRV008"), InDoubtText());
        else if (leaves(c))
            progress.errors << Row(c.key, QStringLiteral("SRV005"),
                                   QStringLiteral("RPS não enviada: %1. Voltou à situação anterior.").arg(why));
    }
}

OperationResult Transmission::Reply(const Progress &p) const
{
    OperationResult result;
    result.errors = p.errors;
    result.SortErrors();
    const QString counts = QStringLiteral("%1 RPS aceita(s), %2 rejeitada(s)").arg(p.accepted).arg(p.rejected);
    if (p.trouble.isEmpty()) {
        result.ok = true;
        result.message = QStringLiteral("Transmissão concluída: %1").arg(counts);
        if (p.refused > 0)
            result.message += QStringLiteral(", %1 não enviada(s)").arg(p.refused);
        result.message += u'.';
        if (!p.notes.isEmpty())
            result.message += u' ' + p.notes.join(u' ');
        return result;
    }
    // "S" when the municipality answered for some RPS: the list must show them. "N"
    // when none was answered: the ticks stay and the same batch can be sent again,
    // which looks up first whatever is left in doubt.
    result.ok = p.accepted + p.rejected > 0;
    QStringList parts;
    QString why = p.trouble;
    while (why.endsWith(u'.'))
        why.chop(1);
    parts << QStringLiteral("Transmissão interrompida: %1.").arg(why);
    parts << QStringLiteral("%1.").arg(counts);
    if (p.inDoubt > 0)
        parts << QStringLiteral("%1 RPS enviada(s) sem resposta do município: continua(m) transmitida(s) até ser(em) "
                                "conferida(s) no município e não será(ão) enviada(s) de novo antes disso.")
                     .arg(p.inDoubt);
    if (p.unrecorded > 0)
        parts << QStringLiteral("%1 RPS com resposta não gravada: o resultado será conciliado com o município "
                                "pelo servidor.").arg(p.unrecorded);
    if (p.restored > 0)
        parts << QStringLiteral("%1 RPS não enviada(s) voltaram à situação anterior.").arg(p.restored);
    if (p.refused > 0)
        parts << QStringLiteral("%1 RPS recusada(s) antes do envio.").arg(p.refused);
    parts << p.notes;
    result.message = parts.join(u' ');
    return result;
}

OperationResult Transmission::Run(const QList<InvoiceKey> &requested, const QString &operatorCode)
{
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
        OperationResult none;
        none.message = QStringLiteral("Nenhuma RPS pendente ou rejeitada foi informada para transmissão.");
        return none;
    }
    // One lock order for every client: overlapping batches wait instead of deadlocking.
    std::sort(keys.begin(), keys.end(), [](const InvoiceKey &a, const InvoiceKey &b) {
        return a.branch != b.branch ? a.branch < b.branch : a.entry < b.entry;
    });

    Progress progress;
    QList<Batch> batches;
    try {
        batches = Claim(keys, operatorCode, progress.errors);
    } catch (const std::exception &failure) {
        OperationResult failed;
        failed.message = QStringLiteral("Não foi possível reservar as RPS para transmissão: %1")
                             .arg(QString::fromUtf8(failure.what()));
        return failed;
    }
    progress.refused = int(progress.errors.size());

    for (Batch &batch : batches) {
        // After a failure the service is in trouble: the rest is not sent.
        if (progress.trouble.isEmpty()) {
            try {
                SettleOwnDoubts(batch, progress);
            } catch (const EGatewayUnavailable &down) {
                progress.trouble = QStringLiteral("a consulta ao município das RPS sem resposta falhou (%1); nada "
                                                  "foi enviado")
                                       .arg(QString::fromUtf8(down.what()).trimmed());
            } catch (const std::exception &failure) {
                progress.trouble = QStringLiteral("a consulta das RPS sem resposta não pôde ser gravada%1; nada foi "
                                                  "enviado").arg(Why(failure));
            }
        }
        for (Candidate &c : batch.items)
            if (c.fate == Fate::InDoubt) {
                // Not looked up: back to its own "2" outside a live batch, for a later look-up.
                c.fate = Fate::Unsettled;
                ++progress.inDoubt;
            }
        if (progress.trouble.isEmpty())
            SendEach(batch, progress);
        if (!batch.concluded)
            RestoreUnsent(batch, progress);
    }
    return Reply(progress);
}

RecoveryOutcome Transmission::RecoverInterrupted(const RecoveryOptions &options)
{
    RecoveryOutcome outcome;
    const QDateTime limit = Sql::DatabaseNow(m_db).addSecs(-m_settings.leaseSeconds);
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
                           "WHERE N.IDTRANSMISRPS = '2' AND NOT %1").arg(QString::fromLatin1(kInLiveBatch)),
            {limit, limit});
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
                    QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '1', DTENVIORPS = NULL WHERE CDFILIAL = ? "
                                   "AND NRLANCTONF = ? AND IDTRANSMISRPS = '2' "
                                   "AND CDEMPLOTERPS IS NOT DISTINCT FROM ? "
                                   "AND NRSEQLOTERPS IS NOT DISTINCT FROM ?"),
                    {p.key.branch, p.key.entry, p.company, p.batch});
                // Counted only when still waiting: a concurrent run may have settled it.
                if (update.numRowsAffected() > 0)
                    ++t.settled;
            }
        }
        // A batch past its lease whose call still has an RPS out is left running.
        Sql::Exec(m_db, QStringLiteral("UPDATE LOTERPS L SET IDSITUACAO = 'R', DTFIM = ? "
                                       "WHERE IDSITUACAO = 'P' AND DTINICIO < ? AND NOT EXISTS (SELECT 1 FROM "
                                       "NOTAFISCAL N WHERE N.CDEMPLOTERPS = L.CDEMPLOTERPS AND N.NRSEQLOTERPS = "
                                       "L.NRSEQLOTERPS AND N.IDTRANSMISRPS = '2' AND N.DTENVIORPS >= ?)"),
                  {QDateTime::currentDateTime(), limit, limit});
        return t;
    });
    outcome.settled = tally.settled;
    outcome.accepted = tally.accepted;
    return outcome;
}
