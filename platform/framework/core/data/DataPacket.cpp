#include "platform/framework/core/data/DataPacket.h"

#include <QHash>
#include <QTimeZone>

#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include <msgpack.hpp> // writing; reading is the checked pull reader below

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
    msgpack::sbuffer out(d->rows.size() + 256 + size_t(d->fields.size()) * 32);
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
    out.write(d->rows.data(), d->rows.size());
    return QByteArray(out.data(), qsizetype(out.size()));
}

// ---------------------------------------------------------------------------
// Reader: one pass over the bytes with every length checked against what is left
// before it is used. The layout is fixed, so a small pull reader is both stricter
// and several times faster on big lists than a generic event parser.

namespace {

class PacketCursor {
public:
    PacketCursor(QByteArrayView bytes)
        : m_p(reinterpret_cast<const unsigned char *>(bytes.data())), m_end(m_p + bytes.size())
    {
    }

    size_t Left() const { return size_t(m_end - m_p); }
    bool AtEnd() const { return m_p == m_end; }

    [[noreturn]] static void Truncated() { throw EDatabaseError(QStringLiteral("Pacote de dados truncado.")); }

    unsigned char Peek() const
    {
        if (m_p == m_end)
            Truncated();
        return *m_p;
    }
    unsigned char Byte()
    {
        if (m_p == m_end)
            Truncated();
        return *m_p++;
    }
    uint64_t BigEndian(int bytes)
    {
        if (Left() < size_t(bytes))
            Truncated();
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | m_p[i];
        m_p += bytes;
        return v;
    }
    const char *Take(size_t n)
    {
        if (Left() < n)
            Truncated();
        const char *at = reinterpret_cast<const char *>(m_p);
        m_p += n;
        return at;
    }

    // An array header. A map there is corrupt; anything else raises the error named
    // by `otherwise` (nullptr: not a packet at all).
    uint32_t ArrayHeader(const char *otherwise)
    {
        const unsigned char tag = Byte();
        if ((tag & 0xF0) == 0x90)
            return tag & 0x0F;
        if (tag == 0xDC)
            return uint32_t(BigEndian(2));
        if (tag == 0xDD)
            return uint32_t(BigEndian(4));
        if ((tag & 0xF0) == 0x80 || tag == 0xDE || tag == 0xDF)
            throw corrupt(QStringLiteral("mapa inesperado"));
        if (!otherwise)
            throw EDatabaseError(QStringLiteral("Os dados recebidos não são um pacote de dados."));
        throw corrupt(QString::fromUtf8(otherwise));
    }

    // A string, or nullopt-like false when the next value is none.
    bool String(QByteArrayView &out)
    {
        const unsigned char tag = Peek();
        size_t n;
        if ((tag & 0xE0) == 0xA0) {
            ++m_p;
            n = tag & 0x1F;
        } else if (tag == 0xD9) {
            ++m_p;
            n = size_t(BigEndian(1));
        } else if (tag == 0xDA) {
            ++m_p;
            n = size_t(BigEndian(2));
        } else if (tag == 0xDB) {
            ++m_p;
            n = size_t(BigEndian(4));
        } else {
            return false;
        }
        const char *at = Take(n);
        if (!validUtf8(reinterpret_cast<const unsigned char *>(at), n))
            throw corrupt(QStringLiteral("texto que não é UTF-8 válido"));
        out = QByteArrayView(at, qsizetype(n));
        return true;
    }

    // A non-negative integer, or false when the next value is none.
    bool UInt(qint64 &out)
    {
        const unsigned char tag = Peek();
        uint64_t v;
        if (tag <= 0x7F) {
            ++m_p;
            v = tag;
        } else if (tag >= 0xCC && tag <= 0xCF) {
            ++m_p;
            v = BigEndian(1 << (tag - 0xCC));
        } else if (tag >= 0xD0 && tag <= 0xD3) {
            ++m_p;
            const int bytes = 1 << (tag - 0xD0);
            const uint64_t raw = BigEndian(bytes);
            const int shift = 64 - 8 * bytes;
            const qint64 value = qint64(raw << shift) >> shift;
            if (value < 0)
                throw corrupt(QStringLiteral("número negativo inesperado"));
            v = uint64_t(value);
        } else {
            return false;
        }
        if (v > uint64_t(std::numeric_limits<qint64>::max()))
            throw corrupt(QStringLiteral("inteiro fora do intervalo"));
        out = qint64(v);
        return true;
    }

    // Any scalar value of a row.
    PacketCell Cell()
    {
        PacketCell cell;
        const unsigned char tag = Byte();
        if (tag <= 0x7F || tag >= 0xE0) {
            cell.kind = PacketCell::Integer;
            cell.integer = qint64(static_cast<signed char>(tag));
            return cell;
        }
        if ((tag & 0xE0) == 0xA0 || (tag >= 0xD9 && tag <= 0xDB)) {
            --m_p;
            cell.kind = PacketCell::String;
            String(cell.text);
            return cell;
        }
        switch (tag) {
        case 0xC0:
            return cell;
        case 0xC2:
        case 0xC3:
            cell.kind = PacketCell::Boolean;
            cell.flag = tag == 0xC3;
            return cell;
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF: {
            const uint64_t v = BigEndian(1 << (tag - 0xCC));
            if (v > uint64_t(std::numeric_limits<qint64>::max()))
                throw corrupt(QStringLiteral("inteiro fora do intervalo"));
            cell.kind = PacketCell::Integer;
            cell.integer = qint64(v);
            return cell;
        }
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            const int bytes = 1 << (tag - 0xD0);
            const int shift = 64 - 8 * bytes;
            cell.kind = PacketCell::Integer;
            cell.integer = qint64(BigEndian(bytes) << shift) >> shift;
            return cell;
        }
        case 0xCA: {
            const uint32_t bits = uint32_t(BigEndian(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            cell.kind = PacketCell::Float;
            cell.number = double(f);
            return cell;
        }
        case 0xCB: {
            const uint64_t bits = BigEndian(8);
            std::memcpy(&cell.number, &bits, sizeof cell.number);
            cell.kind = PacketCell::Float;
            return cell;
        }
        case 0xD6:
            return Timestamp(4);
        case 0xD7:
            return Timestamp(8);
        case 0xC7: {
            const size_t n = size_t(BigEndian(1));
            return Timestamp(n);
        }
        case 0xD4:
        case 0xD5:
        case 0xD8:
        case 0xC8:
        case 0xC9:
            throw corrupt(QStringLiteral("extensão desconhecida"));
        case 0xC4:
        case 0xC5:
        case 0xC6:
            throw corrupt(QStringLiteral("valor binário inesperado"));
        case 0xDC:
        case 0xDD:
            throw corrupt(QStringLiteral("lista inesperada"));
        case 0xDE:
        case 0xDF:
            throw corrupt(QStringLiteral("mapa inesperado"));
        default:
            break;
        }
        if ((tag & 0xF0) == 0x90)
            throw corrupt(QStringLiteral("lista inesperada"));
        if ((tag & 0xF0) == 0x80)
            throw corrupt(QStringLiteral("mapa inesperado"));
        throw corrupt(QStringLiteral("formato inválido"));
    }

private:
    PacketCell Timestamp(size_t n)
    {
        if (static_cast<signed char>(Byte()) != -1)
            throw corrupt(QStringLiteral("extensão desconhecida"));
        qint64 seconds;
        uint32_t nanos;
        if (n == 4) {
            seconds = qint64(BigEndian(4));
            nanos = 0;
        } else if (n == 8) {
            const uint64_t word = BigEndian(8);
            nanos = uint32_t(word >> 34);
            seconds = qint64(word & ((uint64_t(1) << 34) - 1));
        } else if (n == 12) {
            nanos = uint32_t(BigEndian(4));
            seconds = qint64(BigEndian(8));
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

    const unsigned char *m_p;
    const unsigned char *m_end;
};

EDatabaseError notAPacket()
{
    return EDatabaseError(QStringLiteral("Os dados recebidos não são um pacote de dados."));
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

} // namespace

void DataPacketReader::Read(QByteArrayView bytes, DataPacketSink &sink)
{
    if (bytes.isEmpty())
        throw EDatabaseError(QStringLiteral("O pacote de dados está vazio."));
    PacketCursor in(bytes);
    const unsigned char first = in.Peek();
    if ((first & 0xF0) != 0x90 && first != 0xDC && first != 0xDD)
        throw notAPacket();
    if (in.ArrayHeader(nullptr) != 4)
        throw notAPacket();
    QByteArrayView magic;
    if (!in.String(magic) || magic != QByteArrayView(DataPacketFormat::Magic))
        throw notAPacket();
    qint64 version = 0;
    if (!in.UInt(version))
        throw notAPacket();
    if (version != DataPacketFormat::Version)
        throw EDatabaseError(QStringLiteral("Versão %1 do pacote de dados não é suportada.").arg(version));

    const uint32_t fieldCount = in.ArrayHeader("faltam as definições de campos");
    if (fieldCount > uint32_t(DataPacketFormat::MaxFields))
        throw corrupt(QStringLiteral("campos demais"));
    QList<TFieldDef> fields;
    fields.reserve(fieldCount);
    QHash<QString, int> names;
    std::vector<TFieldType> types;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        if (in.ArrayHeader("definição de campo inválida") != 3)
            throw corrupt(QStringLiteral("definição de campo inválida"));
        TFieldDef def;
        QByteArrayView name;
        if (!in.String(name) || name.isEmpty() || name.size() > DataPacketFormat::MaxFieldNameLength * 4)
            throw corrupt(QStringLiteral("nome de campo inválido"));
        def.Name = QString::fromUtf8(name);
        if (def.Name.size() > DataPacketFormat::MaxFieldNameLength)
            throw corrupt(QStringLiteral("nome de campo longo demais"));
        qint64 type = 0, size = 0;
        if (!in.UInt(type) || !in.UInt(size))
            throw corrupt(QStringLiteral("definição do campo '%1' inválida").arg(def.Name));
        if (!knownType(type))
            throw corrupt(QStringLiteral("o campo '%1' tem o tipo desconhecido %2").arg(def.Name).arg(type));
        if (size > 0x7FFFFFFF)
            throw corrupt(QStringLiteral("tamanho do campo '%1' inválido").arg(def.Name));
        def.DataType = TFieldType(type);
        def.Size = int(size);
        const QString key = def.Name.toUpper();
        if (names.contains(key))
            throw corrupt(QStringLiteral("campo '%1' repetido").arg(def.Name));
        names.insert(key, 1);
        fields.append(def);
        types.push_back(def.DataType);
    }

    const uint32_t rowCount = in.ArrayHeader("faltam as linhas");
    // Every row takes at least one byte, so a larger count is a lie.
    if (rowCount > in.Left())
        throw corrupt(QStringLiteral("número de linhas inválido"));
    if (fieldCount == 0 && rowCount > 0)
        throw corrupt(QStringLiteral("linhas sem campos"));
    sink.Fields(fields, int(rowCount));
    for (uint32_t r = 0; r < rowCount; ++r) {
        const uint32_t width = in.ArrayHeader("linha inválida");
        if (width != fieldCount)
            throw corrupt(QStringLiteral("a linha %1 tem %2 valores, mas há %3 campos").arg(r + 1).arg(width).arg(fieldCount));
        for (uint32_t c = 0; c < fieldCount; ++c) {
            PacketCell cell = in.Cell();
            if (!cellFits(types[c], cell))
                throw corrupt(QStringLiteral("valor de tipo inesperado no campo '%1' da linha %2")
                                  .arg(fields[int(c)].Name)
                                  .arg(r + 1));
            sink.Cell(int(r), int(c), cell);
        }
    }
    if (!in.AtEnd())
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
