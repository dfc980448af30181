#include "platform/framework/gui/components/TNumberEdit.h"

#include <QKeyEvent>
#include <QLocale>
#include <QValidator>

#include <cmath>

namespace {
const QLocale &Brazil()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

// Takes what may become a number: an optional leading minus, digits and dots of
// grouping, one comma, at most `decimals` digits after it and MaxDigits in all.
class NumberValidator : public QValidator {
public:
    NumberValidator(const TNumberEdit *edit) : QValidator(const_cast<TNumberEdit *>(edit)), m_edit(edit) {}
    State validate(QString &input, int &) const override
    {
        int digits = 0;
        int decimals = -1;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c == QLatin1Char('-')) {
                if (i != 0)
                    return Invalid;
            } else if (c == QLatin1Char(',')) {
                if (decimals >= 0 || m_edit->Decimals() == 0)
                    return Invalid;
                decimals = 0;
            } else if (c == QLatin1Char('.')) {
                if (decimals >= 0)
                    return Invalid;
            } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                ++digits;
                if (decimals >= 0 && ++decimals > m_edit->Decimals())
                    return Invalid;
            } else if (c != QLatin1Char(' ')) {
                return Invalid;
            }
        }
        if (digits > TNumberEdit::MaxDigits)
            return Invalid;
        return Acceptable;
    }

private:
    const TNumberEdit *m_edit;
};
} // namespace

TNumberEdit::TNumberEdit(QWidget *parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setValidator(new NumberValidator(this));
    connect(this, &QLineEdit::returnPressed, this, &TNumberEdit::reformat);
}

double TNumberEdit::Parse(const QString &text, bool *ok)
{
    QString plain = text.trimmed();
    if (ok)
        *ok = true;
    if (plain.isEmpty() || plain == QLatin1String("-"))
        return 0.0;
    plain.remove(QLatin1Char('.'));
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    if (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    bool parsed = false;
    const double value = plain.toDouble(&parsed);
    if (ok)
        *ok = parsed;
    return parsed ? value : 0.0;
}

QString TNumberEdit::Format(double value) const
{
    QLocale locale = Brazil();
    locale.setNumberOptions(m_thousands ? QLocale::DefaultNumberOptions
                                        : QLocale::OmitGroupSeparator);
    const double scale = std::pow(10.0, m_decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0.0)
        rounded = 0.0; // no "-0,00"
    return locale.toString(rounded, 'f', m_decimals);
}

double TNumberEdit::GetNumber() const
{
    const double value = Parse(text());
    const double scale = std::pow(10.0, m_decimals);
    return std::round(value * scale) / scale;
}

void TNumberEdit::SetNumber(double value) { setText(Format(value)); }

void TNumberEdit::SetDecimals(int decimals)
{
    const double value = GetNumber();
    const bool empty = IsEmpty();
    m_decimals = qBound(0, decimals, 6);
    if (!empty)
        SetNumber(value);
}

void TNumberEdit::SetThousandSeparator(bool on)
{
    m_thousands = on;
    reformat();
}

void TNumberEdit::keyPressEvent(QKeyEvent *event)
{
    // The keypad's decimal key types the decimal comma.
    if ((event->modifiers() & Qt::KeypadModifier) &&
        (event->key() == Qt::Key_Period || event->key() == Qt::Key_Comma)) {
        QKeyEvent comma(event->type(), Qt::Key_Comma, event->modifiers(), QStringLiteral(","));
        QLineEdit::keyPressEvent(&comma);
        event->setAccepted(comma.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TNumberEdit::focusOutEvent(QFocusEvent *event)
{
    reformat();
    QLineEdit::focusOutEvent(event);
}

void TNumberEdit::reformat()
{
    if (IsEmpty())
        return;
    SetNumber(Parse(text()));
}
