#pragma once
// The application server's door to the municipality's NFS-e service: generate the
// NFS-e of a batch of RPS, cancel an NFS-e with a reason code, look up what became of
// an RPS. The embedded default is GatewaySimulator; a web-service client implements
// the same interface.
//
// Contract shared by every implementation:
// - An RPS is identified at the municipality by the provider's municipal
//   registration, its series and its number. Sending an RPS that was already turned
//   into an NFS-e never makes a second one: the answer is the NFS-e it already has.
// - EGatewayUnavailable means the service could not be reached or did not answer; the
//   caller cannot tell what was issued and must settle it later with LookUpRps.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// The service could not be reached or did not answer in time. what() is Portuguese.
class EGatewayUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One error or warning of the municipality about an RPS or a cancellation.
struct GatewayMessage {
    QString code; // "E..." errors, "A..." warnings
    QString text; // Portuguese, as the municipality words it
    bool warning = false;
};

// What the municipality needs of one RPS.
struct RpsRequest {
    QString providerCnpj;     // CNPJ of the issuing branch, digits only
    QString municipalReg;     // provider's municipal registration
    QString rpsSeries;
    QString rpsNumber;
    QDateTime rpsIssued;      // issue date of the RPS
    QDate competence;         // month the service belongs to (any day of it)
    QString clientTaxId;      // CNPJ or CPF of the client, digits only
    QString clientName;
    qint64 amountCents = 0;   // value of the services, in centavos
    QString serviceCode;      // item of the municipal service list
    QString serviceText;      // description of the service
};

// The municipality's answer about one RPS.
struct RpsOutcome {
    bool accepted = false;
    QString nfseNumber;       // accepted only
    QString verificationCode; // accepted only
    QDateTime nfseIssued;     // accepted only
    QDate competence;         // accepted only
    bool cancelled = false;   // LookUpRps: the NFS-e was cancelled since
    QString cancelReason;     // and the municipality's reason code ("01", "02", "04")
    QList<GatewayMessage> messages; // errors of a rejection, warnings of an acceptance
};

struct CancelOutcome {
    bool cancelled = false;
    QDateTime when;
    QList<GatewayMessage> messages; // the reasons of a refusal
};

class MunicipalGateway {
public:
    virtual ~MunicipalGateway() = default;

    // One outcome per request, in the request's order. `batchId` names the batch at
    // the municipality (the caller's batch number). Throws EGatewayUnavailable.
    virtual QList<RpsOutcome> GenerateNfse(const QString &batchId,
                                           const QList<RpsRequest> &batch) = 0;

    // `reasonCode` is the municipality's code ("01", "02", "04"). Throws
    // EGatewayUnavailable; a refusal is an outcome with messages.
    virtual CancelOutcome CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                                     const QString &reasonCode) = 0;

    // The NFS-e made of an RPS, or nothing when the municipality has none for it.
    // Throws EGatewayUnavailable.
    virtual std::optional<RpsOutcome> LookUpRps(const QString &municipalReg,
                                                const QString &rpsSeries,
                                                const QString &rpsNumber) = 0;
};
