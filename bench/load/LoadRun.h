#pragma once
// The load test of the application server, shared by the nfse-loadtest program and
// the short ctest run: on loopback only it makes a database from a generated
// fixture, starts the real nfse-appserver (simulated municipality, e-mails to the
// outbox), runs N clients through the RPC client for S seconds mixing list
// requests, transmissions of disjoint batches and e-mails, measures latency per
// method beside a peer that runs the same list query straight on the database, and
// afterwards checks the settled database and outbox for lost or doubled work.
//
// Bounded: a cap on calls, a deadline for the clients and a hard deadline after
// which the server is killed (so no call can wait past it); a server that dies
// during the run ends it early and is reported, never waited for.
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>

#include <memory>

struct LoadOptions {
    int clients = 50;
    int seconds = 60;
    qint64 maxCalls = 200000;
    int invoices = 40000;     // generated fixture
    int extraClients = 1000;  // generated clients of the fixture
    quint32 seed = 4113700;
    int workers = 16;         // server/workers
    int batchMax = 10;        // RPS per transmission, 1..batchMax
    int thinkMs = 0;          // pause of each client between calls
    int callTimeoutMs = 60000;
    bool peer = true;         // the direct-query peer beside the clients
    // The peer reads its own copy of the fixture unless this is set: a second
    // process on the server's embedded database file shares its page locks (see
    // docs/load-test.md).
    bool sharedPeer = false;
    // Connections that do not behave, beside the clients (docs/load-test.md): silent,
    // declaring a 4 GiB text, pouring zero bytes; with any of them a newcomer makes
    // a new connection for each of its calls.
    int abuseSilent = 0;
    int abuseOversized = 0;
    int abuseFlood = 0;
    // On a TLS server (either sets `tls`): handshakes started and never finished, and
    // handshakes finished and then silence.
    int abuseTlsStalled = 0;
    int abuseTlsIdle = 0;
    bool Abuse() const { return abuseSilent + abuseOversized + abuseFlood + abuseTlsStalled + abuseTlsIdle > 0; }
    // Every server with one self-signed certificate made for the run; every client, the
    // newcomer included, speaks TLS.
    bool tls = false;
    // Where the misbehaving connections come from: another address than the clients'
    // (so the server's limits per address apply to them), or the clients' own.
    QString abuseFrom = QStringLiteral("127.0.0.2");
    // The server tier: `servers` app servers on one database, each on its own port,
    // the clients, the misbehaving connections and the newcomer's calls spread over them
    // in turn; with fbServerDir the database is reached
    // through the project's Firebird server of that folder (scripts/lib/fbserver.sh:
    // its port and SYSDBA.password files) instead of the embedded engine.
    int servers = 1;
    QString fbServerDir;
    QString workDir;          // fixture cache; run folders under it unless runDir is set
    QString runDir;           // this run's folder (database, settings, log, outbox)
    QString binDir;           // nfse-appserver, nfse-db, nfse-pdf
    QString sourceDir;        // platform/database/ddl and fixtures/demo
};

struct LatencySummary {
    qint64 calls = 0;
    qint64 failures = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

struct CheckResult {
    QString name;
    bool ok = false;
    QString detail;
};

struct LoadReport {
    LoadOptions options;
    double wallSeconds = 0;
    qint64 calls = 0;
    QMap<QString, LatencySummary> methods; // by method name
    LatencySummary overall;
    LatencySummary peer;                   // direct list query, one client
    qint64 listRows = 0;                   // rows answered by GetNotaFiscal
    qint64 rpsSent = 0, rpsAccepted = 0, rpsRejected = 0;
    qint64 mailsSent = 0, mailsRefused = 0;
    qint64 settledBeforeRun = 0;           // RPS left "2" by the fixture, settled first
    QMap<QString, qint64> errors;          // failures by kind
    QMap<QString, qint64> refusals;        // business outcomes by kind (report lines)
    qint64 serverRssStartKb = 0, serverRssPeakKb = 0, serverRssEndKb = 0;
    QList<qint64> serverRssEveryTenSecondsKb; // the trend: a plateau or a climb (all servers)
    QList<qint64> serverRssPeakEachKb;        // each server's peak, with several
    qint64 slowCalls = 0;                     // calls that took 2 s or more: stalls
    double serverCpuSeconds = 0;              // user + system during the run
    qint64 abuseOpened = 0, abuseReplies = 0, abuseClosed = 0; // the misbehaving connections
    qint64 serverLogBytes = 0;                // the log's growth during the run
    bool serverDied = false;
    bool hardDeadlineHit = false;
    int serverExitCode = 0;
    QString serverEnd;                     // how the server ended, in words
    QList<CheckResult> checks;

    bool Ok() const;
    QString ToText() const;
};

class LoadRun {
public:
    explicit LoadRun(LoadOptions options);
    ~LoadRun();
    LoadRun(const LoadRun &) = delete;
    LoadRun &operator=(const LoadRun &) = delete;

    // Makes (or reuses) the fixture, copies it into the run folder, starts the
    // server and settles what the fixture left in transmission. False with `error`
    // (Portuguese) when any step fails; the server is then stopped.
    bool Prepare(QString &error);
    qint64 ServerPid() const; // the first server's

    // Runs the clients and the peer, stops the server and checks the invariants.
    // Call once, after Prepare succeeded.
    LoadReport Run();

    // The invariants on the run folder as it stands (server stopped); Run calls it,
    // a test may call it again after changing the data.
    QList<CheckResult> Check();

    QString RunDir() const;
    QString DatabasePath() const; // the file; the programs name it by DatabaseName()
    QString DatabaseName() const;
    QString PeerDatabasePath() const;
    QString OutboxDir() const;

    struct State;

private:
    std::unique_ptr<State> d;
};

// Default work and program folders for a build tree (NFSE_BUILD_DIR or the
// program's own folder).
QString DefaultBinDir();
