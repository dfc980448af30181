// Fuzz target: the filter expression of the client data set, parsed against fields
// of every type and evaluated on a few rows (one with nulls). A text it cannot parse
// must end in EDatabaseError and leave the data set unfiltered.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/Field.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<TClientDataSet> MakeDataSet()
{
    auto cds = std::make_unique<TClientDataSet>();
    cds->AddStringField("CDFILIAL", 4);
    cds->AddStringField("NRNOTA", 15);
    cds->AddIntegerField("NRLANCTO");
    cds->AddFloatField("VALOR");
    cds->AddDateTimeField("DATA");
    cds->AddBooleanField("ENVIADO");
    cds->CreateDataSet();
    const QDateTime jan5(QDate(2026, 1, 5), QTime(10, 30));
    cds->Append();
    cds->FieldByName("CDFILIAL")->SetAsString("0001");
    cds->FieldByName("NRNOTA")->SetAsString("10");
    cds->FieldByName("NRLANCTO")->SetAsInteger(7);
    cds->FieldByName("VALOR")->SetAsFloat(1234.5);
    cds->FieldByName("DATA")->SetAsDateTime(jan5);
    cds->FieldByName("ENVIADO")->SetAsBoolean(true);
    cds->Post();
    cds->Append();
    cds->FieldByName("CDFILIAL")->SetAsString("çã'é");
    cds->FieldByName("NRLANCTO")->SetAsInteger(-1);
    cds->FieldByName("VALOR")->SetAsFloat(-0.5);
    cds->Post();
    cds->Append();
    cds->Post();
    return cds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::unique_ptr<TClientDataSet> cds = MakeDataSet();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    cds->SetFiltered(false);
    cds->SetFilter(text);
    try {
        cds->SetFiltered(true);
    } catch (const EDatabaseError &) {
        if (cds->Filtered() || cds->RecordCount() != 3)
            std::abort();
        return 0;
    }
    int seen = 0;
    for (cds->First(); !cds->Eof(); cds->Next())
        ++seen;
    if (seen != cds->RecordCount() || seen > 3)
        std::abort();
    return 0;
}
