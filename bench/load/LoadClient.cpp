// The work of one load-test client, as the module does it through the RPC client:
// list requests with varied criteria, transmissions of its own pending RPS, e-mails
// of its own accepted NFS-e; and the peer that runs the list query straight on the
// database.
#include "bench/load/LoadInternal.h"

#include "contracts/AppServer.h"
#include "platform/appserver/rdm4113700/ListMethods.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>

namespace load {

namespace {

qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }

int Below(std::mt19937 &rng, int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
bool Chance(std::mt19937 &rng, int percent) { return Below(rng, 100) < percent; }

// Counts the rows of a packet without keeping them, as cheaply as the reader allows.
class RowCounter : public DataPacketSink {
public:
    void Fields(const QList<TFieldDef> &, int rowCount) override { rows = rowCount; }
    void Cell(int, int, const PacketCell &) override {}
    int rows = 0;
};

// A call and what came of it. `payload` is the unwrapped result when ok.
struct Answer {
    bool ok = false;
    Variant payload;
};

class Client {
public:
    Client(Shared &shared, int index, Portfolio portfolio, Tally &tally)
        : m_shared(shared), m_index(index), m_portfolio(std::move(portfolio)), m_tally(tally),
          m_rng(shared.options->seed * 7919u + quint32(index))
    {
        m_options.token = shared.token;
        m_options.caller = QStringLiteral("CARGA%1@loopback").arg(index + 1, 2, 10, QLatin1Char('0'));
        m_options.callTimeoutMs = shared.options->callTimeoutMs;
        m_options.connectTimeoutMs = 10000;
        shared.UseTls(m_options);
        // Its own invoices in no particular order within each registration.
        for (QList<Key> &keys : m_portfolio.pending)
            std::shuffle(keys.begin(), keys.end(), m_rng);
    }

    void Run()
    {
        while (!m_shared.stop.load() && Now() < m_shared.deadlineMs) {
            if (m_shared.callsLeft.fetch_sub(1) <= 0)
                break;
            Step();
            if (m_shared.options->thinkMs > 0)
                QThread::msleep(ulong(m_shared.options->thinkMs));
        }
    }

private:
    void Step()
    {
        // The mix: lists most, transmissions and e-mails of its own invoices.
        const int roll = Below(m_rng, 100);
        if (roll < 25 && m_portfolio.HasPending())
            return Transmit();
        if (roll < 35 && !m_portfolio.mailable.isEmpty())
            return Mail();
        if (roll < 45)
            return InscrMunicip();
        if (roll < 55)
            return TipoOper();
        NotaFiscal();
    }

    // One call; false when it failed (counted by kind). Connects on demand.
    Answer Call(const char *method, const VariantArray &args)
    {
        const QString name = QString::fromLatin1(method);
        ++m_tally.calls;
        ++m_tally.callsBy[name];
        Answer answer;
        QElapsedTimer clock;
        try {
            if (!m_client.IsConnected())
                m_client.Connect(QStringLiteral("127.0.0.1"), m_shared.PortOf(m_index), m_options);
            clock.start();
            const Variant result = m_client.Call(QString::fromLatin1(AppServer::ServerName), name, args);
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            bool failed = false;
            if (!AppServer::Unwrap(result, failed, answer.payload)) {
                Fail(name, QStringLiteral("resposta fora do formato"));
                return answer;
            }
            m_tally.latencyMs[name].push_back(ms);
            if (failed) {
                Fail(name, QStringLiteral("falha do servidor: ") + answer.payload.toString());
                return answer;
            }
            answer.ok = true;
        } catch (const ENetError &error) {
            Fail(name, QStringLiteral("rede: ") + error.message());
            // A server that is gone refuses at once: do not spin on it.
            QThread::msleep(50);
        } catch (const std::exception &error) {
            Fail(name, QStringLiteral("cliente: ") + QString::fromUtf8(error.what()));
        }
        return answer;
    }

    void Fail(const QString &method, const QString &why)
    {
        ++m_tally.failures[method];
        ++m_tally.errors[method + QStringLiteral(": ") + KindOf(why)];
    }

    void NotaFiscal()
    {
        const Answer a = Call(AppServer::Method::GetNotaFiscal, m_shared.criteria->NotaFiscalArgs(m_rng));
        if (!a.ok)
            return;
        RowCounter counter;
        try {
            DataPacketReader::Read(a.payload.toPacket(), counter);
            m_tally.listRows += counter.rows;
        } catch (const std::exception &error) {
            Fail(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                 QStringLiteral("pacote ilegível: ") + QString::fromUtf8(error.what()));
        }
    }

    void InscrMunicip()
    {
        const Issuer &issuer = m_shared.criteria->issuers[Below(m_rng, int(m_shared.criteria->issuers.size()))];
        const bool one = Chance(m_rng, 50);
        Call(AppServer::Method::GetInscrMunicip,
             {Variant(issuer.company), Variant(one ? issuer.municipalReg : QString()),
              Variant(one ? QStringLiteral("S") : QStringLiteral("N"))});
    }

    void TipoOper()
    {
        const QString direction = Chance(m_rng, 80) ? QStringLiteral("S") : QStringLiteral("E");
        const QStringList codes = m_shared.criteria->operationTypes.value(direction);
        const bool all = codes.isEmpty() || Chance(m_rng, 60);
        Call(AppServer::Method::GetTipoOper,
             {Variant(all ? QString() : codes[Below(m_rng, int(codes.size()))]),
              Variant(all ? QStringLiteral("T") : QString()), Variant(direction)});
    }

    // A batch of this client's own pending RPS, ticked as the screen ticks them.
    void Transmit()
    {
        // One registration per batch, picked at random among those with work left
        // (every issuer, and the one the municipality does not know, comes up).
        QStringList withWork;
        for (auto it = m_portfolio.pending.begin(); it != m_portfolio.pending.end(); ++it)
            if (!it.value().isEmpty())
                withWork << it.key();
        QList<Key> &from = m_portfolio.pending[withWork[Below(m_rng, int(withWork.size()))]];
        const int size = std::min<int>(1 + Below(m_rng, m_shared.options->batchMax), int(from.size()));
        QList<Key> batch = from.mid(0, size);
        from.remove(0, size);
        DataPacketWriter packet({{QStringLiteral("CDFILIAL"), ftString, 4},
                                 {QStringLiteral("NRLANCTONF"), ftString, 10},
                                 {QStringLiteral("IDCHECK"), ftString, 1},
                                 {QStringLiteral("IDTRANSMISRPS"), ftString, 1}});
        for (const Key &k : batch)
            packet.AddRow({Variant(k.branch), Variant(k.entry), Variant("S"),
                           Variant(m_tally.outcome.value(k) == u"3" ? "3" : "1")});
        m_tally.rpsSent += batch.size();
        const Answer a = Call(AppServer::Method::Transmissao,
                              {packet.ToVariant(), Variant(QStringLiteral("CARGA%1").arg(m_index + 1))});
        if (!a.ok) {
            // Out of protocol or lost: what happened to these RPS is for the checks.
            m_tally.unknownOutcome << batch;
            return;
        }
        const QString method = QString::fromLatin1(AppServer::Method::Transmissao);
        if (!a.payload.isArray() || a.payload.count() != 3) {
            Fail(method, QStringLiteral("resposta de operação fora do formato"));
            m_tally.unknownOutcome << batch;
            return;
        }
        const VariantArray &reply = a.payload.toArray();
        if (reply[AppServer::ReplyFlag].toString() != u"S") {
            // Nothing was processed and the statuses were given back.
            Fail(method, QStringLiteral("transmissão recusada: ") + reply[AppServer::ReplyMessage].toString());
            for (const Key &k : batch)
                m_portfolio.GiveBack(k);
            return;
        }
        static const QRegularExpression counts(QStringLiteral("(\\d+) RPS aceita\\(s\\)"));
        const QRegularExpressionMatch m = counts.match(reply[AppServer::ReplyMessage].toString());
        if (m.hasMatch())
            m_tally.reportedAccepted += m.captured(1).toLongLong();
        else
            Fail(method, QStringLiteral("mensagem sem contagem: ") + reply[AppServer::ReplyMessage].toString());

        QHash<Key, QStringList> codes;
        try {
            const DataPacketReader::Content errors = DataPacketReader::ReadAll(reply[AppServer::ReplyErrors]);
            for (const QList<Variant> &row : errors.rows)
                codes[Key{row[0].toString().trimmed(), row[1].toString().trimmed()}] << row[2].toString();
        } catch (const std::exception &error) {
            Fail(method, QStringLiteral("pacote de erros ilegível: ") + QString::fromUtf8(error.what()));
            m_tally.unknownOutcome << batch;
            return;
        }
        for (const Key &k : batch) {
            const QStringList mine = codes.value(k);
            const bool rejected = std::any_of(mine.begin(), mine.end(), [](const QString &c) { return c.startsWith(u'E'); });
            QString server;
            for (const QString &c : mine)
                if (c.startsWith(QStringLiteral("SRV")) && c != u"SRV006")
                    server = c;
            if (server == u"SRV005") {
                m_portfolio.GiveBack(k); // given back its former status
            } else if (!server.isEmpty()) {
                // Not this client's to expect: another took it, or it is unsettled.
                ++m_tally.errors[method + QStringLiteral(": RPS com ") + server];
                m_tally.unknownOutcome << k;
            } else if (rejected) {
                ++m_tally.rpsRejected;
                m_tally.outcome.insert(k, QStringLiteral("3"));
                m_portfolio.GiveBack(k); // sent again later, as a clerk does after fixing
            } else {
                ++m_tally.rpsAccepted;
                m_tally.outcome.insert(k, QStringLiteral("4"));
                if (m_portfolio.mailPending.contains(k)) {
                    m_portfolio.mailable << k;
                    m_portfolio.mailPending[k] = true;
                }
            }
        }
    }

    // One NFS-e ("N") or the pending ones among a few of its own ("S").
    void Mail()
    {
        const QString method = QString::fromLatin1(AppServer::Method::SendEmailNFSe);
        QList<Key> asked;
        Answer a;
        if (Chance(m_rng, 50)) {
            const Key k = m_portfolio.mailable[Below(m_rng, int(m_portfolio.mailable.size()))];
            asked << k;
            a = Call(AppServer::Method::SendEmailNFSe, {Variant("N"), Variant(k.branch), Variant(k.entry), Variant("")});
        } else {
            for (const Key &k : m_portfolio.mailable)
                if (m_portfolio.mailPending.value(k) && asked.size() < 5)
                    asked << k;
            if (asked.isEmpty())
                return NotaFiscal();
            DataPacketWriter packet({{QStringLiteral("CDFILIAL"), ftString, 4},
                                     {QStringLiteral("NRLANCTONF"), ftString, 10},
                                     {QStringLiteral("IDTRANSMISRPS"), ftString, 1},
                                     {QStringLiteral("IDEMAILNFE"), ftString, 1}});
            for (const Key &k : asked)
                packet.AddRow({Variant(k.branch), Variant(k.entry), Variant("4"), Variant("P")});
            a = Call(AppServer::Method::SendEmailNFSe, {Variant("S"), Variant(""), Variant(""), packet.ToVariant()});
        }
        if (!a.ok)
            return; // whether it went is for the outbox check to tell
        // The report names each invoice whose e-mail did not go (docs/email-report.md).
        QSet<Key> failed;
        const QString report = a.payload.toString();
        for (const QString &line : report.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            failed.insert(Key{line.mid(44, 4).trimmed(), line.mid(51, 10).trimmed()});
            const QString reason = line.mid(63);
            if (reason.contains(QStringLiteral("banco de dados")) || reason.contains(QStringLiteral("caixa de saída")))
                Fail(method, QStringLiteral("e-mail não enviado: ") + reason);
            else
                ++m_tally.refusals[QStringLiteral("e-mail não enviado: ") + KindOf(reason)];
            ++m_tally.mailsRefused;
        }
        for (const Key &k : asked)
            if (!failed.contains(k)) {
                m_tally.mailed << k;
                m_portfolio.mailPending[k] = false;
            }
    }

    Shared &m_shared;
    int m_index;
    Portfolio m_portfolio;
    Tally &m_tally;
    std::mt19937 m_rng;
    RpcClient::Options m_options;
    RpcClient m_client;
};

} // namespace

VariantArray Criteria::NotaFiscalArgs(std::mt19937 &rng) const
{
    const Issuer &issuer = issuers[Below(rng, int(issuers.size()))];
    const QString direction = Chance(rng, 85) ? QStringLiteral("S") : QStringLiteral("E");
    QString types = QStringLiteral("T");
    const QStringList codes = operationTypes.value(direction);
    if (!codes.isEmpty() && Chance(rng, 30)) {
        QStringList picked{codes[Below(rng, int(codes.size()))], codes[Below(rng, int(codes.size()))]};
        picked.removeDuplicates();
        types = QStringLiteral("'") + picked.join(QStringLiteral("','")) + QStringLiteral("'");
    }
    static const int windows[] = {1, 7, 7, 30};
    const int days = windows[Below(rng, 4)];
    const int span = std::max<int>(0, int(first.daysTo(last)) - days + 1);
    const QDate from = first.addDays(Below(rng, span + 1));
    static const char *statuses[] = {"1", "_4", "1_4"};
    return {Variant(Chance(rng, 50) ? issuer.branch : QString()), Variant(types), Variant(issuer.company),
            Variant(issuer.stateReg), Variant(issuer.municipalReg), Variant(issuer.series), Variant(""),
            Variant(clientDocs.isEmpty() || Chance(rng, 85) ? QStringLiteral("T")
                                                            : clientDocs[Below(rng, int(clientDocs.size()))]),
            Variant(QDateTime(from, QTime(0, 0))), Variant(QDateTime(from.addDays(days - 1), QTime(0, 0))),
            Variant(direction), Variant(statuses[Below(rng, 3)])};
}

void RunClient(Shared &shared, int index, Portfolio portfolio, Tally &tally)
{
    Client(shared, index, std::move(portfolio), tally).Run();
}

void RunPeer(Shared &shared, const QString &databaseName, Tally &tally)
{
    const QString name = QStringLiteral("loadtest-peer");
    const QString method = QStringLiteral("par");
    std::mt19937 rng(shared.options->seed);
    try {
        nfse::db::TDatabaseSettings settings;
        settings.Database = databaseName;
        settings.User = QStringLiteral("SYSDBA");
        settings.Password = shared.dbPassword;
        QSqlDatabase db = nfse::db::OpenDatabase(settings, name);
        while (!shared.stop.load() && Now() < shared.deadlineMs) {
            const VariantArray args = shared.criteria->NotaFiscalArgs(rng);
            QElapsedTimer clock;
            clock.start();
            try {
                std::optional<QSqlQuery> q = ExecInvoiceListQuery(db, args);
                if (q) {
                    const int columns = q->record().count();
                    QList<QVariantList> table;
                    while (q->next()) {
                        QVariantList row;
                        row.reserve(columns);
                        for (int c = 0; c < columns; ++c)
                            row.append(q->value(c));
                        table.append(std::move(row));
                    }
                    tally.listRows += table.size();
                }
                tally.latencyMs[method].push_back(double(clock.nsecsElapsed()) / 1e6);
                ++tally.calls;
                ++tally.callsBy[method];
            } catch (const std::exception &error) {
                ++tally.calls;
                ++tally.callsBy[method];
                ++tally.failures[method];
                ++tally.errors[method + QStringLiteral(": ") + KindOf(QString::fromUtf8(error.what()))];
            }
        }
    } catch (const std::exception &error) {
        ++tally.callsBy[method]; // the connection itself failed
        ++tally.failures[method];
        ++tally.errors[method + QStringLiteral(": ") + KindOf(QString::fromUtf8(error.what()))];
    }
    nfse::db::CloseDatabase(name);
}

} // namespace load
