#pragma once
// Column-wise storage of a data set's rows, compact enough for lists of 100,000
// invoices: texts as UTF-8 in one arena (up to 4 bytes inline in the cell), numbers
// and date-times as 64-bit words with a null flag. Rows are numbered from 0 in the
// order they were added and are never moved; the data set keeps the order.
// Internal to the data layer.
#include "core/data/FieldType.h"
#include "core/variant/Variant.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

class RecordStore {
public:
    explicit RecordStore(const QList<TFieldDef> &defs);

    int ColumnCount() const { return int(m_columns.size()); }
    TFieldType Type(int column) const { return m_columns[size_t(column)].type; }
    uint32_t RowCount() const { return m_rows; }
    void Reserve(uint32_t rows, size_t textBytes);
    // Adds a row of nulls and returns its number.
    uint32_t AppendRow();
    void Clear();
    // Gives back the spare capacity left by loading.
    void Squeeze();
    // Bytes held (capacities), for measurements.
    size_t MemoryBytes() const;

    bool IsNull(uint32_t row, int column) const
    {
        const Column &c = m_columns[size_t(column)];
        if (c.type == ftString)
            return c.text[row].length == NullLength;
        return c.nulls[row] != 0;
    }
    // Text cells: the UTF-8 bytes (empty for null).
    QByteArrayView Utf8(uint32_t row, int column) const
    {
        const TextCell &cell = m_columns[size_t(column)].text[row];
        if (cell.length == NullLength)
            return {};
        if (cell.length <= InlineBytes)
            return QByteArrayView(reinterpret_cast<const char *>(&cell.offset), qsizetype(cell.length));
        return QByteArrayView(m_arena.data() + cell.offset, qsizetype(cell.length));
    }
    QString String(uint32_t row, int column) const { return QString::fromUtf8(Utf8(row, column)); }
    qint64 Word(uint32_t row, int column) const { return m_columns[size_t(column)].words[row]; }
    double Float(uint32_t row, int column) const
    {
        double value;
        const qint64 word = Word(row, column);
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    // The cell as a variant of the column's kind, or Null.
    Variant Value(uint32_t row, int column) const;

    void SetNull(uint32_t row, int column);
    void SetString(uint32_t row, int column, QByteArrayView utf8);
    void SetWord(uint32_t row, int column, qint64 word);
    void SetFloat(uint32_t row, int column, double value);
    // `value` already converted to the column's type (ConvertToFieldType) or Null.
    void SetValue(uint32_t row, int column, const Variant &value);

private:
    static constexpr uint32_t NullLength = 0xFFFFFFFFu;
    static constexpr uint32_t InlineBytes = 4;
    struct TextCell {
        uint32_t offset = 0; // into the arena, or the bytes themselves when short
        uint32_t length = NullLength;
    };
    struct Column {
        TFieldType type;
        std::vector<TextCell> text;   // ftString
        std::vector<qint64> words;    // other types: integer, double bits, msecs, 0/1
        std::vector<uint8_t> nulls;   // other types
    };
    std::vector<Column> m_columns;
    std::vector<char> m_arena;
    uint32_t m_rows = 0;
};
