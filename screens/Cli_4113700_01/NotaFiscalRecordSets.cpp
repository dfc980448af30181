#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include "contracts/ErrorsList.h"
#include "contracts/HostRoutines.h"
#include "contracts/InvoiceList.h"

namespace NotaFiscalRecordSets {

namespace {

// What the screen adds to the list's layout (contracts/InvoiceList.h): the label
// and visibility of the fields the grid shows. The rest are hidden under their names.
struct Shown {
    const char *name;
    const char *label;
};

const Shown ShownFields[] = {
    {"CDFILIEMIT", "Filial"},
    {"NRINSJURNF", "Inscrição"},
    {"NMRAZSOCCLIE", "Razão Social"},
    {"NRNOTAFISCSE", "Nº NFS-e"},
    {"DTENTRSAID", "Data Saída"},
    {"DTEMISSAO", "Data Emissão"},
    {"CDSERIE", "Série"},
    {"VRNOTAFISC", "Valor Nota"},
    {"IDTRANSMISRPS", "Transmissão"},
    {"CDSERIERPSSERIE", "Série RPS"},
    {"NRRPS", "Nº RPS"},
    {"IDEMAILNFE", "E-mail"},
};

} // namespace

void DefineNotaFiscal(TClientDataSet &cds)
{
    for (const TFieldDef &def : InvoiceList::FieldDefs())
        cds.AddField(def)->SetVisible(false);
    for (const Shown &shown : ShownFields) {
        TField *field = cds.FieldByName(QString::fromLatin1(shown.name));
        field->SetDisplayLabel(QString::fromUtf8(shown.label));
        field->SetVisible(true);
    }
    // Hidden, with a label of its own all the same.
    cds.FieldByName(QStringLiteral("CDFILIAL"))->SetDisplayLabel(QStringLiteral("Filial"));
    cds.FieldByName(QStringLiteral("IDCHECK"))->SetFixedChar(true);
    cds.FieldByName(QStringLiteral("VRNOTAFISC"))->SetDisplayFormat(QStringLiteral("###,##0.00"));
    cds.AddIndex(QString::fromLatin1(IndexReOrder), QString::fromLatin1(IndexReOrderFields));
    cds.SetIndexName(QString::fromLatin1(IndexReOrder));
    cds.SetFiltered(false);
    cds.SetFilter(QString::fromLatin1(StoredFilter));
}

void DefineErrosNF(TClientDataSet &cds)
{
    // What the screen adds to the layout (contracts/ErrorsList.h): labels, in its order.
    const char *const labels[ErrorsList::FieldCount] = {"Filial", "Lançamento", "Código", "Descrição"};
    for (int i = 0; i < ErrorsList::FieldCount; ++i) {
        const ErrorsList::Field &layout = ErrorsList::Fields[i];
        TField *field = cds.AddStringField(QString::fromLatin1(layout.name), layout.size);
        field->SetDisplayLabel(QString::fromUtf8(labels[i]));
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
