// MessagePack encoding of Variants and of MessagePack-RPC messages, and the bounded
// stream reader. msgpack-cxx stays inside this file.
#include "platform/framework/core/net/WireCodec.h"
#include "platform/framework/core/net/RpcMessage.h"

#include <QStringDecoder>
#include <QtEndian>

#include <functional>
#include <limits>
#include <vector>

#include <msgpack.hpp>

EWireError::EWireError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

struct ByteArraySink {
    QByteArray &out;
    void write(const char *data, size_t size) { out.append(data, qsizetype(size)); }
};
using Packer = msgpack::packer<ByteArraySink>;

constexpr int DateTimePayload = 13; // julian day, msecs of day, zone, offset

void PackString(Packer &pk, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    pk.pack_str(uint32_t(utf8.size()));
    pk.pack_str_body(utf8.constData(), uint32_t(utf8.size()));
}

void PackVariant(Packer &pk, const Variant &value)
{
    switch (value.kind()) {
    case Variant::Kind::Empty:
        pk.pack_ext(0, Wire::ExtEmpty);
        break;
    case Variant::Kind::Null:
        pk.pack_nil();
        break;
    case Variant::Kind::String:
        PackString(pk, value.toString());
        break;
    case Variant::Kind::Int:
        pk.pack_int64(value.toInt());
        break;
    case Variant::Kind::Double:
        pk.pack_double(value.toDouble());
        break;
    case Variant::Kind::Bool:
        if (value.toBool())
            pk.pack_true();
        else
            pk.pack_false();
        break;
    case Variant::Kind::DateTime: {
        const QDateTime moment = value.toDateTime();
        if (!moment.isValid()) {
            pk.pack_ext(0, Wire::ExtDateTime);
            break;
        }
        char payload[DateTimePayload];
        quint8 zone = 0;
        qint32 offset = 0;
        QDateTime wall = moment;
        switch (moment.timeSpec()) {
        case Qt::LocalTime:
            zone = 0;
            break;
        case Qt::UTC:
            zone = 1;
            break;
        case Qt::OffsetFromUTC:
        case Qt::TimeZone:
            // A named zone travels as its offset at that moment: the instant and the
            // wall clock stay exact.
            zone = 2;
            offset = moment.offsetFromUtc();
            wall = moment.toOffsetFromUtc(offset);
            break;
        }
        qToBigEndian<qint32>(qint32(wall.date().toJulianDay()), payload);
        qToBigEndian<quint32>(quint32(wall.time().msecsSinceStartOfDay()), payload + 4);
        payload[8] = char(zone);
        qToBigEndian<qint32>(offset, payload + 9);
        pk.pack_ext(DateTimePayload, Wire::ExtDateTime);
        pk.pack_ext_body(payload, DateTimePayload);
        break;
    }
    case Variant::Kind::Array: {
        const VariantArray &items = value.toArray();
        pk.pack_array(uint32_t(items.size()));
        for (const Variant &item : items)
            PackVariant(pk, item);
        break;
    }
    case Variant::Kind::Packet: {
        const QByteArray &bytes = value.toPacket();
        pk.pack_ext(uint32_t(bytes.size()), Wire::ExtPacket);
        pk.pack_ext_body(bytes.constData(), uint32_t(bytes.size()));
        break;
    }
    }
}

// A value that is well-formed MessagePack but no Variant: the message is refused,
// the stream stays usable.
struct BadValue {
    QString message;
};

QString TextOf(const msgpack::object &o)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(o.via.str.ptr, qsizetype(o.via.str.size)));
    if (decoder.hasError())
        throw BadValue{QStringLiteral("Texto com codificação UTF-8 inválida.")};
    return text;
}

Variant DateTimeFrom(const msgpack::object_ext &ext)
{
    if (ext.size == 0)
        return Variant(QDateTime());
    if (ext.size != DateTimePayload)
        throw BadValue{QStringLiteral("Data com formato inválido.")};
    const char *p = ext.data();
    const qint32 day = qFromBigEndian<qint32>(p);
    const quint32 msecs = qFromBigEndian<quint32>(p + 4);
    const quint8 zone = quint8(p[8]);
    const qint32 offset = qFromBigEndian<qint32>(p + 9);
    const QDate date = QDate::fromJulianDay(day);
    if (!date.isValid() || msecs >= 86400000u || zone > 2 || offset < -86400 || offset > 86400)
        throw BadValue{QStringLiteral("Data com formato inválido.")};
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(msecs));
    switch (zone) {
    case 0:
        return Variant(QDateTime(date, time, Qt::LocalTime));
    case 1:
        return Variant(QDateTime(date, time, Qt::UTC));
    default:
        return Variant(QDateTime(date, time, Qt::OffsetFromUTC, offset));
    }
}

Variant VariantFrom(const msgpack::object &o)
{
    switch (o.type) {
    case msgpack::type::NIL:
        return Variant::null();
    case msgpack::type::BOOLEAN:
        return Variant(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
        if (o.via.u64 > uint64_t(std::numeric_limits<qint64>::max()))
            throw BadValue{QStringLiteral("Número inteiro fora do intervalo.")};
        return Variant(qint64(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
        return Variant(qint64(o.via.i64));
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        return Variant(o.via.f64);
    case msgpack::type::STR:
        return Variant(TextOf(o));
    case msgpack::type::ARRAY: {
        VariantArray items;
        items.reserve(qsizetype(o.via.array.size));
        for (uint32_t i = 0; i < o.via.array.size; ++i)
            items.append(VariantFrom(o.via.array.ptr[i]));
        return Variant(items);
    }
    case msgpack::type::EXT:
        switch (o.via.ext.type()) {
        case Wire::ExtEmpty:
            if (o.via.ext.size != 0)
                throw BadValue{QStringLiteral("Valor vazio com conteúdo.")};
            return Variant();
        case Wire::ExtDateTime:
            return DateTimeFrom(o.via.ext);
        case Wire::ExtPacket:
            return Variant::packet(QByteArray(o.via.ext.data(), qsizetype(o.via.ext.size)));
        default:
            break;
        }
        throw BadValue{QStringLiteral("Tipo de valor desconhecido na mensagem.")};
    case msgpack::type::BIN:
    case msgpack::type::MAP:
    default:
        throw BadValue{QStringLiteral("Tipo de valor não suportado na mensagem.")};
    }
}

msgpack::unpack_limit LimitOf(const Wire::Limits &limits)
{
    const std::size_t bytes = std::size_t(qMax<qint64>(0, limits.maxMessageBytes));
    return msgpack::unpack_limit(std::size_t(limits.maxArrayItems), std::size_t(limits.maxMapItems),
                                 bytes, bytes, bytes, std::size_t(limits.maxDepth));
}

[[noreturn]] void Oversized(const Wire::Limits &limits)
{
    throw EWireError(QStringLiteral("A mensagem excede o tamanho máximo permitido (%1 bytes).")
                         .arg(limits.maxMessageBytes));
}

// Runs a msgpack-cxx parse step and turns its exceptions into EWireError.
template <typename F>
auto Guarded(const Wire::Limits &limits, F &&step)
{
    try {
        return step();
    } catch (const msgpack::depth_size_overflow &) {
        throw EWireError(QStringLiteral("A mensagem tem aninhamento acima do permitido (%1 níveis).")
                             .arg(limits.maxDepth));
    } catch (const msgpack::array_size_overflow &) {
        throw EWireError(QStringLiteral("A mensagem tem uma lista acima do permitido (%1 itens).")
                             .arg(limits.maxArrayItems));
    } catch (const msgpack::size_overflow &) {
        Oversized(limits);
    } catch (const msgpack::insufficient_bytes &) {
        throw EWireError(QStringLiteral("Mensagem incompleta."));
    } catch (const EWireError &) {
        throw;
    } catch (const std::exception &) {
        throw EWireError(QStringLiteral("Mensagem malformada: não é MessagePack válido."));
    }
}

bool IsUInt(const msgpack::object &o) { return o.type == msgpack::type::POSITIVE_INTEGER; }
bool IsStr(const msgpack::object &o) { return o.type == msgpack::type::STR; }

void ReadHeader(const msgpack::object &map, Rpc::Request &request)
{
    if (map.type != msgpack::type::MAP)
        throw BadValue{QStringLiteral("Cabeçalho da chamada inválido.")};
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv &kv = map.via.map.ptr[i];
        if (!IsStr(kv.key) || !IsStr(kv.val))
            throw BadValue{QStringLiteral("Cabeçalho da chamada inválido.")};
        const QString key = TextOf(kv.key);
        if (key == QLatin1String("server"))
            request.server = TextOf(kv.val);
        else if (key == QLatin1String("token"))
            request.token = TextOf(kv.val);
        else if (key == QLatin1String("caller"))
            request.caller = TextOf(kv.val);
        // Unknown keys are ignored so that a newer client can add some.
    }
}

Rpc::Message MessageFrom(const msgpack::object &o)
{
    Rpc::Message message;
    const auto invalid = [&message](const QString &why) {
        message.invalid = why;
        return message;
    };
    if (o.type != msgpack::type::ARRAY || o.via.array.size != 4)
        return invalid(QStringLiteral("Mensagem fora do protocolo."));
    const msgpack::object *item = o.via.array.ptr;
    if (!IsUInt(item[0]) || item[0].via.u64 > 1)
        return invalid(QStringLiteral("Tipo de mensagem desconhecido."));
    if (!IsUInt(item[1]) || item[1].via.u64 > std::numeric_limits<quint32>::max())
        return invalid(QStringLiteral("Identificador de mensagem inválido."));
    const quint32 msgid = quint32(item[1].via.u64);
    try {
        if (item[0].via.u64 == Rpc::TypeRequest) {
            message.type = Rpc::TypeRequest;
            message.request.msgid = msgid;
            if (!IsStr(item[2]))
                return invalid(QStringLiteral("Nome de método inválido."));
            message.request.method = TextOf(item[2]);
            const msgpack::object &params = item[3];
            if (params.type != msgpack::type::ARRAY || params.via.array.size != 2 ||
                params.via.array.ptr[1].type != msgpack::type::ARRAY)
                return invalid(QStringLiteral("Parâmetros da chamada fora do protocolo."));
            ReadHeader(params.via.array.ptr[0], message.request);
            message.request.args = VariantFrom(params.via.array.ptr[1]).toArray();
        } else {
            message.type = Rpc::TypeResponse;
            message.response.msgid = msgid;
            if (IsStr(item[2])) {
                message.response.error = TextOf(item[2]);
                if (message.response.error.isEmpty())
                    message.response.error = QStringLiteral("Erro não descrito pelo servidor.");
            } else if (item[2].type == msgpack::type::NIL) {
                message.response.result = VariantFrom(item[3]);
            } else {
                return invalid(QStringLiteral("Erro da resposta fora do protocolo."));
            }
        }
    } catch (const BadValue &bad) {
        return invalid(bad.message);
    }
    return message;
}

} // namespace

namespace Wire {

void AppendVariant(QByteArray &out, const Variant &value)
{
    ByteArraySink sink{out};
    Packer pk(sink);
    PackVariant(pk, value);
}

QByteArray EncodeVariant(const Variant &value)
{
    QByteArray out;
    AppendVariant(out, value);
    return out;
}

Variant DecodeVariant(const QByteArray &bytes, const Limits &limits)
{
    if (bytes.size() > limits.maxMessageBytes)
        Oversized(limits);
    return Guarded(limits, [&] {
        std::size_t offset = 0;
        msgpack::object_handle handle =
            msgpack::unpack(bytes.constData(), std::size_t(bytes.size()), offset, nullptr, nullptr,
                            LimitOf(limits));
        if (offset != std::size_t(bytes.size()))
            throw EWireError(QStringLiteral("Bytes a mais após o valor."));
        try {
            return VariantFrom(handle.get());
        } catch (const BadValue &bad) {
            throw EWireError(bad.message);
        }
    });
}

} // namespace Wire

namespace Rpc {

QString ClosedBeforeTokenText(int seconds)
{
    return QStringLiteral("O servidor de aplicação encerrou a conexão: nenhuma chamada com o token de acesso em %1 "
                          "segundo(s).")
        .arg(seconds);
}

QString GaveWayText()
{
    return QStringLiteral("O servidor de aplicação encerrou a conexão: o limite de conexões foi atingido e esta "
                          "conexão ainda não havia apresentado o token de acesso.");
}

bool ClosedBeforeAnyCall(const QString &error)
{
    static const QString idle = ClosedBeforeTokenText(0).section(u'0', 0, 0);
    return error.startsWith(idle) || error == GaveWayText();
}

QByteArray EncodeRequest(const Request &request)
{
    QByteArray out;
    ByteArraySink sink{out};
    Packer pk(sink);
    pk.pack_array(4);
    pk.pack_uint32(TypeRequest);
    pk.pack_uint32(request.msgid);
    PackString(pk, request.method);
    pk.pack_array(2);
    pk.pack_map(3);
    PackString(pk, QStringLiteral("server"));
    PackString(pk, request.server);
    PackString(pk, QStringLiteral("token"));
    PackString(pk, request.token);
    PackString(pk, QStringLiteral("caller"));
    PackString(pk, request.caller);
    pk.pack_array(uint32_t(request.args.size()));
    for (const Variant &arg : request.args)
        PackVariant(pk, arg);
    return out;
}

QByteArray EncodeResponse(const Response &response)
{
    QByteArray out;
    ByteArraySink sink{out};
    Packer pk(sink);
    pk.pack_array(4);
    pk.pack_uint32(TypeResponse);
    pk.pack_uint32(response.msgid);
    if (response.error.isEmpty()) {
        pk.pack_nil();
        PackVariant(pk, response.result);
    } else {
        PackString(pk, response.error);
        pk.pack_nil();
    }
    return out;
}

namespace {
// Small values are copied out of the receive buffer, which the unpacker then reuses.
// A large extension (a data packet) is referenced there instead: VariantFrom copies
// it into its own array once, and the buffer goes as soon as the message is read.
constexpr std::size_t ReferenceFromBytes = 64 * 1024;
bool ReferenceLargeExtensions(msgpack::type::object_type type, std::size_t size, void *)
{
    return type == msgpack::type::EXT && size >= ReferenceFromBytes;
}

// A receive buffer above this is given back once the stream is between messages, so
// that one large call does not keep its memory for the rest of the connection.
constexpr std::size_t KeepBufferBytes = 1 << 20;

// Follows the MessagePack structure of the stream byte by byte, without building
// values, so that every declared length is checked against the limit the moment its
// header is in, and the first request header of a guarded stream can be read before
// the rest of the message arrives.
class Scanner {
public:
    std::function<void(const QByteArray &header)> onHeader; // the request header's bytes
    bool captureHeader = false;

    // Scans `size` bytes; throws EWireError as soon as they cannot be a message
    // within `limit` bytes (which onHeader may raise on the way).
    void Scan(const char *data, qsizetype size, const Wire::Limits &limits, const qint64 &limit)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        const unsigned char *end = p + size;
        while (p < end) {
            if (m_state == State::Skip) {
                const qint64 n = qMin<qint64>(m_remaining, end - p);
                if (m_capturing)
                    m_capture.append(reinterpret_cast<const char *>(p), qsizetype(n));
                p += n;
                m_bytes += n;
                m_remaining -= n;
                if (m_remaining == 0)
                    Completed();
                continue;
            }
            const unsigned char b = *p++;
            ++m_bytes;
            if (m_bytes > limit)
                Oversized(limit);
            if (m_state == State::Header) {
                if (captureHeader && !m_capturing && AtRequestHeader()) {
                    m_capturing = true;
                    m_captureDepth = m_stack.size();
                    m_capture.clear();
                }
                if (m_capturing)
                    m_capture.append(char(b));
                Header(b, limits, limit);
            } else { // length bytes
                if (m_capturing)
                    m_capture.append(char(b));
                m_length = (m_length << 8) | b;
                if (--m_lengthBytes == 0)
                    Length(limits, limit);
            }
        }
    }
private:
    enum class State { Header, Length, Skip };
    enum class After { Body, Array, Map };
    struct Frame {
        quint64 total;
        quint64 remaining;
    };

    [[noreturn]] static void Oversized(qint64 limit)
    {
        throw EWireError(QStringLiteral("A mensagem excede o tamanho máximo permitido (%1 bytes).").arg(limit));
    }
    [[noreturn]] static void Malformed()
    {
        throw EWireError(QStringLiteral("Mensagem malformada: não é MessagePack válido."));
    }

    // The first item of the fourth item of a four-item top array: [0, id, m, [header, args]].
    bool AtRequestHeader() const
    {
        return m_stack.size() == 2 && m_stack[0].total == 4 && m_stack[0].remaining == 1 &&
               m_stack[1].total == 2 && m_stack[1].remaining == 2;
    }

    void Header(unsigned char b, const Wire::Limits &limits, qint64 limit)
    {
        if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3)
            return Completed();
        if (b >= 0x80 && b <= 0x8f)
            return Container(b & 0x0f, true, limits);
        if (b >= 0x90 && b <= 0x9f)
            return Container(b & 0x0f, false, limits);
        if (b >= 0xa0 && b <= 0xbf)
            return Body(b & 0x1f, limit);
        switch (b) {
        case 0xc4: return Expect(1, After::Body, 0);
        case 0xc5: return Expect(2, After::Body, 0);
        case 0xc6: return Expect(4, After::Body, 0);
        case 0xc7: return Expect(1, After::Body, 1); // ext: a type byte after the length
        case 0xc8: return Expect(2, After::Body, 1);
        case 0xc9: return Expect(4, After::Body, 1);
        case 0xca: return Body(4, limit);
        case 0xcb: return Body(8, limit);
        case 0xcc: case 0xd0: return Body(1, limit);
        case 0xcd: case 0xd1: return Body(2, limit);
        case 0xce: case 0xd2: return Body(4, limit);
        case 0xcf: case 0xd3: return Body(8, limit);
        case 0xd4: return Body(2, limit);
        case 0xd5: return Body(3, limit);
        case 0xd6: return Body(5, limit);
        case 0xd7: return Body(9, limit);
        case 0xd8: return Body(17, limit);
        case 0xd9: return Expect(1, After::Body, 0);
        case 0xda: return Expect(2, After::Body, 0);
        case 0xdb: return Expect(4, After::Body, 0);
        case 0xdc: return Expect(2, After::Array, 0);
        case 0xdd: return Expect(4, After::Array, 0);
        case 0xde: return Expect(2, After::Map, 0);
        case 0xdf: return Expect(4, After::Map, 0);
        default: Malformed(); // 0xc1 is never used
        }
    }

    void Expect(int bytes, After after, int extra)
    {
        m_state = State::Length;
        m_lengthBytes = bytes;
        m_length = 0;
        m_after = after;
        m_extra = extra;
    }

    void Length(const Wire::Limits &limits, qint64 limit)
    {
        m_state = State::Header;
        switch (m_after) {
        case After::Body: return Body(qint64(m_length) + m_extra, limit);
        case After::Array: return Container(m_length, false, limits);
        case After::Map: return Container(m_length, true, limits);
        }
    }

    void Body(qint64 bytes, qint64 limit)
    {
        if (bytes > limit - m_bytes)
            Oversized(limit);
        if (bytes == 0)
            return Completed();
        m_state = State::Skip;
        m_remaining = bytes;
    }

    void Container(quint64 items, bool map, const Wire::Limits &limits)
    {
        m_state = State::Header;
        if (map && items > quint64(limits.maxMapItems))
            throw EWireError(QStringLiteral("A mensagem tem um mapa acima do permitido (%1 itens).")
                                 .arg(limits.maxMapItems));
        if (!map && items > quint64(limits.maxArrayItems))
            throw EWireError(QStringLiteral("A mensagem tem uma lista acima do permitido (%1 itens).")
                                 .arg(limits.maxArrayItems));
        if (items == 0)
            return Completed();
        if (int(m_stack.size()) >= limits.maxDepth)
            throw EWireError(QStringLiteral("A mensagem tem aninhamento acima do permitido (%1 níveis).")
                                 .arg(limits.maxDepth));
        const quint64 count = map ? 2 * items : items;
        m_stack.push_back({count, count});
    }

    // A value has ended: count it in its container, close the containers it fills.
    void Completed()
    {
        m_state = State::Header;
        for (;;) {
            if (m_capturing && m_stack.size() == m_captureDepth) {
                m_capturing = false;
                if (onHeader)
                    onHeader(m_capture);
                m_capture.clear();
            }
            if (m_stack.empty()) {
                m_bytes = 0; // a whole message: the next one starts
                return;
            }
            if (--m_stack.back().remaining > 0)
                return;
            m_stack.pop_back();
        }
    }

    State m_state = State::Header;
    std::vector<Frame> m_stack;
    qint64 m_bytes = 0;     // bytes of the current message so far
    qint64 m_remaining = 0; // body bytes still to skip
    quint64 m_length = 0;
    int m_lengthBytes = 0;
    int m_extra = 0;
    After m_after = After::Body;
    bool m_capturing = false;
    std::size_t m_captureDepth = 0;
    QByteArray m_capture;
};

std::unique_ptr<msgpack::unpacker> NewUnpacker(const Wire::Limits &limits)
{
    // Starts small: most connections carry small calls, and a silent one costs little.
    constexpr std::size_t InitialBuffer = 4096;
    return std::make_unique<msgpack::unpacker>(&ReferenceLargeExtensions, nullptr, InitialBuffer, LimitOf(limits));
}
} // namespace

struct StreamReader::Impl {
    explicit Impl(const Wire::Limits &l) : limits(l), limit(l.maxMessageBytes), unpacker(NewUnpacker(l)) {}
    Wire::Limits limits;
    qint64 limit;       // the limit in force: the full one, or the one before the token
    Scanner scanner;
    std::function<bool(const QString &)> accepts;
    bool accepted = false;
    std::unique_ptr<msgpack::unpacker> unpacker;
    qint64 pending = 0; // bytes since the end of the last whole message
    qint64 fed = 0;     // bytes given to this unpacker
    QString broken;     // set once the stream failed: every later use fails alike
};

StreamReader::StreamReader(const Wire::Limits &limits) : d(std::make_unique<Impl>(limits)) {}
StreamReader::~StreamReader() = default;

qint64 StreamReader::Pending() const { return d->pending; }

bool StreamReader::TokenAccepted() const { return d->accepted; }

void StreamReader::LimitUntilToken(qint64 bytes, std::function<bool(const QString &token)> accepts)
{
    d->limit = qMin(bytes, d->limits.maxMessageBytes);
    d->accepts = std::move(accepts);
    d->accepted = false;
    d->scanner.captureHeader = true;
    Impl *impl = d.get();
    d->scanner.onHeader = [impl](const QByteArray &header) {
        if (impl->accepted)
            return;
        Rpc::Request request;
        try {
            std::size_t offset = 0;
            const msgpack::object_handle handle =
                msgpack::unpack(header.constData(), std::size_t(header.size()), offset, nullptr, nullptr,
                                LimitOf(impl->limits));
            ReadHeader(handle.get(), request);
        } catch (...) {
            return; // the whole message will tell what is wrong with it
        }
        if (impl->accepts && impl->accepts(request.token)) {
            impl->accepted = true;
            impl->limit = impl->limits.maxMessageBytes;
            impl->scanner.captureHeader = false;
        }
    };
}

void StreamReader::Feed(const char *data, qsizetype size)
{
    if (!d->broken.isEmpty())
        throw EWireError(d->broken);
    if (size <= 0)
        return;
    try {
        // The scanner sees the bytes first: nothing past a refused header is kept.
        d->scanner.Scan(data, size, d->limits, d->limit);
    } catch (const EWireError &error) {
        d->broken = error.message();
        throw;
    }
    if (d->fed > qint64(KeepBufferBytes) && d->unpacker->nonparsed_size() == 0) {
        d->unpacker = NewUnpacker(d->limits);
        d->fed = 0;
    }
    d->fed += size;
    d->unpacker->reserve_buffer(std::size_t(size));
    memcpy(d->unpacker->buffer(), data, std::size_t(size));
    d->unpacker->buffer_consumed(std::size_t(size));
    d->pending += size;
}

bool StreamReader::Next(Message &message)
{
    if (!d->broken.isEmpty())
        throw EWireError(d->broken);
    try {
        msgpack::object_handle handle;
        const bool complete = Guarded(d->limits, [&] { return d->unpacker->next(handle); });
        if (!complete) {
            if (d->pending > d->limit)
                throw EWireError(QStringLiteral("A mensagem excede o tamanho máximo permitido (%1 bytes).")
                                     .arg(d->limit));
            return false;
        }
        const qint64 rest = qint64(d->unpacker->nonparsed_size());
        const qint64 size = d->pending - rest;
        d->pending = rest;
        if (size > d->limits.maxMessageBytes)
            Oversized(d->limits);
        message = MessageFrom(handle.get());
        message.size = size;
        // A large message's bytes are not kept while the caller decodes its copy.
        handle = msgpack::object_handle();
        if (d->fed > qint64(KeepBufferBytes) && rest == 0) {
            d->unpacker = NewUnpacker(d->limits);
            d->fed = 0;
        }
        return true;
    } catch (const EWireError &error) {
        d->broken = error.message();
        throw;
    }
}

} // namespace Rpc
