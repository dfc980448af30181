#pragma once
// The XML documents of the national NFS-e standard that the gateway writes and reads:
// the DPS of an RPS, the cancellation event (pedRegEvento 101101) and the NFS-e and
// event the service returns. Writing goes by the layout's element order (the official
// XSD, checked before anything is signed); reading goes by local names, any prefix.
//
// The DPS takes the invoice's fields from RpsRequest and the registration's from
// DpsProvider (INSCRMUNIC, its MUNICIPIO and SERIEDPS); docs/gateway.md maps each.
#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

namespace Nacional {

inline constexpr char kNamespace[] = "http://www.sped.fazenda.gov.br/nfse";
inline constexpr char kLayoutVersion[] = "1.00";
// verAplic of every document we write (at most 20 characters).
inline constexpr char kAppVersion[] = "NFSeLondrina-1.0";
// The cancellation event's code.
inline constexpr char kCancelEvent[] = "101101";

// The RPS lacks something the layout needs: the DPS cannot be written. what() is
// Portuguese and names the column to fill in.
class EDpsIncomplete : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The registration's part of the DPS.
struct DpsProvider {
    QString cityIbge;        // cLocEmi: the registration's municipality (7 digits)
    QString environment;     // tpAmb: "1" production, "2" homologation (IDAMBTRABNFSE)
    QString simplesNacional; // opSimpNac: IDOPSIMPNAC "1", "2" or "3"
    QString simplesRegime;   // regApTribSN: IDREGAPTRIBSN, may be empty
    QString specialRegime;   // regEspTrib: IDREGESPTRIB, "0" when empty
    QString dpsSeries;       // the DPS series of the RPS series (SERIEDPS or the series itself)
};

struct Dps {
    QString id;     // "DPS" + 42 digits
    QByteArray xml; // unsigned
};

// The national taxation code of the RPS: its own, else the item of its service code
// ("08.02" -> "080201", breakdown 01). Empty when neither gives 6 digits.
QString NationalServiceCode(const RpsRequest &rps);
// The DPS number of an RPS number: digits without leading zeros; empty when it has none.
QString DpsNumber(const QString &rpsNumber);
// The layout's date-time with the offset of `when` ("2026-12-18T10:15:00-03:00").
QString DateTimeText(const QDateTime &when);
// "1500.50".
QString Money(qint64 cents);

// The DPS of an RPS. Throws EDpsIncomplete.
Dps BuildDps(const RpsRequest &rps, const DpsProvider &provider);

// Our reason codes ("01", "02", "04") as the event's cMotivo ("1", "2", "9"), and back;
// empty for any other.
QString EventReason(const QString &reasonCode);
QString ReasonOfEvent(const QString &cMotivo);

struct CancelEvent {
    QString id;
    QByteArray xml; // unsigned
};
// The request to register the cancellation event of the NFS-e `accessKey`, by the
// provider `authorTaxId` (CNPJ or CPF), with the reason text as xMotivo.
CancelEvent BuildCancelEvent(const QString &accessKey, const QString &authorTaxId, const QString &environment,
                             const QString &reasonCode, const QString &reasonText, const QDateTime &when);

// What the gateway takes from an NFS-e XML of the service.
struct NfseView {
    QString accessKey;   // infNFSe Id without its "NFS"
    QString number;      // nNFSe
    QDateTime processed; // dhProc
    QDate competence;    // the DPS's dCompet
    QString environment; // ambGer: "1" production, "2" restricted production
    QString dpsId;       // the DPS's Id
};
// Throws EDpsIncomplete with what is wrong when the XML is not an NFS-e.
NfseView ReadNfse(const QByteArray &xml);
// The cMotivo of a cancellation event's XML (the service's evento or our pedido);
// empty when it has none.
QString ReadEventReason(const QByteArray &xml);

} // namespace Nacional
