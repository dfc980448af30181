#pragma once
// The number edit (ned...): a right-aligned edit for an amount in the Brazilian form,
// comma for decimals and dot for thousands ("1.234,56"). SetNumber shows a value
// rounded to Decimals places; while typing, digits, one comma and a leading minus are
// taken (the keypad's decimal key gives the comma, dots are grouping and ignored), and
// leaving the edit or pressing Enter shows the value formatted again. At most 15
// significant digits are taken, so every value shown is held exactly. An empty edit
// has the number 0 and stays empty until a number is set.
#include <QLineEdit>

class TNumberEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int Decimals READ Decimals WRITE SetDecimals)
    Q_PROPERTY(bool ThousandSeparator READ ThousandSeparator WRITE SetThousandSeparator)
public:
    static constexpr int MaxDigits = 15;

    explicit TNumberEdit(QWidget *parent = nullptr);

    double GetNumber() const;
    void SetNumber(double value);
    bool IsEmpty() const { return text().trimmed().isEmpty(); }

    int Decimals() const { return m_decimals; }
    void SetDecimals(int decimals); // 0..6
    bool ThousandSeparator() const { return m_thousands; }
    void SetThousandSeparator(bool on);

    // The text of `value` in this edit's format ("1.234,56").
    QString Format(double value) const;
    // The number of a text in the Brazilian form; sets `ok` false for text that is no
    // number. An empty text is 0.
    static double Parse(const QString &text, bool *ok = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void reformat();

    int m_decimals = 2;
    bool m_thousands = true;
};
