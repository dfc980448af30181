#pragma once
// Column-wise storage of a data set's rows, compact enough for lists of 100,000
// invoices: texts as UTF-8 in an arena of 1 MiB chunks (up to 4 bytes inline in the
// cell; a longer text than a chunk gets a chunk of its own), numbers
// and date-times as 64-bit words with a null flag. Rows are numbered from 0 in the
// order they were added and are never moved; the data set keeps the order.
// Internal to the data layer.
#include "platform/framework/core/data/FieldType.h"
#include "platform/framework/core/variant/Variant.h"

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
    void Reserve(uint32_t rows);
    // Adds a row of nulls and returns its number.
    uint32_t AppendRow();
    // Adds `count` rows of nulls at once (loading).
    void AppendRows(uint32_t count);
    void Clear();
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
        const std::vector<char> &chunk = m_chunks[cell.offset >> ChunkBits];
        return QByteArrayView(chunk.data() + (cell.offset & ChunkMask), qsizetype(cell.length));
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
    static constexpr uint32_t ChunkBits = 20;
    static constexpr uint32_t ChunkSize = 1u << ChunkBits;
    static constexpr uint32_t ChunkMask = ChunkSize - 1;
    static constexpr size_t MaxChunks = size_t(1) << (32 - ChunkBits);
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
    // Each chunk keeps its capacity, so texts never move once stored.
    std::vector<std::vector<char>> m_chunks;
    uint32_t m_rows = 0;
};
