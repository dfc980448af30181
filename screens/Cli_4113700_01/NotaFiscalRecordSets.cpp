#include "NotaFiscalRecordSets.h"

#include "contracts/HostRoutines.h"

namespace NotaFiscalRecordSets {

namespace {

struct FieldLayout {
    const char *name;
    TFieldType type;
    int size;
    const char *label; // nullptr: the field name serves
    bool visible;
};

// The invoice list as the server's list packet carries it, in order.
const FieldLayout NotaFiscalFields[] = {
    {"IDCHECK", ftString, 1, nullptr, false},
    {"CDFILIEMIT", ftString, 4, "Filial", true},
    {"NRINSJURNF", ftString, 20, "Inscrição", true},
    {"NMRAZSOCCLIE", ftString, 50, "Razão Social", true},
    {"NRNOTAFISCSE", ftString, 15, "Nº NFS-e", true},
    {"DTENTRSAID", ftDateTime, 0, "Data Saída", true},
    {"DTEMISSAO", ftDateTime, 0, "Data Emissão", true},
    {"CDSERIE", ftString, 5, "Série", true},
    {"VRNOTAFISC", ftFloat, 0, "Valor Nota", true},
    {"IDTRANSMISRPS", ftString, 1, "Transmissão", true},
    {"CDSERIERPSSERIE", ftString, 5, "Série RPS", true},
    {"NRRPS", ftString, 15, "Nº RPS", true},
    {"IDEMAILNFE", ftString, 1, "E-mail", true},
    {"NRLANCTONF", ftString, 10, nullptr, false},
    {"CDFILIAL", ftString, 4, "Filial", false},
    {"CDEMPRESA", ftString, 2, nullptr, false},
    {"CDINSCESTA", ftString, 16, nullptr, false},
    {"CDINSCMUNI", ftString, 16, nullptr, false},
    {"IDENTRSAIDOP", ftString, 1, nullptr, false},
    {"IDDOCFISCAL", ftString, 1, nullptr, false},
    {"IDDOCFINANC", ftString, 1, nullptr, false},
    {"IDTPIJURNF", ftString, 1, nullptr, false},
    {"IDSTATUS", ftString, 1, nullptr, false},
    {"CDTIPOOPER", ftString, 2, nullptr, false},
    {"NMTIPOOPER", ftString, 30, nullptr, false},
    {"CDFORNECED", ftString, 21, nullptr, false},
    {"IDERROS", ftString, 30, nullptr, false},
    {"IDAVISOS", ftString, 30, nullptr, false},
    {"CDCLIENTE", ftString, 21, nullptr, false},
    {"CDFILIRECE", ftString, 4, nullptr, false},
    {"IDORIGDESTNF", ftString, 1, nullptr, false},
    {"IDSISTEMA", ftString, 3, nullptr, false},
    {"NRNOTAFISC", ftString, 20, nullptr, false},
    {"CDEMPLOTERPS", ftString, 2, nullptr, false},
    {"NRSEQLOTERPS", ftString, 15, nullptr, false},
    {"DTEMISSAORPS", ftDateTime, 0, nullptr, false},
    {"IDSTATUSRPS", ftString, 1, nullptr, false},
    {"CDVERIFNFSE", ftString, 10, nullptr, false},
    {"IDSTATUSNFSE", ftString, 1, nullptr, false},
    {"DTEMISSAONFSE", ftDateTime, 0, nullptr, false},
    {"DTCOMPETNFSE", ftDateTime, 0, nullptr, false},
    {"DTNOTARPS", ftString, 143, nullptr, false},
    {"CDSERIERPSNOTA", ftString, 5, nullptr, false},
};

void define(TClientDataSet &cds, const FieldLayout &layout)
{
    TField *field = cds.AddField(TFieldDef{QString::fromLatin1(layout.name), layout.type, layout.size});
    if (layout.label)
        field->SetDisplayLabel(QString::fromUtf8(layout.label));
    field->SetVisible(layout.visible);
}

} // namespace

void DefineNotaFiscal(TClientDataSet &cds)
{
    for (const FieldLayout &layout : NotaFiscalFields)
        define(cds, layout);
    cds.FieldByName(QStringLiteral("IDCHECK"))->SetFixedChar(true);
    cds.FieldByName(QStringLiteral("VRNOTAFISC"))->SetDisplayFormat(QStringLiteral("###,##0.00"));
    cds.AddIndex(QString::fromLatin1(IndexReOrder), QString::fromLatin1(IndexReOrderFields));
    cds.SetIndexName(QString::fromLatin1(IndexReOrder));
    cds.SetFiltered(false);
    cds.SetFilter(QString::fromLatin1(StoredFilter));
}

void DefineErrosNF(TClientDataSet &cds)
{
    const struct {
        const char *name;
        int size;
        const char *label;
    } layouts[] = {
        {"CDFILIAL", 4, "Filial"},
        {"NRLANCTONF", 10, "Lançamento"},
        {"CDERRO", 100, "Código"},
        {"DSERRO", 1000, "Descrição"},
    };
    for (const auto &layout : layouts) {
        TField *field = cds.AddStringField(QString::fromLatin1(layout.name), layout.size);
        field->SetDisplayLabel(QString::fromUtf8(layout.label));
        field->SetDisplayWidth(layout.size);
    }
    cds.AddIndex(QString::fromLatin1(ErrosIndex), QStringLiteral("NRLANCTONF"));
    cds.SetIndexName(QString::fromLatin1(ErrosIndex));
}

QString IdTransmisRpsText(const TField &field, const MessageLookup &msg)
{
    if (field.IsNull())
        return {};
    const QString code = field.AsString();
    if (code == QLatin1String("1"))
        return msg(QStringLiteral("Pendente"));
    if (code == QLatin1String("2"))
        return msg(QStringLiteral("Transmitida"));
    if (code == QLatin1String("4"))
        return msg(QStringLiteral("Aceita"));
    if (code == QLatin1String("3"))
        return msg(QStringLiteral("Rejeitada"));
    return {};
}

QString IdEmailNfeText(const TField &field, const MessageLookup &msg)
{
    const QString code = field.AsString();
    if (EmptyString(code))
        return {};
    if (code == QLatin1String("E"))
        return msg(QStringLiteral("Enviado"));
    return msg(QStringLiteral("Pendente"));
}

QString NrInsJurNfText(const TField &nrInsJurNf)
{
    const QString personType = nrInsJurNf.DataSet()->FieldByName(QStringLiteral("IDTPIJURNF"))->AsString();
    return FormatMaskText(PictPess(personType), nrInsJurNf.AsString());
}

} // namespace NotaFiscalRecordSets
