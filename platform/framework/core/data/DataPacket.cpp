#include "core/data/DataPacket.h"

#include <QHash>
#include <QTimeZone>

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

uint64_t bigEndian(const char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uint64_t(static_cast<unsigned char>(p[i]));
    return v;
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
// Reader: one pass of msgpack's event parser, checked at every step.

namespace {

class PacketVisitor {
public:
    PacketVisitor(size_t length, DataPacketSink &sink) : m_length(length), m_sink(sink) {}

    bool visit_nil()
    {
        PacketCell cell;
        return scalar(Kind::Nil, cell);
    }
    bool visit_boolean(bool v)
    {
        PacketCell cell;
        cell.kind = PacketCell::Boolean;
        cell.flag = v;
        return scalar(Kind::Bool, cell);
    }
    bool visit_positive_integer(uint64_t v)
    {
        if (v > uint64_t(std::numeric_limits<qint64>::max()))
            return fail(corrupt(QStringLiteral("inteiro fora do intervalo")));
        PacketCell cell;
        cell.kind = PacketCell::Integer;
        cell.integer = qint64(v);
        return scalar(Kind::Int, cell);
    }
    bool visit_negative_integer(int64_t v)
    {
        PacketCell cell;
        cell.kind = PacketCell::Integer;
        cell.integer = v;
        return scalar(Kind::Int, cell);
    }
    bool visit_float32(float v) { return visit_float64(double(v)); }
    bool visit_float64(double v)
    {
        PacketCell cell;
        cell.kind = PacketCell::Float;
        cell.number = v;
        return scalar(Kind::Float, cell);
    }
    bool visit_str(const char *v, uint32_t size)
    {
        if (!validUtf8(reinterpret_cast<const unsigned char *>(v), size))
            return fail(corrupt(QStringLiteral("texto que não é UTF-8 válido")));
        PacketCell cell;
        cell.kind = PacketCell::String;
        cell.text = QByteArrayView(v, qsizetype(size));
        return scalar(Kind::Str, cell);
    }
    bool visit_bin(const char *, uint32_t) { return fail(corrupt(QStringLiteral("valor binário inesperado"))); }
    bool visit_ext(const char *v, uint32_t size)
    {
        // v[0] is the extension type; only timestamps are defined.
        if (size < 1 || static_cast<signed char>(v[0]) != -1)
            return fail(corrupt(QStringLiteral("extensão desconhecida")));
        const char *data = v + 1;
        const uint32_t n = size - 1;
        qint64 seconds;
        uint32_t nanos;
        if (n == 4) {
            seconds = qint64(bigEndian(data, 4));
            nanos = 0;
        } else if (n == 8) {
            const uint64_t word = bigEndian(data, 8);
            nanos = uint32_t(word >> 34);
            seconds = qint64(word & ((uint64_t(1) << 34) - 1));
        } else if (n == 12) {
            nanos = uint32_t(bigEndian(data, 4));
            seconds = qint64(bigEndian(data + 4, 8));
        } else {
            return fail(corrupt(QStringLiteral("data com tamanho inválido")));
        }
        // Years 1 to 9999 only: QDateTime's range, and no overflow in milliseconds.
        constexpr qint64 minSeconds = -62135596800LL, maxSeconds = 253402300799LL;
        if (nanos > 999999999u || seconds < minSeconds || seconds > maxSeconds)
            return fail(corrupt(QStringLiteral("data fora do intervalo")));
        PacketCell cell;
        cell.kind = PacketCell::DateTime;
        cell.integer = seconds * 1000 + qint64(nanos / 1000000u);
        return scalar(Kind::Time, cell);
    }

    bool start_array(uint32_t n)
    {
        if (m_depth == 0) {
            if (m_done)
                return fail(corrupt(QStringLiteral("dados após o fim do pacote")));
            if (n != 4)
                return fail(notAPacket());
            return push(Where::Top, n);
        }
        const Level &top = m_stack[m_depth - 1];
        switch (top.where) {
        case Where::Top:
            if (top.index == 2) {
                if (!m_haveVersion)
                    return fail(notAPacket());
                if (n > uint32_t(DataPacketFormat::MaxFields))
                    return fail(corrupt(QStringLiteral("campos demais")));
                return push(Where::FieldList, n);
            }
            if (top.index == 3) {
                if (!m_haveFields)
                    return fail(corrupt(QStringLiteral("faltam as definições de campos")));
                // Every row takes at least one byte.
                if (n > m_length)
                    return fail(corrupt(QStringLiteral("número de linhas inválido")));
                if (m_fields.isEmpty() && n > 0)
                    return fail(corrupt(QStringLiteral("linhas sem campos")));
                try {
                    m_sink.Fields(m_fields, int(n));
                } catch (...) {
                    m_error = std::current_exception();
                    return false;
                }
                return push(Where::Rows, n);
            }
            return fail(notAPacket());
        case Where::FieldList:
            if (n != 3)
                return fail(corrupt(QStringLiteral("definição de campo inválida")));
            m_def = {};
            m_defParts = 0;
            return push(Where::FieldDef, n);
        case Where::Rows:
            if (n != uint32_t(m_fields.size()))
                return fail(corrupt(QStringLiteral("a linha %1 tem %2 valores, mas há %3 campos")
                                        .arg(top.index + 1)
                                        .arg(n)
                                        .arg(m_fields.size())));
            m_row = int(top.index);
            return push(Where::Row, n);
        default:
            return fail(corrupt(QStringLiteral("lista inesperada")));
        }
    }
    bool start_array_item() { return true; }
    bool end_array_item()
    {
        ++m_stack[m_depth - 1].index;
        return true;
    }
    bool end_array()
    {
        const Level level = m_stack[--m_depth];
        switch (level.where) {
        case Where::FieldDef: {
            if (m_defParts != 3)
                return fail(corrupt(QStringLiteral("definição de campo incompleta")));
            const QString key = m_def.Name.toUpper();
            if (m_names.contains(key))
                return fail(corrupt(QStringLiteral("campo '%1' repetido").arg(m_def.Name)));
            m_names.insert(key, 1);
            m_fields.append(m_def);
            break;
        }
        case Where::FieldList:
            m_haveFields = true;
            break;
        case Where::Top:
            if (level.index != 4)
                return fail(notAPacket());
            m_done = true;
            break;
        default:
            break;
        }
        return true;
    }
    bool start_map(uint32_t) { return fail(corrupt(QStringLiteral("mapa inesperado"))); }
    bool start_map_key() { return false; }
    bool end_map_key() { return false; }
    bool start_map_value() { return false; }
    bool end_map_value() { return false; }
    bool end_map() { return false; }
    void parse_error(size_t, size_t)
    {
        if (!m_error)
            fail(corrupt(QStringLiteral("formato inválido")));
    }
    void insufficient_bytes(size_t, size_t)
    {
        if (!m_error)
            fail(EDatabaseError(QStringLiteral("Pacote de dados truncado.")));
    }

    bool done() const { return m_done; }
    std::exception_ptr error() const { return m_error; }

private:
    enum class Kind { Nil, Bool, Int, Float, Str, Time };
    enum class Where { Top, FieldList, FieldDef, Rows, Row };
    struct Level {
        Where where;
        uint32_t count;
        uint32_t index;
    };

    static EDatabaseError notAPacket()
    {
        return EDatabaseError(QStringLiteral("Os dados recebidos não são um pacote de dados."));
    }

    bool fail(const EDatabaseError &error)
    {
        if (!m_error)
            m_error = std::make_exception_ptr(error);
        return false;
    }

    bool push(Where where, uint32_t count)
    {
        if (m_depth >= 4)
            return fail(corrupt(QStringLiteral("lista inesperada")));
        m_stack[m_depth++] = Level{where, count, 0};
        return true;
    }

    bool scalar(Kind kind, const PacketCell &cell)
    {
        if (m_depth == 0)
            return fail(notAPacket());
        const Level &top = m_stack[m_depth - 1];
        switch (top.where) {
        case Where::Top:
            if (top.index == 0) {
                if (kind != Kind::Str || cell.text != QByteArrayView(DataPacketFormat::Magic))
                    return fail(notAPacket());
                m_haveMagic = true;
                return true;
            }
            if (top.index == 1) {
                if (!m_haveMagic || kind != Kind::Int)
                    return fail(notAPacket());
                if (cell.integer != DataPacketFormat::Version)
                    return fail(EDatabaseError(
                        QStringLiteral("Versão %1 do pacote de dados não é suportada.").arg(cell.integer)));
                m_haveVersion = true;
                return true;
            }
            return fail(notAPacket());
        case Where::FieldDef:
            return defPart(top.index, kind, cell);
        case Where::Row:
            return rowCell(int(top.index), kind, cell);
        default:
            return fail(corrupt(QStringLiteral("valor fora de lugar")));
        }
    }

    bool defPart(uint32_t index, Kind kind, const PacketCell &cell)
    {
        ++m_defParts;
        if (index == 0) {
            if (kind != Kind::Str || cell.text.isEmpty()
                || cell.text.size() > DataPacketFormat::MaxFieldNameLength * 4)
                return fail(corrupt(QStringLiteral("nome de campo inválido")));
            m_def.Name = QString::fromUtf8(cell.text);
            if (m_def.Name.size() > DataPacketFormat::MaxFieldNameLength)
                return fail(corrupt(QStringLiteral("nome de campo longo demais")));
            return true;
        }
        if (kind != Kind::Int || cell.integer < 0)
            return fail(corrupt(QStringLiteral("definição do campo '%1' inválida").arg(m_def.Name)));
        if (index == 1) {
            if (!knownType(cell.integer))
                return fail(corrupt(QStringLiteral("o campo '%1' tem o tipo desconhecido %2")
                                        .arg(m_def.Name)
                                        .arg(cell.integer)));
            m_def.DataType = TFieldType(cell.integer);
            return true;
        }
        if (cell.integer > 0x7FFFFFFF)
            return fail(corrupt(QStringLiteral("tamanho do campo '%1' inválido").arg(m_def.Name)));
        m_def.Size = int(cell.integer);
        return true;
    }

    bool rowCell(int column, Kind kind, const PacketCell &cell)
    {
        const TFieldDef &def = m_fields[column];
        bool fits = kind == Kind::Nil;
        PacketCell value = cell;
        switch (def.DataType) {
        case ftString: fits = fits || kind == Kind::Str; break;
        case ftInteger: fits = fits || kind == Kind::Int; break;
        case ftFloat:
            if (kind == Kind::Int) {
                value.kind = PacketCell::Float;
                value.number = double(cell.integer);
                fits = true;
            }
            fits = fits || kind == Kind::Float;
            break;
        case ftDateTime: fits = fits || kind == Kind::Time; break;
        case ftBoolean: fits = fits || kind == Kind::Bool; break;
        case ftUnknown: break;
        }
        if (!fits)
            return fail(corrupt(QStringLiteral("valor de tipo inesperado no campo '%1' da linha %2")
                                    .arg(def.Name)
                                    .arg(m_row + 1)));
        try {
            m_sink.Cell(m_row, column, value);
        } catch (...) {
            m_error = std::current_exception();
            return false;
        }
        return true;
    }

    size_t m_length;
    DataPacketSink &m_sink;
    Level m_stack[4] = {};
    int m_depth = 0;
    bool m_haveMagic = false;
    bool m_haveVersion = false;
    bool m_haveFields = false;
    bool m_done = false;
    QList<TFieldDef> m_fields;
    QHash<QString, int> m_names;
    TFieldDef m_def;
    int m_defParts = 0;
    int m_row = 0;
    std::exception_ptr m_error;
};

} // namespace

void DataPacketReader::Read(QByteArrayView bytes, DataPacketSink &sink)
{
    if (bytes.isEmpty())
        throw EDatabaseError(QStringLiteral("O pacote de dados está vazio."));
    PacketVisitor visitor(size_t(bytes.size()), sink);
    std::size_t offset = 0;
    bool ok = false;
    try {
        ok = msgpack::parse(bytes.data(), size_t(bytes.size()), offset, visitor);
    } catch (const EDatabaseError &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw EDatabaseError(QStringLiteral("Memória insuficiente para ler o pacote de dados."));
    } catch (const std::exception &) {
        throw corrupt(QStringLiteral("formato inválido"));
    }
    if (visitor.error())
        std::rethrow_exception(visitor.error());
    if (!ok || !visitor.done())
        throw EDatabaseError(QStringLiteral("Pacote de dados truncado."));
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
