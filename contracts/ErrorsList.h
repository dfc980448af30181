#pragma once
// The errors and warnings of an operation, as element 2 of the operation reply and
// GetErrosNF's packet carry them and the screen's cdsErrosNF holds them: every field's
// name and size, in packet order. The server's packet writers and the screen's record
// set read this one table; the screen adds only its labels and index.
#include "platform/framework/core/data/FieldType.h"

#include <QList>
#include <QString>

#include <iterator>

namespace ErrorsList {

struct Field {
    const char *name;
    int size; // characters; every field is text
};

// Positions in Fields, the order of a row.
enum Column : int { Branch = 0, Entry = 1, Code = 2, Text = 3 };

inline constexpr Field Fields[] = {
    {"CDFILIAL", 4},
    {"NRLANCTONF", 10},
    {"CDERRO", 100},
    {"DSERRO", 1000},
};

inline constexpr int FieldCount = int(std::size(Fields));

inline QList<TFieldDef> FieldDefs()
{
    QList<TFieldDef> defs;
    defs.reserve(FieldCount);
    for (const Field &field : Fields)
        defs.append(TFieldDef{QString::fromLatin1(field.name), ftString, field.size});
    return defs;
}

// `text` cut to the size of the field at `column`: a longer value would not load.
inline QString Fit(Column column, const QString &text)
{
    return text.left(Fields[column].size);
}

} // namespace ErrorsList
