#pragma once
// The transmission of a batch of RPS to the municipality, as the server's
// Transmissao carries it out. Only the invoice keys come from the client; every
// other value is read from NOTAFISCAL.
//
// Two writes bracket the call to the gateway so that a crash can never make two
// NFS-e of one RPS nor leave an NFS-e on a pending invoice:
// 1. one transaction locks the invoices, keeps those whose RPS is pending ("1") or
//    rejected ("3"), marks them transmitted ("2") with a new batch number
//    (CDEMPLOTERPS, NRSEQLOTERPS) and records the batch in LOTERPS as in progress;
// 2. after the municipality answers, one transaction writes each outcome (accepted
//    "4" with the NFS-e, rejected "3"), but only on invoices still "2" in that
//    batch, and concludes the batch.
// When the municipality cannot be reached the invoices get their former status back.
// An invoice left "2" outside a live batch (a crash between the two writes, or data
// from elsewhere) is settled by the server's own periodic run (BatchRecovery): it is
// looked up at the municipality and becomes accepted if it has an NFS-e there,
// pending if not. A transmission that includes such an RPS looks it up first, and
// settles nothing else: the clerk's call never waits for other batches.
#include "OperationReply.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QSqlDatabase>

#include <atomic>

struct TransmissionSettings {
    int leaseSeconds = 600; // a batch "in progress" for longer was interrupted
    int retries = 100;      // attempts when concurrent transactions collide

    // gateway/leaseseconds, at least 30: a shorter lease could settle a batch whose
    // call is still running.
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

    // Transmits the invoices of `keys` (duplicates count once). The result's flag is
    // false only when nothing could be processed (the gateway unreachable for every
    // batch, or the database failing); its errors hold one row per error or warning,
    // including the invoices that were not sent and why.
    OperationResult Run(const QList<InvoiceKey> &keys, const QString &operatorCode);

    // Settles the batches left in progress past their lease. Stops quietly, writing
    // nothing, when the municipality cannot be reached or the options' stop turns true
    // between look-ups. Throws on a database failure.
    RecoveryOutcome RecoverInterrupted(const RecoveryOptions &options = {});

private:
    struct Candidate;
    struct Batch;

    QList<Batch> Claim(const QList<InvoiceKey> &keys, const QString &operatorCode,
                       QList<ErrorRow> &notSent);
    void Record(const Batch &batch, const QList<RpsOutcome> &outcomes, int &accepted, int &rejected,
                QList<ErrorRow> &errors);
    void Restore(const Batch &batch, const QString &why);
    // Looks up the batch's RPS in doubt; records those issued (accepted, returned) and
    // leaves the others in the batch to be sent. Throws EGatewayUnavailable.
    void SettleOwnDoubts(Batch &batch, QList<ErrorRow> &errors);

    QSqlDatabase m_db;
    MunicipalGateway &m_gateway;
    TransmissionSettings m_settings;
};
