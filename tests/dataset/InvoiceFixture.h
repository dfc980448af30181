#pragma once
// Invoice-list packets for the tests: rows of the 43 fields of cdsNotaFiscal with
// defaults, each test setting only the fields it is about.
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "platform/framework/core/data/DataPacket.h"

#include <QHash>
#include <QString>

inline QList<TFieldDef> InvoiceFieldDefs()
{
    TClientDataSet defs;
    NotaFiscalRecordSets::DefineNotaFiscal(defs);
    return defs.FieldDefs();
}

// `rows`: per row, the values that differ from the defaults, by field name.
inline Variant InvoicePacket(const QList<QHash<QString, Variant>> &rows)
{
    const QList<TFieldDef> defs = InvoiceFieldDefs();
    DataPacketWriter writer(defs);
    for (const auto &given : rows) {
        QList<Variant> row;
        for (const TFieldDef &def : defs) {
            if (given.contains(def.Name))
                row.append(given.value(def.Name));
            else if (def.Name == QLatin1String("IDCHECK"))
                row.append("N");
            else if (def.Name == QLatin1String("CDEMPRESA"))
                row.append("01");
            else if (def.DataType == ftString)
                row.append(QString());
            else
                row.append(Variant::null());
        }
        writer.AddRow(row);
    }
    return writer.ToVariant();
}
