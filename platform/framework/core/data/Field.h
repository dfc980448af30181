#pragma once
// Persistent fields of a data set: the definition of one column (name, type, size,
// label, visibility, display format, edit mask...) and the typed access to its value
// in the data set's current record. A field belongs to exactly one data set, which
// owns it; reading goes to the current record (or the record a data-aware control is
// painting, see TDataSet::DisplayRecordScope), writing needs the edit or insert state.
#include "platform/framework/core/base/Event.h"
#include "platform/framework/core/data/FieldType.h"
#include "platform/framework/core/variant/Variant.h"

#include <QDateTime>
#include <QString>

class TDataSet;

class TField {
public:
    virtual ~TField() = default;
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    TDataSet *DataSet() const { return m_dataSet; }
    // Position among the data set's fields, from 0.
    int Index() const { return m_index; }
    const QString &FieldName() const { return m_fieldName; }
    TFieldType DataType() const { return m_dataType; }
    int Size() const { return m_size; }
    TFieldDef Def() const { return {m_fieldName, m_dataType, m_size}; }

    // The label a grid shows as title: the field name when none was set.
    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    TField *SetDisplayLabel(const QString &label) { m_displayLabel = label; return this; }
    bool Visible() const { return m_visible; }
    TField *SetVisible(bool visible) { m_visible = visible; return this; }
    // Delphi-style format: "###,##0.00" for numbers, "dd/mm/yyyy hh:nn" for dates.
    const QString &DisplayFormat() const { return m_displayFormat; }
    TField *SetDisplayFormat(const QString &format) { m_displayFormat = format; return this; }
    const QString &EditMask() const { return m_editMask; }
    TField *SetEditMask(const QString &mask) { m_editMask = mask; return this; }
    bool Required() const { return m_required; }
    TField *SetRequired(bool required) { m_required = required; return this; }
    // A text that keeps its full width (CHAR rather than VARCHAR); shown as stored.
    bool FixedChar() const { return m_fixedChar; }
    TField *SetFixedChar(bool fixed) { m_fixedChar = fixed; return this; }
    // Width in characters a control gives the field; the size, or 10, when none set.
    int DisplayWidth() const;
    TField *SetDisplayWidth(int width) { m_displayWidth = width; return this; }
    bool ReadOnly() const { return m_readOnly; }
    TField *SetReadOnly(bool readOnly) { m_readOnly = readOnly; return this; }

    // The value in the current record: Null when it holds none.
    Variant Value() const;
    bool IsNull() const;
    // Raw value as text: "" for null, floats with the decimal comma and no grouping,
    // date-times "dd/mm/yyyy" or "dd/mm/yyyy hh:mm:ss" when the time is not midnight.
    QString AsString() const;
    // Conversions of the raw value; null gives 0, false or an invalid date-time. A
    // text that is no number or date raises EDatabaseError naming the field.
    double AsFloat() const;
    qint64 AsInteger() const;
    QDateTime AsDateTime() const;
    bool AsBoolean() const;

    // Writing needs the data set in edit or insert state (EDatabaseError otherwise);
    // a value that cannot be converted to the field's type raises EDatabaseError and
    // leaves the field as it was. Null or Empty clear the field.
    void SetValue(const Variant &value);
    void SetAsString(const QString &text);
    void SetAsFloat(double value) { SetValue(Variant(value)); }
    void SetAsInteger(qint64 value) { SetValue(Variant(value)); }
    void SetAsDateTime(const QDateTime &value) { SetValue(Variant(value)); }
    void SetAsBoolean(bool value) { SetValue(Variant(value)); }
    void Clear() { SetValue(Variant::null()); }

    // The text a control shows: what OnGetText leaves when it is bound, else the
    // value through DisplayFormat (pt-BR), else AsString. Never changes the value.
    QString DisplayText() const;
    // The text of the value for editing: OnGetText with DisplayText false, else AsString.
    QString Text() const;

    // Sender, Text (starts empty; what the handler leaves is shown), DisplayText.
    // Bound by name as <data set objectName><FieldName>GetText.
    TEvent<TField *, QString &, bool> OnGetText;
    // After a new value was set. Bound as <data set objectName><FieldName>Change.
    TEvent<TField *> OnChange;

    // The value formatted by DisplayFormat as this field type does (no OnGetText).
    virtual QString FormatValue(const Variant &value) const;

protected:
    TField(TDataSet *dataSet, const QString &fieldName, TFieldType type, int size);
    // Appends this field to its data set, which takes ownership (subclass constructors).
    void Attach();

private:
    friend class TDataSet;
    TDataSet *m_dataSet;
    int m_index = -1;
    QString m_fieldName;
    TFieldType m_dataType;
    int m_size;
    QString m_displayLabel;
    QString m_displayFormat;
    QString m_editMask;
    int m_displayWidth = 0;
    bool m_visible = true;
    bool m_required = false;
    bool m_fixedChar = false;
    bool m_readOnly = false;
};

// Each constructor appends the field to `dataSet`, which takes ownership; the data
// set must be closed and have no field of that name (EDatabaseError otherwise).
class TStringField : public TField {
public:
    TStringField(TDataSet *dataSet, const QString &fieldName, int size);
};

class TIntegerField : public TField {
public:
    TIntegerField(TDataSet *dataSet, const QString &fieldName);
    QString FormatValue(const Variant &value) const override;
};

class TFloatField : public TField {
public:
    TFloatField(TDataSet *dataSet, const QString &fieldName);
    QString FormatValue(const Variant &value) const override;
};

class TDateTimeField : public TField {
public:
    TDateTimeField(TDataSet *dataSet, const QString &fieldName);
    QString FormatValue(const Variant &value) const override;
};

class TBooleanField : public TField {
public:
    TBooleanField(TDataSet *dataSet, const QString &fieldName);
    QString FormatValue(const Variant &value) const override;
};

// Delphi-style number formatting in pt-BR: "###,##0.00" gives "1.234,50", "0" no
// decimals, "#,##0" groups; an empty format gives the general form ("1234,5").
QString FormatFloatBR(const QString &format, double value);
// Delphi-style date formatting: dd, mm, yyyy, yy, hh, nn, ss, zzz and literals.
QString FormatDateTimeBR(const QString &format, const QDateTime &value);
