#pragma once
// The invoice list as GetNotaFiscal's packet carries it and the screen's cdsNotaFiscal
// holds it: every field's name, type and size, in packet order, and where the server
// takes its value from. The server's packet writer and SELECT and the screen's record
// set all read this one table; the screen adds only its labels and visibility.
#include "platform/framework/core/data/FieldType.h"

#include <QList>

#include <iterator>
#include <string_view>

namespace InvoiceList {

// Where the server takes a field's value from.
enum class Source {
    Invoice,       // the column of that name in NOTAFISCAL
    OperationType, // the column of that name in TIPOOPER, joined on CDTIPOOPER
    Composed,      // made by the server: IDCHECK unticked ("N"), DTNOTARPS described from the row
};

struct Field {
    const char *name;
    TFieldType type;
    int size; // characters of a text field, 0 otherwise
    Source source;
};

inline constexpr Field Fields[] = {
    {"IDCHECK", ftString, 1, Source::Composed},
    {"CDFILIEMIT", ftString, 4, Source::Invoice},
    {"NRINSJURNF", ftString, 20, Source::Invoice},
    {"NMRAZSOCCLIE", ftString, 50, Source::Invoice},
    {"NRNOTAFISCSE", ftString, 15, Source::Invoice},
    {"DTENTRSAID", ftDateTime, 0, Source::Invoice},
    {"DTEMISSAO", ftDateTime, 0, Source::Invoice},
    {"CDSERIE", ftString, 5, Source::Invoice},
    {"VRNOTAFISC", ftFloat, 0, Source::Invoice},
    {"IDTRANSMISRPS", ftString, 1, Source::Invoice},
    {"CDSERIERPSSERIE", ftString, 5, Source::Invoice},
    {"NRRPS", ftString, 15, Source::Invoice},
    {"IDEMAILNFE", ftString, 1, Source::Invoice},
    {"NRLANCTONF", ftString, 10, Source::Invoice},
    {"CDFILIAL", ftString, 4, Source::Invoice},
    {"CDEMPRESA", ftString, 2, Source::Invoice},
    {"CDINSCESTA", ftString, 16, Source::Invoice},
    {"CDINSCMUNI", ftString, 16, Source::Invoice},
    {"IDENTRSAIDOP", ftString, 1, Source::Invoice},
    {"IDDOCFISCAL", ftString, 1, Source::Invoice},
    {"IDDOCFINANC", ftString, 1, Source::Invoice},
    {"IDTPIJURNF", ftString, 1, Source::Invoice},
    {"IDSTATUS", ftString, 1, Source::Invoice},
    {"CDTIPOOPER", ftString, 2, Source::Invoice},
    {"NMTIPOOPER", ftString, 30, Source::OperationType},
    {"CDFORNECED", ftString, 21, Source::Invoice},
    {"IDERROS", ftString, 30, Source::Invoice},
    {"IDAVISOS", ftString, 30, Source::Invoice},
    {"CDCLIENTE", ftString, 21, Source::Invoice},
    {"CDFILIRECE", ftString, 4, Source::Invoice},
    {"IDORIGDESTNF", ftString, 1, Source::Invoice},
    {"IDSISTEMA", ftString, 3, Source::Invoice},
    {"NRNOTAFISC", ftString, 20, Source::Invoice},
    {"CDEMPLOTERPS", ftString, 2, Source::Invoice},
    {"NRSEQLOTERPS", ftString, 15, Source::Invoice},
    {"DTEMISSAORPS", ftDateTime, 0, Source::Invoice},
    {"IDSTATUSRPS", ftString, 1, Source::Invoice},
    {"CDVERIFNFSE", ftString, 10, Source::Invoice},
    {"IDSTATUSNFSE", ftString, 1, Source::Invoice},
    {"DTEMISSAONFSE", ftDateTime, 0, Source::Invoice},
    {"DTCOMPETNFSE", ftDateTime, 0, Source::Invoice},
    {"DTNOTARPS", ftString, 143, Source::Composed},
    {"CDSERIERPSNOTA", ftString, 5, Source::Invoice},
};

inline constexpr int FieldCount = int(std::size(Fields));

// The position of `name` in Fields; -1 when it is not there. In a constant
// expression a misspelt name fails to compile where it is used as an index.
constexpr int IndexOf(std::string_view name)
{
    for (int i = 0; i < FieldCount; ++i)
        if (name == Fields[i].name)
            return i;
    return -1;
}

inline QList<TFieldDef> FieldDefs()
{
    QList<TFieldDef> defs;
    defs.reserve(FieldCount);
    for (const Field &field : Fields)
        defs.append(TFieldDef{QString::fromLatin1(field.name), field.type, field.size});
    return defs;
}

// The rows of the list a batch transmission sends: ticked and pending or rejected.
// The screen filters its copy with it; Transmissao takes only the rows it selects.
inline constexpr char BatchFilter[] = "(IDCHECK = 'S' AND (IDTRANSMISRPS = '1' OR IDTRANSMISRPS = '3'))";
// The rows "e-mail to every pending" sends: accepted, e-mail pending. The screen and
// SendEmailNFSe apply it the same way.
inline constexpr char PendingEmailFilter[] = "(IDTRANSMISRPS = '4' AND IDEMAILNFE = 'P')";

} // namespace InvoiceList
