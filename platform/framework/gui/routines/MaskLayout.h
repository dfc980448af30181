#pragma once
// The host's edit-mask notation "mask;save-literals;blank", parsed once and used by
// FormatMaskText and by TMaskEdit (which turns it into a Qt input mask). Mask
// characters: 0 digit required, 9 digit optional, # digit or sign optional, L letter
// required, l letter optional, A letter or digit required, a optional, C any
// character required, c optional; > upper case and < lower case for what follows,
// <> neither; \ makes the next character a literal; ! at the start fills a short
// value from the right; every other character is a literal. The second field is 0
// when the value leaves the literals out (anything else keeps them, the default);
// the third is the one blank character shown in empty positions ('_' by default).
#include <QChar>
#include <QList>
#include <QString>

class MaskLayout {
public:
    enum class Slot { Literal, Digit, DigitOrSign, Letter, LetterOrDigit, Any };
    enum class Case { Keep, Upper, Lower };

    struct Position {
        Slot slot = Slot::Literal;
        bool required = false;
        QChar literal;
        Case charCase = Case::Keep;
    };

    MaskLayout() = default;
    // Never fails: an empty text gives an empty mask; an unknown character is a literal.
    static MaskLayout Parse(const QString &notation);

    bool isEmpty() const { return m_positions.isEmpty(); }
    const QList<Position> &positions() const { return m_positions; }
    int editableCount() const;
    bool saveLiterals() const { return m_saveLiterals; }
    QChar blank() const { return m_blank; }
    bool fillFromRight() const { return m_fillFromRight; }

    // Whether `c` may stand in the editable position `p`.
    static bool Accepts(const Position &p, QChar c);
    static QChar ApplyCase(const Position &p, QChar c);

    // The text shown for `value` (see FormatMaskText): every position laid out,
    // blanks where the value does not reach. Sets `fits` to false, and returns the
    // value unchanged, when the value has more characters than the mask has room for.
    QString Layout(const QString &value, bool *fits = nullptr) const;
    // The value held by a shown text (one character per position), as the host's
    // Text gives it: without literals when they are not saved, blanks left out;
    // with literals, blanks as spaces. A text whose editable positions are all
    // blank gives "".
    QString ValueOf(const QString &shown) const;
    // The equivalent Qt input mask (QLineEdit::setInputMask), `upper` forcing upper
    // case throughout. An empty mask gives "".
    QString ToQtInputMask(bool upper) const;

private:
    QList<Position> m_positions;
    bool m_saveLiterals = true;
    QChar m_blank = QLatin1Char('_');
    bool m_fillFromRight = false;
};
