#pragma once
// The transmission of a batch of RPS to the municipality, as the server's
// Transmissao carries it out. Only the invoice keys come from the client; every
// other value is read from NOTAFISCAL.
//
// Every write that brackets a call to the municipality commits on its own, so that a
// crash or a lost answer can never make two NFS-e of one RPS nor leave an NFS-e on a
// pending invoice:
// 1. claim: one transaction reads the invoices (a concurrent change makes its update
//    collide and the claim run again), keeps those whose RPS is pending
//    ("1"), rejected ("3") or "2" outside a live batch, marks them "2" with a new
//    batch number (CDEMPLOTERPS, NRSEQLOTERPS) and records the batch in LOTERPS as in
//    progress;
// 2. settle own doubts: those that were "2" are looked up first; one the municipality
//    issued is recorded accepted and never sent again;
// 3. send each, one RPS per call, in chunks: one commit records the sending
//    (DTENVIORPS, "may have left") of the next chunk of RPS before the first of them
//    leaves, and the outcomes of the chunk before it (accepted "4", rejected "3",
//    written only while still "2" in this batch); the claim marks the first chunk, the
//    last chunk's outcomes commit with the batch's conclusion. A chunk is at most
//    `chunk` RPS and a third of the lease: a mark is never older than that when its RPS
//    leaves. A call that certainly did not leave (EGatewayNotSent) gives the RPS back
//    its former status; any other failure leaves it "2" with its sending recorded, in
//    doubt, for a look-up. After either, the rest is not sent. A crash leaves at most
//    one chunk marked and unrecorded: each is looked up before it is ever sent again;
// 4. restore the unsent to their former status and conclude the batch.
// A gateway whose records live in this database (the simulator) writes each chunk's
// NFS-e in the chunk's own transaction (MunicipalGateway::ShareTransaction): the NFS-e
// and our record of it are durable in one commit, or neither is.
// An RPS left "2" outside a live batch is settled by the server's own periodic run
// (BatchRecovery): looked up, it becomes accepted if the municipality has its NFS-e,
// pending if not. A transmission settles nothing but its own RPS: the clerk's call
// never waits for other batches.
#include "platform/appserver/operations/OperationReply.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QSqlDatabase>

#include <atomic>
#include <memory>

namespace Sql {
class StatementCache;
}

struct TransmissionSettings {
    int leaseSeconds = 600; // a batch "in progress" for longer was interrupted
    int retries = 100;      // attempts when concurrent transactions collide
    int chunk = 100;        // RPS marked "may have left" by one commit

    // gateway/leaseseconds, at least 30: a shorter lease could settle a batch whose
    // call is still running. gateway/chunkrps, 1 to 1,000: a crash leaves at most that
    // many RPS of a batch to be looked up.
    static TransmissionSettings FromSettings(const SettingValue &value);
};

// How a settling of interrupted batches runs.
struct RecoveryOptions {
    // Turns true to give up between look-ups (the look-ups write nothing).
    const std::atomic<bool> *stop = nullptr;
};

// What one settling of interrupted batches did.
struct RecoveryOutcome {
    int settled = 0;          // RPS written: accepted with their NFS-e or pending again
    int accepted = 0;         // of those, accepted
    bool unreachable = false; // the municipality could not be reached: nothing written
    bool abandoned = false;   // stopped before writing: nothing written
};

class Transmission {
public:
    Transmission(QSqlDatabase db, MunicipalGateway &gateway, TransmissionSettings settings);
    ~Transmission();

    // Transmits the invoices of `keys` (duplicates count once). The result's flag is
    // false when no RPS got an answer of the municipality (the first call failed, the
    // look-up of those in doubt failed, or the database) and true otherwise; its errors
    // hold one row per error or warning, including the invoices that were not sent,
    // and those in doubt, and why.
    OperationResult Run(const QList<InvoiceKey> &keys, const QString &operatorCode);

    // Settles the batches left in progress past their lease. Stops quietly, writing
    // nothing, when the municipality cannot be reached or the options' stop turns true
    // between look-ups. Throws on a database failure.
    RecoveryOutcome RecoverInterrupted(const RecoveryOptions &options = {});

private:
    enum class Fate;
    struct Candidate;
    struct Batch;
    struct Progress;
    struct Chunk;

    QList<Batch> Claim(const QList<InvoiceKey> &keys, const QString &operatorCode,
                       QList<ErrorRow> &notSent);
    // Looks up the batch's RPS in doubt; records those issued (accepted, not sent
    // again) and makes the others waiting. Throws EGatewayUnavailable.
    void SettleOwnDoubts(Batch &batch, Progress &progress);
    // Sends the waiting RPS one by one, chunk by chunk, until one fails; sets
    // progress.trouble then. Concludes the batch when all went.
    void SendEach(Batch &batch, Progress &progress);
    // The calls of one chunk from `from`, as far as the marks reach and are fresh.
    void CallChunk(const Batch &batch, qsizetype from, Chunk &chunk);
    // The chunk's outcomes, then the next chunk's marks or the batch's conclusion, in
    // the transaction open on m_db.
    void WriteChunk(Sql::StatementCache &cache, const Batch &batch, Chunk &chunk);
    // Gives the unsent their former status and concludes the batch.
    void RestoreUnsent(Batch &batch, Progress &progress);
    void Conclude(Sql::StatementCache &cache, const Batch &batch, int accepted, int rejected, int inDoubt,
                  int unsent, const QString &why);
    OperationResult Reply(const Progress &progress) const;

    QSqlDatabase m_db;
    MunicipalGateway &m_gateway;
    TransmissionSettings m_settings;
};
