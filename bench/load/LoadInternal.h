#pragma once
// The parts of the load test that its source files share: the invoice keys each
// client owns, what a client saw and measured, and the criteria the list requests
// draw from.
#include "bench/load/LoadRun.h"

#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/variant/Variant.h"

#include <QDate>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <random>
#include <vector>

namespace load {

struct Key {
    QString branch;
    QString entry;
    bool operator==(const Key &other) const = default;
};
inline size_t qHash(const Key &key, size_t seed = 0) { return ::qHash(key.branch + u'|' + key.entry, seed); }

struct Issuer {
    QString branch, company, stateReg, municipalReg, series;
};

// What the list requests choose from, read from the fixture once.
struct Criteria {
    QList<Issuer> issuers;
    QStringList clientDocs;        // NRINSJURNF values
    QMap<QString, QStringList> operationTypes; // direction -> codes
    QDate first, last;             // exit dates of the fixture
    // The twelve arguments of GetNotaFiscal, varied.
    VariantArray NotaFiscalArgs(std::mt19937 &rng) const;
};

// The invoices one client works on: no other client touches them.
struct Portfolio {
    // "1" or "3": to transmit, by municipal registration, since the screen lists
    // (and so transmits) one issuer at a time.
    QMap<QString, QList<Key>> pending;
    QHash<Key, QString> registration;
    bool HasPending() const
    {
        for (const QList<Key> &keys : pending)
            if (!keys.isEmpty())
                return true;
        return false;
    }
    void GiveBack(const Key &key) { pending[registration.value(key)] << key; }
    QList<Key> mailable;           // "4" with a client address: to e-mail
    QHash<Key, bool> mailPending;  // still IDEMAILNFE "P" as far as this client knows
};

// Everything one client measured and believes, merged after the run.
struct Tally {
    QMap<QString, std::vector<double>> latencyMs; // by method, calls that were answered
    QMap<QString, qint64> callsBy;                // by method, every call made
    QMap<QString, qint64> failures;               // by method
    QMap<QString, qint64> errors;                 // by kind
    QMap<QString, qint64> refusals;               // by kind
    qint64 calls = 0;
    qint64 listRows = 0;
    qint64 rpsSent = 0, rpsAccepted = 0, rpsRejected = 0;
    qint64 reportedAccepted = 0;                  // summed from the replies' messages
    QHash<Key, QString> outcome;                  // "4" or "3" as the replies told
    QList<Key> unknownOutcome;                    // the reply left it unsettled (SRV007)
    QList<Key> mailed;                            // each e-mail that reported success
    qint64 mailsRefused = 0;
    void Merge(const Tally &other);
};

struct Shared {
    const LoadOptions *options = nullptr;
    const Criteria *criteria = nullptr;
    QString token;
    quint16 port = 0;     // the first server's
    QList<quint16> ports; // every server's; client i uses ports[i % size]
    // The i-th connection's server, in turn over every server of the run: the clients,
    // the misbehaving connections and the newcomer's calls alike.
    quint16 PortOf(qsizetype i) const { return ports.isEmpty() ? port : ports[i % ports.size()]; }
    QString dbPassword;   // the database server's login, for the peer (never logged)
    qint64 deadlineMs = 0;          // on QDateTime::currentMSecsSinceEpoch()
    std::atomic<qint64> callsLeft{0};
    std::atomic<bool> stop{false};
    QString tlsCertificate;         // the servers' self-signed certificate, when TLS
    void UseTls(RpcClient::Options &options) const
    {
        options.tls = !tlsCertificate.isEmpty();
        options.tlsServerCertificate = tlsCertificate;
    }
};

// One client's loop, on its own thread with its own connection; returns when the
// deadline passes, the calls run out or `stop` is set.
void RunClient(Shared &shared, int index, Portfolio portfolio, Tally &tally);

// The peer: the list query run directly on the database, on the calling thread.
void RunPeer(Shared &shared, const QString &databaseName, Tally &tally);

// What the misbehaving connections saw.
struct AbuseTally {
    qint64 opened = 0;         // connections made (again after each close)
    qint64 replies = 0;        // reads that brought bytes (the server's refusals)
    qint64 closedByServer = 0;
};

// The silent, oversized, flooding and TLS-stalling connections of the options, each opened again
// when the server closes it, until the deadline or `stop`.
void RunAbuse(Shared &shared, AbuseTally &tally);
// A well-behaved client that makes a new connection for each call (GetTipoOper),
// every 100 ms, measured from the connect to the answer.
void RunNewcomer(Shared &shared, Tally &tally);
// As many open files as the hard limit allows (a thousand connections and more).
void RaiseFileLimit();

// Digits to '#', cut, one line: a kind of error that groups alike messages.
QString KindOf(const QString &text);

// Percentiles of the answered calls' times; `calls` and `failures` as counted.
LatencySummary Summarize(std::vector<double> values, qint64 calls, qint64 failures);

} // namespace load
