#pragma once
// The data packet codec: the whole content of a data set (field definitions, then
// rows of values in field order) as MessagePack bytes, written and read without a
// data set so that the application server can use it too. The layout is in
// docs/data-packet.md. Reading is bounded and checked: corrupt, truncated or
// oversized input raises EDatabaseError with a Portuguese message, never crashes.
#include "platform/framework/core/data/DatabaseError.h"
#include "platform/framework/core/data/FieldType.h"
#include "platform/framework/core/variant/Variant.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <cstdint>
#include <memory>

namespace DataPacketFormat {
inline constexpr char Magic[] = "NFSE-DATAPACKET";
inline constexpr int Version = 1;
// Upper bounds a reader enforces before allocating.
inline constexpr int MaxFields = 4096;
inline constexpr int MaxFieldNameLength = 128;
// UTF-8 well-formedness as the reader checks it (no overlongs, no surrogates, at most
// U+10FFFF).
bool IsValidUtf8(QByteArrayView text);
} // namespace DataPacketFormat

// Date-times travel as wall-clock milliseconds (the date and time as written,
// counted as if in UTC, no zone); these convert from and to a local QDateTime.
qint64 WallClockMSecs(const QDateTime &moment);
QDateTime FromWallClockMSecs(qint64 msecs);

// Builds a packet row by row. Each row has exactly one value per field; a value
// that does not fit its field's type raises EDatabaseError and the row is dropped.
class DataPacketWriter {
public:
    // EDatabaseError on an empty or repeated field name or an unknown type.
    explicit DataPacketWriter(const QList<TFieldDef> &fields);
    ~DataPacketWriter();
    DataPacketWriter(const DataPacketWriter &) = delete;
    DataPacketWriter &operator=(const DataPacketWriter &) = delete;

    // Converts as a field does: text for ftString (numbers and dates as their text),
    // numbers, date-times and booleans from compatible values; Null/Empty is null.
    void AddRow(const QList<Variant> &values);
    int RowCount() const;
    // The packet; the writer can be reused for another with the same fields.
    QByteArray Bytes() const;
    Variant ToVariant() const { return Variant::packet(Bytes()); }

    // Unchecked fast path for the data set's own writer: a row is BeginRow then
    // exactly one Write* per field, in order, of that field's type.
    void BeginRow();
    void WriteNull();
    void WriteString(QByteArrayView utf8);
    void WriteInteger(qint64 value);
    void WriteFloat(double value);
    void WriteDateTime(qint64 wallClockMSecs);
    void WriteBoolean(bool value);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One cell as the reader found it; `text` points into the packet's bytes.
struct PacketCell {
    enum Kind { Null, String, Integer, Float, DateTime, Boolean } kind = Null;
    QByteArrayView text;   // String, UTF-8 (checked)
    qint64 integer = 0;    // Integer; DateTime as wall-clock milliseconds
    double number = 0;     // Float
    bool flag = false;     // Boolean
    Variant toVariant() const;
};

// Receives a packet as it is read: the fields first, then each cell in order.
// Any exception it raises stops the reading and passes on.
class DataPacketSink {
public:
    virtual ~DataPacketSink() = default;
    virtual void Fields(const QList<TFieldDef> &fields, int rowCount) = 0;
    virtual void Cell(int row, int field, const PacketCell &cell) = 0;
};

class DataPacketReader {
public:
    // Reads `bytes` into `sink` in one pass. Every cell matches its field's type
    // (null allowed; integers accepted for floats). EDatabaseError otherwise.
    static void Read(QByteArrayView bytes, DataPacketSink &sink);

    // Convenience: the fields and every row as variants.
    struct Content {
        QList<TFieldDef> fields;
        QList<QList<Variant>> rows;
    };
    static Content ReadAll(QByteArrayView bytes);
    static Content ReadAll(const Variant &packet);
};
