#pragma once
// The application server's door to the municipality's NFS-e service: issue the NFS-e
// of an RPS, cancel an NFS-e with a reason code, look up what became of an RPS. The
// embedded default is GatewaySimulator; the web-service clients implement the same
// interface.
//
// Contract shared by every implementation:
// - An RPS is identified at the municipality by the provider's municipal
//   registration, its series and its number. Sending an RPS that was already turned
//   into an NFS-e never makes a second one: the answer is the NFS-e it already has.
// - EGatewayNotSent means the request certainly did not leave this machine
//   (connection refused, name not resolved, TLS refused before the request): nothing
//   can have been issued.
// - EGatewayUnavailable (any other failure: answer timed out, connection dropped
//   after sending, HTTP 5xx, a reply that cannot be read) means the request may have
//   reached the municipality: the caller cannot tell what was issued and must settle
//   it with LookUpRps before it ever sends that RPS again.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// The request may have reached the service, but no answer came that can be read.
// what() is Portuguese.
class EGatewayUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request certainly did not leave: nothing was issued. A catch of
// EGatewayUnavailable also takes it, which is the safe reading.
class EGatewayNotSent : public EGatewayUnavailable {
public:
    using EGatewayUnavailable::EGatewayUnavailable;
};

// One error or warning of the municipality about an RPS or a cancellation.
struct GatewayMessage {
    QString code; // "E..." errors, "A..." warnings
    QString text; // Portuguese, as the municipality words it
    bool warning = false;
};

// What the municipality needs of one RPS. Money in centavos; rates in hundredths of
// a percent (200 = 2,00%).
struct RpsRequest {
    QString providerCnpj;     // CNPJ of the issuing branch, digits only
    QString providerCpf;      // CPF when the provider is a person, digits only
    QString municipalReg;     // provider's municipal registration (ccm)
    QString rpsSeries;
    QString rpsNumber;
    QString rpsType;          // kind of receipt as the municipality codes it
    QDateTime rpsIssued;      // issue date of the RPS
    QDate competence;         // month the service belongs to (any day of it)
    QString clientTaxId;      // CNPJ or CPF of the client, digits only
    QString clientName;
    qint64 amountCents = 0;   // value of the services, in centavos
    QString serviceCode;      // item of the municipal service list
    QString serviceText;      // description of the service

    // Taxes and place of the service.
    int issRateHundredths = 0;   // ISS rate; 0 for exempt, immune or fixed-tax services
    QString taxSituation;        // the municipality's code of the service's tax situation
    qint64 baseCents = 0;        // taxable base
    qint64 irCents = 0, pisCents = 0, cofinsCents = 0, csllCents = 0, inssCents = 0;
    bool issWithheld = false;    // ISS withheld by the client
    QString serviceCityIbge;     // where the service was rendered
    QString serviceCountryCode;
    QString incidenceCityIbge;   // where the ISS is due
    QString workCode, workArt;   // construction works only

    // The client (tomador) as the municipality registers it.
    QString clientKind;          // "J" company, "F" person, as stored on the invoice
    QString clientEmail;
    QString clientStateReg, clientMunicipalReg;
    QString clientStreet, clientNumber, clientComplement, clientDistrict;
    QString clientCep, clientCityIbge;
    QString clientPhone, clientExtension, clientFax;

    // The service in the national standard's codes (digits; may be empty): the national
    // taxation code (NOTAFISCAL.CDTRIBNACNFSE) and the NBS code (CDNBSNFSE).
    QString nationalServiceCode, nbsCode;
};

// The municipality's answer about one RPS.
struct RpsOutcome {
    bool accepted = false;
    QString nfseNumber;       // accepted only
    QString verificationCode; // accepted only
    QDateTime nfseIssued;     // accepted only
    QDate competence;         // accepted only
    QString printLink;        // accepted only, when the service gives one
    QString environment;      // IDAMBIENTENFSE of the issuing service: "1" production,
                              // "2" homologation, "3" simulator, "4" a stand-in
    QString standard;         // IDPADRAONFSE: "N" an NFS-e of the national standard, empty
                              // the municipality's own (or the simulator's). Numbers are
                              // unique per registration within a standard only: a
                              // registration that moves to the national one starts again.
    bool cancelled = false;   // LookUpRps: the NFS-e was cancelled since
    QString cancelReason;     // and the municipality's reason code ("01", "02", "04")
    QList<GatewayMessage> messages; // errors of a rejection, warnings of an acceptance
};

struct CancelOutcome {
    bool cancelled = false;
    QDateTime when;
    QList<GatewayMessage> messages; // the reasons of a refusal
};

// Held while a gateway writes its issues in the caller's transaction (see
// MunicipalGateway::ShareTransaction); letting it go ends the sharing.
class SharedIssues {
public:
    virtual ~SharedIssues() = default;
};

class MunicipalGateway {
public:
    virtual ~MunicipalGateway() = default;

    // A service whose records live in the caller's own database (the embedded
    // simulator) may write the issues of `municipalReg` in the caller's transaction on
    // `db`: while the returned object lives, each IssueRps of that registration on this
    // thread runs inside the transaction the caller has open on `db`, so the NFS-e and
    // the caller's record of it commit together or vanish together. Take it before
    // beginning that transaction and let it go after the transaction ended: it may hold
    // the registration's numbering until then. Inside it, IssueRps may also throw
    // ESqlFailure: the caller must roll its transaction back (nothing issued in it
    // stands) and may run it again when the failure is a collision (another process
    // took the numbering first). Nothing (the default) when the service
    // keeps records of its own, durable when it answers: every remote service.
    virtual std::unique_ptr<SharedIssues> ShareTransaction(QSqlDatabase &db, const QString &municipalReg)
    {
        (void)db;
        (void)municipalReg;
        return nullptr;
    }

    // The outcome of one RPS. Throws EGatewayNotSent or EGatewayUnavailable. One RPS
    // per call, so that a doubt is about one RPS, never a whole batch.
    virtual RpsOutcome IssueRps(const RpsRequest &rps) = 0;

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

// The provider's own document of an NFS-e of the national standard (its DANFSe), by
// its municipal registration and number; nothing when it cannot be had now.
using DocumentSource =
    std::function<std::optional<QByteArray>(const QString &municipalReg, const QString &nfseNumber)>;
