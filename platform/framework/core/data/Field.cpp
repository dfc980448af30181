#include "platform/framework/core/data/Field.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/core/data/DatabaseError.h"

#include <QLocale>

#include <cmath>

QString FieldTypeName(TFieldType type)
{
    switch (type) {
    case ftString:
        return QStringLiteral("texto");
    case ftInteger:
        return QStringLiteral("inteiro");
    case ftFloat:
        return QStringLiteral("número");
    case ftDateTime:
        return QStringLiteral("data e hora");
    case ftBoolean:
        return QStringLiteral("lógico");
    case ftUnknown:
        break;
    }
    return QStringLiteral("desconhecido");
}

Variant ConvertToFieldType(TFieldType type, const Variant &value, const QString &fieldName)
{
    if (value.isUnassigned())
        return Variant::null();
    try {
        switch (type) {
        case ftString:
            if (value.kind() == Variant::Kind::String)
                return value;
            return Variant(value.toString());
        case ftInteger:
            // "2,5" or 2.5 is no integer: refused rather than rounded.
            if (value.kind() == Variant::Kind::Double || value.kind() == Variant::Kind::String) {
                const double number = value.toDouble();
                if (!std::isfinite(number) || number != std::floor(number))
                    break;
            }
            return Variant(value.toInt());
        case ftFloat:
            return Variant(value.toDouble());
        case ftDateTime: {
            const QDateTime moment = value.toDateTime();
            if (!moment.isValid())
                return Variant::null();
            return Variant(moment);
        }
        case ftBoolean:
            return Variant(value.toBool());
        case ftUnknown:
            break;
        }
    } catch (const EVariantError &) {
    }
    QString shown;
    try {
        shown = value.toString();
    } catch (const EVariantError &) {
        shown = value.kindName();
    }
    throw EDatabaseError(QStringLiteral("'%1' não é um valor válido para o campo '%2' (%3).")
                             .arg(shown, fieldName, FieldTypeName(type)));
}

namespace {
const QLocale &brLocale()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}
} // namespace

QString FormatFloatBR(const QString &format, double value)
{
    if (format.isEmpty()) {
        if (!std::isfinite(value))
            return QString::number(value);
        QString text = QString::number(value, 'g', 15);
        return text.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    // Sections "positive;negative;zero" as the host knows them.
    const QStringList sections = format.split(QLatin1Char(';'));
    QString section = sections.value(0);
    bool useNegativeSection = false;
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
        section = sections[1];
        useNegativeSection = true;
    } else if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) {
        section = sections[2];
    }
    // Split into the literal prefix, the digit pattern and the literal suffix.
    int first = -1, last = -1;
    for (int i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char(',')
            || c == QLatin1Char('.')) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return section;
    const QString pattern = section.mid(first, last - first + 1);
    auto literal = [](QString text) { return text.remove(QLatin1Char('"')).remove(QLatin1Char('\'')); };
    const QString prefix = literal(section.left(first));
    const QString suffix = literal(section.mid(last + 1));
    const int point = int(pattern.indexOf(QLatin1Char('.')));
    const QString integerPart = point < 0 ? pattern : pattern.left(point);
    const QString decimalPart = point < 0 ? QString() : pattern.mid(point + 1);
    const bool grouping = integerPart.contains(QLatin1Char(','));
    const int minIntegerDigits = int(integerPart.count(QLatin1Char('0')));
    const int maxDecimals = int(decimalPart.count(QLatin1Char('0')) + decimalPart.count(QLatin1Char('#')));
    const int minDecimals = int(decimalPart.count(QLatin1Char('0')));

    const double magnitude = useNegativeSection ? std::fabs(value) : value;
    QLocale locale = brLocale();
    locale.setNumberOptions(grouping ? QLocale::NumberOptions() : QLocale::OmitGroupSeparator);
    QString text = locale.toString(magnitude, 'f', maxDecimals);
    // Drop optional trailing decimals ('#').
    if (maxDecimals > minDecimals) {
        const QChar comma = QLatin1Char(',');
        int cut = int(text.size());
        int decimals = maxDecimals;
        while (decimals > minDecimals && cut > 0 && text[cut - 1] == QLatin1Char('0')) {
            --cut;
            --decimals;
        }
        text.truncate(cut);
        if (text.endsWith(comma))
            text.chop(1);
    }
    // Leading zeros: "0.00" shows 0,50; "#.##" shows ,5.
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text.remove(0, 1);
    int commaAt = int(text.indexOf(QLatin1Char(',')));
    QString integerDigits = commaAt < 0 ? text : text.left(commaAt);
    const QString rest = commaAt < 0 ? QString() : text.mid(commaAt);
    int digitCount = int(QString(integerDigits).remove(QLatin1Char('.')).size());
    if (minIntegerDigits == 0 && integerDigits == QLatin1String("0"))
        integerDigits.clear(), digitCount = 0;
    while (digitCount < minIntegerDigits) {
        integerDigits.prepend(QLatin1Char('0'));
        ++digitCount;
    }
    text = (negative ? QStringLiteral("-") : QString()) + integerDigits + rest;
    return prefix + text + suffix;
}

QString FormatDateTimeBR(const QString &format, const QDateTime &value)
{
    if (!value.isValid())
        return {};
    QString out;
    const QDate date = value.date();
    const QTime time = value.time();
    bool afterHour = false;
    for (int i = 0; i < format.size();) {
        const QChar c = format[i].toLower();
        int run = 1;
        while (i + run < format.size() && format[i + run].toLower() == c)
            ++run;
        auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int end = int(format.indexOf(format[i], i + 1));
            const int stop = end < 0 ? int(format.size()) : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        if (c == QLatin1Char('d')) {
            out += run >= 2 ? two(date.day()) : QString::number(date.day());
        } else if (c == QLatin1Char('m')) {
            // "mm" right after an hour means minutes, as the host reads it.
            if (afterHour)
                out += run >= 2 ? two(time.minute()) : QString::number(time.minute());
            else
                out += run >= 2 ? two(date.month()) : QString::number(date.month());
        } else if (c == QLatin1Char('y')) {
            out += run >= 3 ? QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'))
                            : two(date.year() % 100);
        } else if (c == QLatin1Char('h')) {
            out += run >= 2 ? two(time.hour()) : QString::number(time.hour());
        } else if (c == QLatin1Char('n')) {
            out += run >= 2 ? two(time.minute()) : QString::number(time.minute());
        } else if (c == QLatin1Char('s')) {
            out += run >= 2 ? two(time.second()) : QString::number(time.second());
        } else if (c == QLatin1Char('z')) {
            out += QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
        } else {
            out += format.mid(i, run);
        }
        if (c == QLatin1Char('h'))
            afterHour = true;
        else if (c != QLatin1Char(':') && c != QLatin1Char(' ') && c != QLatin1Char('m'))
            afterHour = false;
        i += run;
    }
    return out;
}

// ---------------------------------------------------------------------------

TField::TField(TDataSet *dataSet, const QString &fieldName, TFieldType type, int size)
    : m_dataSet(dataSet), m_fieldName(fieldName), m_dataType(type), m_size(size)
{
}

void TField::Attach() { m_dataSet->addFieldObject(this); }

int TField::DisplayWidth() const
{
    if (m_displayWidth > 0)
        return m_displayWidth;
    switch (m_dataType) {
    case ftString:
        return m_size > 0 ? m_size : 20;
    case ftDateTime:
        return 18;
    default:
        return 10;
    }
}

Variant TField::Value() const { return m_dataSet->ReadValue(this); }
bool TField::IsNull() const { return m_dataSet->ReadIsNull(this); }

QString TField::AsString() const
{
    if (m_dataType == ftString)
        return m_dataSet->ReadString(this);
    const Variant value = Value();
    if (m_dataType == ftFloat && !value.isNull())
        return FormatFloatBR(QString(), value.toDouble());
    return value.toString();
}

double TField::AsFloat() const
{
    const Variant value = Value();
    if (value.isNull())
        return 0;
    return ConvertToFieldType(ftFloat, value, m_fieldName).toDouble();
}

qint64 TField::AsInteger() const
{
    const Variant value = Value();
    if (value.isNull())
        return 0;
    if (m_dataType == ftFloat)
        return qRound64(value.toDouble());
    return ConvertToFieldType(ftInteger, value, m_fieldName).toInt();
}

QDateTime TField::AsDateTime() const
{
    const Variant value = Value();
    if (value.isNull())
        return {};
    const Variant converted = ConvertToFieldType(ftDateTime, value, m_fieldName);
    return converted.isNull() ? QDateTime() : converted.toDateTime();
}

bool TField::AsBoolean() const
{
    const Variant value = Value();
    if (value.isNull())
        return false;
    return ConvertToFieldType(ftBoolean, value, m_fieldName).toBool();
}

void TField::SetValue(const Variant &value) { m_dataSet->WriteValue(this, value); }

void TField::SetAsString(const QString &text)
{
    // An empty text clears a field that is not text, as an edit control does.
    if (text.isEmpty() && m_dataType != ftString)
        SetValue(Variant::null());
    else
        SetValue(Variant(text));
}

QString TField::FormatValue(const Variant &value) const
{
    return value.isNull() ? QString() : value.toString();
}

QString TField::DisplayText() const
{
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField *>(this), text, true);
        return text;
    }
    if (m_displayFormat.isEmpty())
        return AsString();
    return FormatValue(Value());
}

QString TField::Text() const
{
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField *>(this), text, false);
        return text;
    }
    return AsString();
}

TStringField::TStringField(TDataSet *dataSet, const QString &fieldName, int size)
    : TField(dataSet, fieldName, ftString, size)
{
    Attach();
}

TIntegerField::TIntegerField(TDataSet *dataSet, const QString &fieldName)
    : TField(dataSet, fieldName, ftInteger, 0)
{
    Attach();
}

QString TIntegerField::FormatValue(const Variant &value) const
{
    if (value.isNull())
        return {};
    if (DisplayFormat().isEmpty())
        return QString::number(value.toInt());
    return FormatFloatBR(DisplayFormat(), double(value.toInt()));
}

TFloatField::TFloatField(TDataSet *dataSet, const QString &fieldName)
    : TField(dataSet, fieldName, ftFloat, 0)
{
    Attach();
}

QString TFloatField::FormatValue(const Variant &value) const
{
    if (value.isNull())
        return {};
    return FormatFloatBR(DisplayFormat(), value.toDouble());
}

TDateTimeField::TDateTimeField(TDataSet *dataSet, const QString &fieldName)
    : TField(dataSet, fieldName, ftDateTime, 0)
{
    Attach();
}

QString TDateTimeField::FormatValue(const Variant &value) const
{
    if (value.isNull())
        return {};
    if (DisplayFormat().isEmpty())
        return value.toString();
    return FormatDateTimeBR(DisplayFormat(), value.toDateTime());
}

TBooleanField::TBooleanField(TDataSet *dataSet, const QString &fieldName)
    : TField(dataSet, fieldName, ftBoolean, 0)
{
    Attach();
}

QString TBooleanField::FormatValue(const Variant &value) const
{
    if (value.isNull())
        return {};
    // "Sim;Não" style formats name the two texts.
    const QStringList names = DisplayFormat().split(QLatin1Char(';'));
    if (names.size() == 2)
        return value.toBool() ? names[0] : names[1];
    return value.toString();
}
