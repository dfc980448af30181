#pragma once
// The two record sets of the transmission screen: the invoice list cdsNotaFiscal and
// the errors list cdsErrosNF, with their persistent fields in order, their active
// indexes and the invoice list's stored filter, and the display texts of the status
// codes and of the client's registration. The screen owns the data sets; these
// functions define them and compute the texts its GetText handlers show.
#include "platform/framework/core/data/ClientDataSet.h"

#include <QString>

#include <functional>

namespace NotaFiscalRecordSets {

inline constexpr char IndexReOrder[] = "IndexReOrder";
inline constexpr char IndexReOrderFields[] = "CDEMPRESA;CDINSCESTA;CDINSCMUNI;CDSERIE;NRNOTAFISCSE";
inline constexpr char ErrosIndex[] = "cdsErrosNFIndex1";
inline constexpr char StoredFilter[] = "IDCHECK = 'S'";

// Defines the 43 fields of the invoice list, the active index IndexReOrder and the
// filter "IDCHECK = 'S'" with filtering off. `cds` must be closed and have no fields.
void DefineNotaFiscal(TClientDataSet &cds);
// Defines the 4 fields of the errors list and its active index on NRLANCTONF.
void DefineErrosNF(TClientDataSet &cds);

// A text of the screen's message table by key (msgPadrao.Msg).
using MessageLookup = std::function<QString(const QString &key)>;

// IDTRANSMISRPS: "1" Pendente, "2" Transmitida, "4" Aceita, "3" Rejeitada, each
// compared as the whole value; anything else, null included, gives "".
QString IdTransmisRpsText(const TField &field, const MessageLookup &msg);
// IDEMAILNFE: empty or blank gives ""; "E" Enviado; any other value Pendente.
QString IdEmailNfeText(const TField &field, const MessageLookup &msg);

// NRINSJURNF laid into the CNPJ or CPF mask that PictPess gives for IDTPIJURNF of
// the same row, by FormatMaskText. An empty value goes through the same formatting;
// the stored value never changes.
QString NrInsJurNfText(const TField &nrInsJurNf);

} // namespace NotaFiscalRecordSets
