#pragma once
// The types a field and a data packet column can have. The numeric codes travel in
// data packets (docs/data-packet.md), so they never change meaning.
#include <QString>

enum TFieldType : int {
    ftUnknown = 0,
    ftString = 1,   // text of at most Size characters, UTF-8 on the wire
    ftInteger = 2,  // 64-bit signed integer
    ftFloat = 3,    // IEEE double
    ftDateTime = 4, // date and time to the millisecond, wall clock, no time zone
    ftBoolean = 5,
};

// One column as a packet and a data set define it.
struct TFieldDef {
    QString Name;
    TFieldType DataType = ftString;
    int Size = 0; // characters for ftString, 0 otherwise
    bool operator==(const TFieldDef &other) const = default;
};

// "texto", "inteiro"... for error messages; "desconhecido" for any other code.
QString FieldTypeName(TFieldType type);

#include "platform/framework/core/variant/Variant.h"

// `value` as a field of `type` holds it: Null for Null/Empty, else a String, Int,
// Double, DateTime or Bool variant. A value that cannot be converted raises
// EDatabaseError naming `fieldName`.
Variant ConvertToFieldType(TFieldType type, const Variant &value, const QString &fieldName);
