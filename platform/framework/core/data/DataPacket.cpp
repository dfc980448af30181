#include "platform/framework/core/data/DataPacket.h"

#include <QHash>
#include <QTimeZone>

#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include <msgpack.hpp>

qint64 WallClockMSecs(const QDateTime &moment)
{
    return QDateTime(moment.date(), moment.time(), Qt::UTC).toMSecsSinceEpoch();
}

QDateTime FromWallClockMSecs(qint64 msecs)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    return QDateTime(utc.date(), utc.time());
}

namespace {

EDatabaseError corrupt(const QString &detail)
{
    return EDatabaseError(QStringLiteral("Pacote de dados corrompido: %1.").arg(detail));
}

bool knownType(qint64 code)
{
    return code >= ftString && code <= ftBoolean;
}

// UTF-8 well-formedness (no overlongs, no surrogates, at most U+10FFFF).
bool validUtf8(const unsigned char *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        // Fast path: eight ASCII bytes at a time.
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + size_t(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = s[i + size_t(k)];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

} // namespace

bool DataPacketFormat::IsValidUtf8(QByteArrayView text)
{
    return validUtf8(reinterpret_cast<const unsigned char *>(text.data()), size_t(text.size()));
}

namespace {

void packString(msgpack::packer<msgpack::sbuffer> &p, QByteArrayView utf8)
{
    p.pack_str(uint32_t(utf8.size()));
    p.pack_str_body(utf8.data(), uint32_t(utf8.size()));
}

} // namespace

Variant PacketCell::toVariant() const
{
    switch (kind) {
    case Null:
        return Variant::null();
    case String:
        return Variant(QString::fromUtf8(text));
    case Integer:
        return Variant(integer);
    case Float:
        return Variant(number);
    case DateTime:
        return Variant(FromWallClockMSecs(integer));
    case Boolean:
        return Variant(flag);
    }
    return Variant::null();
}

// ---------------------------------------------------------------------------
// Writer

struct DataPacketWriter::Impl {
    QList<TFieldDef> fields;
    msgpack::sbuffer rows;
    msgpack::packer<msgpack::sbuffer> packer{rows};
    int rowCount = 0;
    int cellsInRow = 0;

    void expectCell()
    {
        if (cellsInRow >= fields.size())
            throw EDatabaseError(QStringLiteral("Valores demais na linha do pacote de dados."));
        ++cellsInRow;
    }
    void checkRowComplete() const
    {
        if (rowCount > 0 && cellsInRow != fields.size())
            throw EDatabaseError(QStringLiteral("Linha incompleta no pacote de dados."));
    }
};

DataPacketWriter::DataPacketWriter(const QList<TFieldDef> &fields) : d(std::make_unique<Impl>())
{
    if (fields.size() > DataPacketFormat::MaxFields)
        throw EDatabaseError(QStringLiteral("Campos demais para um pacote de dados."));
    QHash<QString, int> seen;
    for (const TFieldDef &def : fields) {
        if (def.Name.isEmpty() || def.Name.size() > DataPacketFormat::MaxFieldNameLength)
            throw EDatabaseError(QStringLiteral("Nome de campo inválido no pacote de dados: '%1'.").arg(def.Name));
        if (!knownType(def.DataType))
            throw EDatabaseError(QStringLiteral("O campo '%1' tem um tipo desconhecido.").arg(def.Name));
        const QString key = def.Name.toUpper();
        if (seen.contains(key))
            throw EDatabaseError(QStringLiteral("Campo '%1' repetido no pacote de dados.").arg(def.Name));
        seen.insert(key, 1);
    }
    d->fields = fields;
}

DataPacketWriter::~DataPacketWriter() = default;

int DataPacketWriter::RowCount() const { return d->rowCount; }

void DataPacketWriter::AddRow(const QList<Variant> &values)
{
    if (values.size() != d->fields.size())
        throw EDatabaseError(QStringLiteral("A linha tem %1 valores, mas o pacote de dados tem %2 campos.")
                                 .arg(values.size())
                                 .arg(d->fields.size()));
    // Convert everything first, so that a bad value leaves no half row behind.
    QList<Variant> converted;
    converted.reserve(values.size());
    for (int i = 0; i < values.size(); ++i)
        converted.append(ConvertToFieldType(d->fields[i].DataType, values[i], d->fields[i].Name));
    BeginRow();
    for (int i = 0; i < converted.size(); ++i) {
        const Variant &v = converted[i];
        if (v.isNull()) {
            WriteNull();
            continue;
        }
        switch (d->fields[i].DataType) {
        case ftString:
            WriteString(v.toString().toUtf8());
            break;
        case ftInteger:
            WriteInteger(v.toInt());
            break;
        case ftFloat:
            WriteFloat(v.toDouble());
            break;
        case ftDateTime:
            WriteDateTime(WallClockMSecs(v.toDateTime()));
            break;
        case ftBoolean:
            WriteBoolean(v.toBool());
            break;
        case ftUnknown:
            WriteNull();
            break;
        }
    }
}

void DataPacketWriter::BeginRow()
{
    d->checkRowComplete();
    d->packer.pack_array(uint32_t(d->fields.size()));
    ++d->rowCount;
    d->cellsInRow = 0;
}

void DataPacketWriter::WriteNull()
{
    d->expectCell();
    d->packer.pack_nil();
}

void DataPacketWriter::WriteString(QByteArrayView utf8)
{
    d->expectCell();
    packString(d->packer, utf8);
}

void DataPacketWriter::WriteInteger(qint64 value)
{
    d->expectCell();
    d->packer.pack_int64(value);
}

void DataPacketWriter::WriteFloat(double value)
{
    d->expectCell();
    d->packer.pack_double(value);
}

void DataPacketWriter::WriteDateTime(qint64 msecs)
{
    d->expectCell();
    // MessagePack timestamp (extension -1): 64-bit form when it fits, else 96-bit.
    qint64 seconds = msecs / 1000;
    qint64 millis = msecs % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const uint32_t nanos = uint32_t(millis) * 1000000u;
    char data[12];
    if (seconds >= 0 && seconds < (qint64(1) << 34)) {
        const uint64_t word = (uint64_t(nanos) << 34) | uint64_t(seconds);
        for (int i = 0; i < 8; ++i)
            data[i] = char((word >> (56 - 8 * i)) & 0xFF);
        d->packer.pack_ext(8, -1);
        d->packer.pack_ext_body(data, 8);
    } else {
        for (int i = 0; i < 4; ++i)
            data[i] = char((nanos >> (24 - 8 * i)) & 0xFF);
        const uint64_t s = uint64_t(seconds);
        for (int i = 0; i < 8; ++i)
            data[4 + i] = char((s >> (56 - 8 * i)) & 0xFF);
        d->packer.pack_ext(12, -1);
        d->packer.pack_ext_body(data, 12);
    }
}

void DataPacketWriter::WriteBoolean(bool value)
{
    d->expectCell();
    if (value)
        d->packer.pack_true();
    else
        d->packer.pack_false();
}

QByteArray DataPacketWriter::Bytes() const
{
    d->checkRowComplete();
    // The header into a small buffer, then header and rows into the result: the rows
    // are copied once.
    msgpack::sbuffer out(256 + size_t(d->fields.size()) * 32);
    msgpack::packer<msgpack::sbuffer> p(out);
    p.pack_array(4);
    packString(p, QByteArrayView(DataPacketFormat::Magic));
    p.pack_uint32(uint32_t(DataPacketFormat::Version));
    p.pack_array(uint32_t(d->fields.size()));
    for (const TFieldDef &def : d->fields) {
        p.pack_array(3);
        packString(p, def.Name.toUtf8());
        p.pack_uint32(uint32_t(def.DataType));
        p.pack_uint32(uint32_t(qMax(0, def.Size)));
    }
    p.pack_array(uint32_t(d->rowCount));
    QByteArray bytes(qsizetype(out.size() + d->rows.size()), Qt::Uninitialized);
    std::memcpy(bytes.data(), out.data(), out.size());
    if (d->rows.size() > 0)
        std::memcpy(bytes.data() + out.size(), d->rows.data(), d->rows.size());
    return bytes;
}

// ---------------------------------------------------------------------------
// Reader: msgpack-cxx's event parser (msgpack::parse) over the bytes, which checks
// every length against what is left before it uses it, allocates nothing from a
// count and never recurses; the visitor below checks the fixed layout as the events
// come and passes each cell on as it is read. Measured against a hand-written pull
// reader of the same checks it costs the same (docs/performance.md).

namespace {

EDatabaseError notAPacket()
{
    return EDatabaseError(QStringLiteral("Os dados recebidos não são um pacote de dados."));
}

[[noreturn]] void truncated()
{
    throw EDatabaseError(QStringLiteral("Pacote de dados truncado."));
}

bool cellFits(TFieldType type, PacketCell &cell)
{
    switch (cell.kind) {
    case PacketCell::Null:
        return true;
    case PacketCell::String:
        return type == ftString;
    case PacketCell::Integer:
        if (type == ftFloat) {
            cell.kind = PacketCell::Float;
            cell.number = double(cell.integer);
            return true;
        }
        return type == ftInteger;
    case PacketCell::Float:
        return type == ftFloat;
    case PacketCell::DateTime:
        return type == ftDateTime;
    case PacketCell::Boolean:
        return type == ftBoolean;
    }
    return false;
}

uint64_t bigEndian(const char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}

class PacketVisitor : public msgpack::null_visitor {
public:
    PacketVisitor(DataPacketSink &sink, size_t totalBytes) : m_sink(sink), m_totalBytes(totalBytes) {}

    bool visit_nil() { return Scalar(PacketCell()); }
    bool visit_boolean(bool v)
    {
        PacketCell cell;
        cell.kind = PacketCell::Boolean;
        cell.flag = v;
        return Scalar(std::move(cell));
    }
    bool visit_positive_integer(uint64_t v)
    {
        if (!m_inRow) {
            if (m_depth == 1 && Item() == 1)
                return Version(v);
            if (m_depth == 3 && m_where[2] == In::FieldDef)
                return FieldNumber(v);
        }
        if (v > uint64_t(std::numeric_limits<qint64>::max()))
            throw corrupt(QStringLiteral("inteiro fora do intervalo"));
        PacketCell cell;
        cell.kind = PacketCell::Integer;
        cell.integer = qint64(v);
        return Scalar(std::move(cell));
    }
    bool visit_negative_integer(int64_t v)
    {
        if ((m_depth == 1 && Item() == 1) || (m_depth == 3 && m_where[2] == In::FieldDef && Item() > 0))
            throw corrupt(QStringLiteral("número negativo inesperado"));
        PacketCell cell;
        cell.kind = PacketCell::Integer;
        cell.integer = v;
        return Scalar(std::move(cell));
    }
    bool visit_float32(float v) { return Float(double(v)); }
    bool visit_float64(double v) { return Float(v); }
    bool visit_str(const char *v, uint32_t size)
    {
        const QByteArrayView text(v, size);
        if (!validUtf8(reinterpret_cast<const unsigned char *>(v), size))
            throw corrupt(QStringLiteral("texto que não é UTF-8 válido"));
        if (!m_inRow) {
            if (m_depth == 1 && Item() == 0) {
                if (text != QByteArrayView(DataPacketFormat::Magic))
                    throw notAPacket();
                return true;
            }
            if (m_depth == 3 && m_where[2] == In::FieldDef && Item() == 0)
                return FieldName(text);
        }
        PacketCell cell;
        cell.kind = PacketCell::String;
        cell.text = text;
        return Scalar(std::move(cell));
    }
    bool visit_bin(const char *, uint32_t)
    {
        if (m_inRow)
            throw corrupt(QStringLiteral("valor binário inesperado"));
        return Misplaced();
    }
    bool visit_ext(const char *v, uint32_t size)
    {
        if (!m_inRow)
            return Misplaced();
        if (size < 1 || static_cast<signed char>(v[0]) != -1)
            throw corrupt(QStringLiteral("extensão desconhecida"));
        return Scalar(Timestamp(v + 1, size - 1));
    }

    bool start_array(uint32_t n)
    {
        switch (m_depth) {
        case 0:
            if (n != 4)
                throw notAPacket();
            return Enter(In::Top);
        case 1:
            if (Item() == 2) {
                if (n > uint32_t(DataPacketFormat::MaxFields))
                    throw corrupt(QStringLiteral("campos demais"));
                m_fields.reserve(n);
                return Enter(In::FieldDefs);
            }
            if (Item() == 3)
                return Rows(n);
            return Misplaced();
        case 2:
            if (m_where[1] == In::FieldDefs) {
                if (n != 3)
                    throw corrupt(QStringLiteral("definição de campo inválida"));
                return Enter(In::FieldDef);
            }
            if (n != uint32_t(m_fields.size()))
                throw corrupt(QStringLiteral("a linha %1 tem %2 valores, mas há %3 campos")
                                  .arg(m_row + 1)
                                  .arg(n)
                                  .arg(m_fields.size()));
            return Enter(In::Row);
        default:
            if (m_inRow)
                throw corrupt(QStringLiteral("lista inesperada"));
            return Misplaced();
        }
    }
    bool end_array_item()
    {
        ++m_item[m_depth - 1];
        return true;
    }
    bool end_array()
    {
        --m_depth;
        m_inRow = false;
        if (m_where[m_depth] == In::FieldDef)
            FieldDefined();
        else if (m_where[m_depth] == In::Row)
            ++m_row;
        return true;
    }
    bool start_map(uint32_t)
    {
        if (m_depth == 0 || (m_depth == 1 && Item() < 2))
            throw notAPacket();
        throw corrupt(QStringLiteral("mapa inesperado"));
    }

    void parse_error(size_t, size_t)
    {
        if (m_depth == 0)
            throw notAPacket();
        throw corrupt(QStringLiteral("formato inválido"));
    }
    void insufficient_bytes(size_t, size_t) { truncated(); }

private:
    enum class In { Top, FieldDefs, FieldDef, Rows, Row };

    uint32_t Item() const { return m_item[m_depth - 1]; }
    bool Enter(In where)
    {
        m_inRow = where == In::Row;
        m_where[m_depth] = where;
        m_item[m_depth] = 0;
        ++m_depth;
        return true;
    }

    // A value where the layout has none of its kind.
    bool Misplaced()
    {
        if (m_depth == 0)
            throw notAPacket();
        if (m_depth == 1) {
            if (Item() == 2)
                throw corrupt(QStringLiteral("faltam as definições de campos"));
            if (Item() == 3)
                throw corrupt(QStringLiteral("faltam as linhas"));
            throw notAPacket();
        }
        if (m_where[1] == In::FieldDefs) {
            if (m_depth == 2)
                throw corrupt(QStringLiteral("definição de campo inválida"));
            throw corrupt(Item() == 0 ? QStringLiteral("nome de campo inválido")
                                      : QStringLiteral("definição do campo '%1' inválida").arg(m_def.Name));
        }
        if (m_depth == 2)
            throw corrupt(QStringLiteral("linha inválida"));
        throw corrupt(QStringLiteral("formato inválido"));
    }

    bool Version(uint64_t v)
    {
        if (v != uint64_t(DataPacketFormat::Version))
            throw EDatabaseError(QStringLiteral("Versão %1 do pacote de dados não é suportada.").arg(v));
        return true;
    }

    bool FieldName(QByteArrayView name)
    {
        if (name.isEmpty() || name.size() > DataPacketFormat::MaxFieldNameLength * 4)
            throw corrupt(QStringLiteral("nome de campo inválido"));
        m_def = TFieldDef();
        m_def.Name = QString::fromUtf8(name);
        if (m_def.Name.size() > DataPacketFormat::MaxFieldNameLength)
            throw corrupt(QStringLiteral("nome de campo longo demais"));
        return true;
    }
    bool FieldNumber(uint64_t v)
    {
        if (Item() == 0)
            throw corrupt(QStringLiteral("nome de campo inválido"));
        if (Item() == 1) {
            if (!knownType(qint64(qMin<uint64_t>(v, 1u << 30))))
                throw corrupt(QStringLiteral("o campo '%1' tem o tipo desconhecido %2").arg(m_def.Name).arg(v));
            m_def.DataType = TFieldType(v);
        } else {
            if (v > 0x7FFFFFFF)
                throw corrupt(QStringLiteral("tamanho do campo '%1' inválido").arg(m_def.Name));
            m_def.Size = int(v);
        }
        return true;
    }
    void FieldDefined()
    {
        const QString key = m_def.Name.toUpper();
        if (m_names.contains(key))
            throw corrupt(QStringLiteral("campo '%1' repetido").arg(m_def.Name));
        m_names.insert(key, 1);
        m_fields.append(m_def);
        m_types.push_back(m_def.DataType);
    }

    bool Rows(uint32_t n)
    {
        // Every row takes at least one byte, so a larger count is a lie.
        if (n > m_totalBytes)
            throw corrupt(QStringLiteral("número de linhas inválido"));
        if (m_fields.isEmpty() && n > 0)
            throw corrupt(QStringLiteral("linhas sem campos"));
        m_sink.Fields(m_fields, int(n));
        return Enter(In::Rows);
    }

    bool Float(double v)
    {
        PacketCell cell;
        cell.kind = PacketCell::Float;
        cell.number = v;
        return Scalar(std::move(cell));
    }

    // A cell of a row; anywhere else the layout has no scalar.
    bool Scalar(PacketCell &&cell)
    {
        if (!m_inRow)
            return Misplaced();
        const uint32_t field = m_item[2];
        if (!cellFits(m_types[field], cell))
            throw corrupt(QStringLiteral("valor de tipo inesperado no campo '%1' da linha %2")
                              .arg(m_fields[int(field)].Name)
                              .arg(m_row + 1));
        m_sink.Cell(int(m_row), int(field), cell);
        return true;
    }

    static PacketCell Timestamp(const char *p, uint32_t n)
    {
        qint64 seconds;
        uint32_t nanos;
        if (n == 4) {
            seconds = qint64(bigEndian(p, 4));
            nanos = 0;
        } else if (n == 8) {
            const uint64_t word = bigEndian(p, 8);
            nanos = uint32_t(word >> 34);
            seconds = qint64(word & ((uint64_t(1) << 34) - 1));
        } else if (n == 12) {
            nanos = uint32_t(bigEndian(p, 4));
            seconds = qint64(bigEndian(p + 4, 8));
        } else {
            throw corrupt(QStringLiteral("data com tamanho inválido"));
        }
        // Years 1 to 9999 only: QDateTime's range, and no overflow in milliseconds.
        constexpr qint64 minSeconds = -62135596800LL, maxSeconds = 253402300799LL;
        if (nanos > 999999999u || seconds < minSeconds || seconds > maxSeconds)
            throw corrupt(QStringLiteral("data fora do intervalo"));
        PacketCell cell;
        cell.kind = PacketCell::DateTime;
        cell.integer = seconds * 1000 + qint64(nanos / 1000000u);
        return cell;
    }

    DataPacketSink &m_sink;
    size_t m_totalBytes;
    int m_depth = 0;
    bool m_inRow = false; // the cells of a row are being read
    In m_where[3] = {};
    uint32_t m_item[3] = {};
    uint32_t m_row = 0;
    TFieldDef m_def;
    QList<TFieldDef> m_fields;
    QHash<QString, int> m_names;
    std::vector<TFieldType> m_types;
};

} // namespace

void DataPacketReader::Read(QByteArrayView bytes, DataPacketSink &sink)
{
    if (bytes.isEmpty())
        throw EDatabaseError(QStringLiteral("O pacote de dados está vazio."));
    PacketVisitor visitor(sink, size_t(bytes.size()));
    std::size_t offset = 0;
    if (!msgpack::parse(bytes.data(), size_t(bytes.size()), offset, visitor))
        truncated(); // the visitor raises its own reason first; this is a safeguard
    if (offset != size_t(bytes.size()))
        throw corrupt(QStringLiteral("dados após o fim do pacote"));
}

namespace {
class ContentSink : public DataPacketSink {
public:
    DataPacketReader::Content content;
    void Fields(const QList<TFieldDef> &fields, int rowCount) override
    {
        content.fields = fields;
        content.rows.reserve(qMin(rowCount, 1 << 20));
    }
    void Cell(int row, int field, const PacketCell &cell) override
    {
        if (row >= content.rows.size()) {
            content.rows.append(QList<Variant>());
            content.rows.last().reserve(content.fields.size());
        }
        Q_UNUSED(field);
        content.rows.last().append(cell.toVariant());
    }
};
} // namespace

DataPacketReader::Content DataPacketReader::ReadAll(QByteArrayView bytes)
{
    ContentSink sink;
    Read(bytes, sink);
    return std::move(sink.content);
}

DataPacketReader::Content DataPacketReader::ReadAll(const Variant &packet)
{
    if (!packet.isPacket())
        throw EDatabaseError(QStringLiteral("O valor recebido não é um pacote de dados."));
    return ReadAll(QByteArrayView(packet.toPacket()));
}
