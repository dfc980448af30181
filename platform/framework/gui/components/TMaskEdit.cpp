#include "platform/framework/gui/components/TMaskEdit.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QValidator>

namespace {
// Changes the case of what is typed into a plain edit; the line edit takes the
// changed text as it stands.
class CaseValidator : public QValidator {
public:
    CaseValidator(TEditCharCase charCase, QObject *parent) : QValidator(parent), m_case(charCase) {}
    State validate(QString &input, int &) const override
    {
        input = m_case == ecUpperCase ? input.toUpper() : input.toLower();
        return Acceptable;
    }

private:
    TEditCharCase m_case;
};
} // namespace

TMaskEdit::TMaskEdit(QWidget *parent) : QLineEdit(parent) {}

void TMaskEdit::SetEditMask(const QString &notation)
{
    // Qt clears and refills the text when the mask changes; the edit's Change event
    // fires once, and only when what is shown really changed.
    const QString shown = displayText();
    const QString value = Text();
    {
        const QSignalBlocker quiet(this);
        m_editMask = notation;
        m_mask = MaskLayout::Parse(notation);
        apply();
        SetText(value);
    }
    if (displayText() != shown)
        emit textChanged(text());
}

QString TMaskEdit::Text() const
{
    if (m_mask.isEmpty())
        return QLineEdit::text();
    return m_mask.ValueOf(displayText());
}

void TMaskEdit::SetText(const QString &value)
{
    if (m_mask.isEmpty()) {
        QLineEdit::setText(value);
        return;
    }
    QLineEdit::setText(m_mask.Layout(value));
}

void TMaskEdit::SetMaxLength(int length)
{
    m_maxLength = qMax(0, length);
    apply();
}

void TMaskEdit::SetCharCase(TEditCharCase charCase)
{
    const QString shown = displayText();
    const QString value = Text();
    {
        const QSignalBlocker quiet(this);
        m_charCase = charCase;
        apply();
        SetText(m_charCase == ecUpperCase   ? value.toUpper()
                : m_charCase == ecLowerCase ? value.toLower()
                                            : value);
    }
    if (displayText() != shown)
        emit textChanged(text());
}

void TMaskEdit::apply()
{
    if (QValidator *old = const_cast<QValidator *>(validator())) {
        setValidator(nullptr);
        delete old;
    }
    if (m_mask.isEmpty()) {
        setInputMask(QString());
        setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
        if (m_charCase != ecNormal)
            setValidator(new CaseValidator(m_charCase, this));
        return;
    }
    QString qtMask = m_mask.ToQtInputMask(m_charCase == ecUpperCase);
    if (m_charCase == ecLowerCase)
        qtMask.prepend(QLatin1Char('<'));
    setInputMask(qtMask);
}

void TMaskEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (m_mask.isEmpty() || event->reason() == Qt::MouseFocusReason)
        return;
    if (Text().isEmpty())
        setCursorPosition(0);
    else
        selectAll();
}

void TMaskEdit::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    // A click into the blanks of an empty masked edit starts at its first position.
    if (!m_mask.isEmpty() && Text().isEmpty())
        setCursorPosition(0);
}
