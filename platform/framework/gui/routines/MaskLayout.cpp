#include "platform/framework/gui/routines/MaskLayout.h"

namespace {
bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Characters with a meaning in Qt's input masks; as literals they need a backslash.
bool IsQtMaskSpecial(QChar c)
{
    static const QString special = QStringLiteral("AaNnXx90Dd#HhBb><!\\[]{};");
    return special.contains(c);
}

QString RightTrimmedSpaces(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.left(end);
}
} // namespace

MaskLayout MaskLayout::Parse(const QString &notation)
{
    MaskLayout mask;
    Case currentCase = Case::Keep;
    qsizetype i = 0;
    const qsizetype n = notation.size();
    bool first = true;
    for (; i < n; ++i) {
        const QChar c = notation.at(i);
        if (c == QLatin1Char(';'))
            break;
        Position p;
        p.charCase = currentCase;
        switch (c.unicode()) {
        case '!':
            if (first)
                mask.m_fillFromRight = true;
            first = false;
            continue;
        case '>':
            if (i + 1 < n && notation.at(i + 1) == QLatin1Char('<')) {
                ++i;
                currentCase = Case::Keep;
            } else {
                currentCase = Case::Upper;
            }
            first = false;
            continue;
        case '<':
            currentCase = Case::Lower;
            first = false;
            continue;
        case '\\':
            if (i + 1 < n)
                ++i;
            p.slot = Slot::Literal;
            p.literal = notation.at(i);
            break;
        case '0': p.slot = Slot::Digit; p.required = true; break;
        case '9': p.slot = Slot::Digit; break;
        case '#': p.slot = Slot::DigitOrSign; break;
        case 'L': p.slot = Slot::Letter; p.required = true; break;
        case 'l': p.slot = Slot::Letter; break;
        case 'A': p.slot = Slot::LetterOrDigit; p.required = true; break;
        case 'a': p.slot = Slot::LetterOrDigit; break;
        case 'C': p.slot = Slot::Any; p.required = true; break;
        case 'c': p.slot = Slot::Any; break;
        default:
            p.slot = Slot::Literal;
            p.literal = c;
            break;
        }
        first = false;
        mask.m_positions.append(p);
    }
    if (i < n) { // the save-literals field, then the blank character
        const qsizetype next = notation.indexOf(QLatin1Char(';'), i + 1);
        const QString save = notation.mid(i + 1, next < 0 ? -1 : next - i - 1);
        mask.m_saveLiterals = save.trimmed() != QLatin1String("0");
        if (next >= 0 && next + 1 < n)
            mask.m_blank = notation.at(next + 1);
    }
    return mask;
}

int MaskLayout::editableCount() const
{
    int count = 0;
    for (const Position &p : m_positions)
        count += p.slot != Slot::Literal;
    return count;
}

bool MaskLayout::Accepts(const Position &p, QChar c)
{
    switch (p.slot) {
    case Slot::Literal: return false;
    case Slot::Digit: return IsAsciiDigit(c);
    case Slot::DigitOrSign: return IsAsciiDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('-');
    case Slot::Letter: return c.isLetter();
    case Slot::LetterOrDigit: return c.isLetterOrNumber();
    case Slot::Any: return !c.isNull();
    }
    return false;
}

QChar MaskLayout::ApplyCase(const Position &p, QChar c)
{
    switch (p.charCase) {
    case Case::Upper: return c.toUpper();
    case Case::Lower: return c.toLower();
    case Case::Keep: break;
    }
    return c;
}

QString MaskLayout::Layout(const QString &rawValue, bool *fits) const
{
    if (fits)
        *fits = true;
    // Stored codes often come padded with spaces (CHAR columns): trailing blanks are
    // no characters of the value.
    const QString value = RightTrimmedSpaces(rawValue);
    QString shown;
    shown.reserve(m_positions.size());
    qsizetype k = 0;
    const qsizetype len = value.size();

    auto put = [&](const Position &p, QChar c) {
        shown.append(c == QLatin1Char(' ') ? m_blank : ApplyCase(p, c));
    };

    if (!m_saveLiterals) {
        const int room = editableCount();
        if (len > room) {
            if (fits)
                *fits = false;
            return rawValue;
        }
        // With '!' a short value fills the last positions.
        qsizetype skip = m_fillFromRight ? room - len : 0;
        for (const Position &p : m_positions) {
            if (p.slot == Slot::Literal) {
                shown.append(p.literal);
            } else if (skip > 0) {
                --skip;
                shown.append(m_blank);
            } else if (k < len) {
                put(p, value.at(k++));
            } else {
                shown.append(m_blank);
            }
        }
        return shown;
    }

    // Literals saved: the value is read position by position; a literal of the
    // value is taken where the mask has it, and may also be left out.
    for (const Position &p : m_positions) {
        if (p.slot == Slot::Literal) {
            shown.append(p.literal);
            if (k < len && value.at(k) == p.literal)
                ++k;
        } else if (k < len) {
            put(p, value.at(k++));
        } else {
            shown.append(m_blank);
        }
    }
    if (k < len) {
        if (fits)
            *fits = false;
        return rawValue;
    }
    return shown;
}

QString MaskLayout::ValueOf(const QString &shown) const
{
    QString value;
    bool anyFilled = false;
    const qsizetype n = qMin(shown.size(), m_positions.size());
    for (qsizetype i = 0; i < n; ++i) {
        const Position &p = m_positions.at(i);
        const QChar c = shown.at(i);
        if (p.slot == Slot::Literal) {
            if (m_saveLiterals)
                value.append(p.literal);
            continue;
        }
        if (c == m_blank || c == QLatin1Char(' ')) {
            if (m_saveLiterals)
                value.append(QLatin1Char(' '));
            continue;
        }
        anyFilled = true;
        value.append(c);
    }
    return anyFilled ? value : QString();
}

QString MaskLayout::ToQtInputMask(bool upper) const
{
    if (m_positions.isEmpty())
        return {};
    QString qt;
    Case current = Case::Keep;
    if (upper) {
        qt.append(QLatin1Char('>'));
        current = Case::Upper;
    }
    for (const Position &p : m_positions) {
        if (!upper && p.charCase != current) {
            qt.append(p.charCase == Case::Upper   ? QLatin1Char('>')
                      : p.charCase == Case::Lower ? QLatin1Char('<')
                                                  : QLatin1Char('!'));
            current = p.charCase;
        }
        switch (p.slot) {
        case Slot::Literal:
            if (IsQtMaskSpecial(p.literal))
                qt.append(QLatin1Char('\\'));
            qt.append(p.literal);
            break;
        case Slot::Digit: qt.append(QLatin1Char(p.required ? '9' : '0')); break;
        case Slot::DigitOrSign: qt.append(QLatin1Char('#')); break;
        case Slot::Letter: qt.append(QLatin1Char(p.required ? 'A' : 'a')); break;
        case Slot::LetterOrDigit: qt.append(QLatin1Char(p.required ? 'N' : 'n')); break;
        case Slot::Any: qt.append(QLatin1Char(p.required ? 'X' : 'x')); break;
        }
    }
    qt.append(QLatin1Char(';'));
    qt.append(m_blank);
    return qt;
}
