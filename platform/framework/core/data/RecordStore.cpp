#include "platform/framework/core/data/RecordStore.h"

#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/data/DatabaseError.h"

#include <algorithm>

RecordStore::RecordStore(const QList<TFieldDef> &defs)
{
    m_columns.reserve(size_t(defs.size()));
    for (const TFieldDef &def : defs)
        m_columns.push_back(Column{def.DataType, {}, {}, {}});
}

void RecordStore::Reserve(uint32_t rows)
{
    for (Column &c : m_columns) {
        if (c.type == ftString) {
            c.text.reserve(rows);
        } else {
            c.words.reserve(rows);
            c.nulls.reserve(rows);
        }
    }
}

uint32_t RecordStore::AppendRow()
{
    if (m_rows == NullLength - 1)
        throw EDatabaseError(QStringLiteral("Limite de linhas do conjunto de dados atingido."));
    for (Column &c : m_columns) {
        if (c.type == ftString) {
            c.text.emplace_back();
        } else {
            c.words.push_back(0);
            c.nulls.push_back(1);
        }
    }
    return m_rows++;
}

void RecordStore::AppendRows(uint32_t count)
{
    if (uint64_t(m_rows) + count >= NullLength)
        throw EDatabaseError(QStringLiteral("Limite de linhas do conjunto de dados atingido."));
    const size_t total = size_t(m_rows) + count;
    for (Column &c : m_columns) {
        if (c.type == ftString) {
            c.text.resize(total);
        } else {
            c.words.resize(total, 0);
            c.nulls.resize(total, 1);
        }
    }
    m_rows = uint32_t(total);
}

void RecordStore::Clear()
{
    for (Column &c : m_columns) {
        c.text = {};
        c.words = {};
        c.nulls = {};
    }
    m_chunks = {};
    m_rows = 0;
}

size_t RecordStore::MemoryBytes() const
{
    size_t total = m_columns.capacity() * sizeof(Column) + m_chunks.capacity() * sizeof(std::vector<char>);
    for (const auto &chunk : m_chunks)
        total += chunk.capacity();
    for (const Column &c : m_columns)
        total += c.text.capacity() * sizeof(TextCell) + c.words.capacity() * sizeof(qint64)
                 + c.nulls.capacity();
    return total;
}

Variant RecordStore::Value(uint32_t row, int column) const
{
    if (IsNull(row, column))
        return Variant::null();
    switch (Type(column)) {
    case ftString:
        return Variant(String(row, column));
    case ftInteger:
        return Variant(Word(row, column));
    case ftFloat:
        return Variant(Float(row, column));
    case ftDateTime:
        return Variant(FromWallClockMSecs(Word(row, column)));
    case ftBoolean:
        return Variant(Word(row, column) != 0);
    case ftUnknown:
        break;
    }
    return Variant::null();
}

void RecordStore::SetNull(uint32_t row, int column)
{
    Column &c = m_columns[size_t(column)];
    if (c.type == ftString) {
        c.text[row] = TextCell{};
    } else {
        c.words[row] = 0;
        c.nulls[row] = 1;
    }
}

void RecordStore::SetString(uint32_t row, int column, QByteArrayView utf8)
{
    TextCell &cell = m_columns[size_t(column)].text[row];
    const size_t length = size_t(utf8.size());
    if (length <= InlineBytes) {
        cell.offset = 0;
        std::memcpy(&cell.offset, utf8.data(), length);
        cell.length = uint32_t(length);
        return;
    }
    // A replaced value stays in the arena until the rows are cleared; edits are rare
    // next to loads, and this keeps every cell a fixed 8 bytes.
    if (m_chunks.empty() || m_chunks.back().capacity() - m_chunks.back().size() < length) {
        if (m_chunks.size() >= MaxChunks)
            throw EDatabaseError(QStringLiteral("Limite de memória de textos do conjunto de dados atingido."));
        m_chunks.emplace_back();
        m_chunks.back().reserve(std::max<size_t>(ChunkSize, length));
    }
    std::vector<char> &chunk = m_chunks.back();
    cell.offset = uint32_t((m_chunks.size() - 1) << ChunkBits) | uint32_t(chunk.size());
    cell.length = uint32_t(length);
    chunk.insert(chunk.end(), utf8.data(), utf8.data() + length);
}

void RecordStore::SetWord(uint32_t row, int column, qint64 word)
{
    Column &c = m_columns[size_t(column)];
    c.words[row] = word;
    c.nulls[row] = 0;
}

void RecordStore::SetFloat(uint32_t row, int column, double value)
{
    qint64 word;
    std::memcpy(&word, &value, sizeof word);
    SetWord(row, column, word);
}

void RecordStore::SetValue(uint32_t row, int column, const Variant &value)
{
    if (value.isUnassigned()) {
        SetNull(row, column);
        return;
    }
    switch (Type(column)) {
    case ftString:
        SetString(row, column, value.toString().toUtf8());
        break;
    case ftInteger:
        SetWord(row, column, value.toInt());
        break;
    case ftFloat:
        SetFloat(row, column, value.toDouble());
        break;
    case ftDateTime: {
        const QDateTime moment = value.toDateTime();
        if (moment.isValid())
            SetWord(row, column, WallClockMSecs(moment));
        else
            SetNull(row, column);
        break;
    }
    case ftBoolean:
        SetWord(row, column, value.toBool() ? 1 : 0);
        break;
    case ftUnknown:
        SetNull(row, column);
        break;
    }
}
