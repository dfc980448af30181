#pragma once
// A masked edit (med...): a QLineEdit that takes its mask in the host's notation
// "mask;save-literals;blank" (gui/routines/MaskLayout.h) and gives its value as the
// host does. The mask becomes a Qt input mask, so typing, the cursor and the blanks
// behave as Qt's masked edits do; Text() and SetText() speak the host's value form:
// with save-literals 0 the characters of the positions only ("12345678000190" for a
// shown "12.345.678/0001-90"), blanks left out; with literals saved the shown text
// with blanks as spaces. An edit whose positions are all blank has the text "".
// Setting the mask to "" removes it. Plain edits (no mask) honour MaxLength and
// CharCase. Events (Enter, Exit, Change, KeyDown) are the plain edit's, bound by the
// base forms.
#include "platform/framework/gui/routines/MaskLayout.h"

#include <QLineEdit>

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

class TMaskEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(int CharCase READ CharCaseValue WRITE SetCharCaseValue)
public:
    explicit TMaskEdit(QWidget *parent = nullptr);

    QString EditMask() const { return m_editMask; }
    // Keeps the value that fits the new mask; "" removes the mask.
    void SetEditMask(const QString &notation);
    const MaskLayout &Mask() const { return m_mask; }

    // The value in the host's form (see above).
    QString Text() const;
    // Lays `value` (in the host's form, literals optional) into the mask.
    void SetText(const QString &value);

    // At most this many characters in a plain edit (0: no limit). A mask has its own
    // length, and the limit applies again once the mask is removed.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);

    TEditCharCase CharCase() const { return m_charCase; }
    void SetCharCase(TEditCharCase charCase);

protected:
    // A masked edit is entered the host's way: an empty one with the cursor on its
    // first position, a filled one with everything selected, so typing replaces it.
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int CharCaseValue() const { return int(m_charCase); }
    void SetCharCaseValue(int value) { SetCharCase(TEditCharCase(value)); }
    void apply();

    QString m_editMask;
    MaskLayout m_mask;
    int m_maxLength = 0;
    TEditCharCase m_charCase = ecNormal;
};
