#include "platform/framework/core/variant/Variant.h"

#include <QLocale>

#include <cmath>

EVariantError::EVariantError(const QString &message)
    : std::runtime_error(message.toStdString()) {}

Variant Variant::null() { return Variant(Storage(NullTag{})); }

Variant Variant::array(std::initializer_list<Variant> items)
{
    return Variant(VariantArray(items));
}

Variant::Kind Variant::kind() const { return Kind(m_value.index()); }

QString Variant::kindName() const
{
    static const char *const names[] = {"Empty", "Null", "String", "Int", "Double",
                                        "Bool", "DateTime", "Array", "Packet"};
    return QString::fromLatin1(names[m_value.index()]);
}

namespace {
EVariantError conversionError(const Variant &v, const char *target)
{
    return EVariantError(QStringLiteral("Não é possível converter um valor do tipo %1 para %2.")
                             .arg(v.kindName(), QString::fromUtf8(target)));
}
} // namespace

QString Variant::toString() const
{
    switch (kind()) {
    case Kind::Empty:
    case Kind::Null:
        return {};
    case Kind::String:
        return std::get<QString>(m_value);
    case Kind::Int:
        return QString::number(std::get<qint64>(m_value));
    case Kind::Double: {
        QString text = QString::number(std::get<double>(m_value), 'g', 15);
        return text.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    case Kind::Bool:
        return std::get<bool>(m_value) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime: {
        const QDateTime &moment = std::get<QDateTime>(m_value);
        if (!moment.isValid())
            return {};
        if (moment.time() == QTime(0, 0))
            return moment.toString(QStringLiteral("dd/MM/yyyy"));
        return moment.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    }
    case Kind::Array:
    case Kind::Packet:
        break;
    }
    throw conversionError(*this, "texto");
}

double Variant::toDouble() const
{
    switch (kind()) {
    case Kind::Empty:
        return 0;
    case Kind::Int:
        return double(std::get<qint64>(m_value));
    case Kind::Double:
        return std::get<double>(m_value);
    case Kind::Bool:
        return std::get<bool>(m_value) ? 1 : 0;
    case Kind::String: {
        QString text = std::get<QString>(m_value).trimmed();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return number;
        throw EVariantError(QStringLiteral("'%1' não é um número válido.")
                                .arg(std::get<QString>(m_value)));
    }
    default:
        throw conversionError(*this, "número");
    }
}

qint64 Variant::toInt() const
{
    switch (kind()) {
    case Kind::Int:
        return std::get<qint64>(m_value);
    case Kind::String: {
        bool ok = false;
        const qint64 number = std::get<QString>(m_value).trimmed().toLongLong(&ok);
        if (ok)
            return number;
        break;
    }
    default:
        break;
    }
    // Rounding a number beyond the 64-bit range (or NaN) into an integer is
    // undefined and would store garbage; such a value has no integer form.
    const double number = toDouble();
    const double rounded = std::round(number);
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw EVariantError(QStringLiteral("'%1' está fora do intervalo de um número inteiro.").arg(toString()));
    return qRound64(number);
}

bool Variant::toBool() const
{
    switch (kind()) {
    case Kind::Empty:
        return false;
    case Kind::Bool:
        return std::get<bool>(m_value);
    case Kind::String: {
        const QString text = std::get<QString>(m_value).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("s"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("n"))
            return false;
        return toDouble() != 0;
    }
    default:
        return toDouble() != 0;
    }
}

QDateTime Variant::toDateTime() const
{
    switch (kind()) {
    case Kind::Empty:
        return {};
    case Kind::DateTime:
        return std::get<QDateTime>(m_value);
    case Kind::String: {
        const QString text = std::get<QString>(m_value).trimmed();
        for (const char *format : {"dd/MM/yyyy hh:mm:ss", "dd/MM/yyyy hh:mm", "dd/MM/yyyy"}) {
            const QDateTime moment = QDateTime::fromString(text, QString::fromLatin1(format));
            if (moment.isValid())
                return moment;
        }
        const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (iso.isValid())
            return iso;
        throw EVariantError(QStringLiteral("'%1' não é uma data válida.").arg(text));
    }
    default:
        throw conversionError(*this, "data");
    }
}

const VariantArray &Variant::toArray() const
{
    if (const auto *items = std::get_if<VariantArray>(&m_value))
        return *items;
    throw EVariantError(QStringLiteral("O valor do tipo %1 não é um array.").arg(kindName()));
}

VariantArray &Variant::toArray()
{
    if (auto *items = std::get_if<VariantArray>(&m_value))
        return *items;
    throw EVariantError(QStringLiteral("O valor do tipo %1 não é um array.").arg(kindName()));
}

const QByteArray &Variant::toPacket() const
{
    if (const auto *packet = std::get_if<DataPacket>(&m_value))
        return packet->bytes;
    throw EVariantError(QStringLiteral("O valor do tipo %1 não é um pacote de dados.")
                            .arg(kindName()));
}

const Variant &Variant::operator[](int index) const
{
    const VariantArray &items = toArray();
    if (index < 0 || index >= items.size())
        throw EVariantError(QStringLiteral("Índice %1 fora dos limites do array.").arg(index));
    return items[index];
}

Variant &Variant::operator[](int index)
{
    VariantArray &items = toArray();
    if (index < 0 || index >= items.size())
        throw EVariantError(QStringLiteral("Índice %1 fora dos limites do array.").arg(index));
    return items[index];
}
