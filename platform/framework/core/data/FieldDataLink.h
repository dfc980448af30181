#pragma once
// The data link of a control that shows one field of the current row (TDBEdit,
// TDBText): it names the field by DataField and calls the control's refresh whenever
// what it shows may have changed (another row, data set or state, or a change of
// that field or of the whole row). TFieldControl gives such a control its public
// DataSource/DataField/Field.
#include "platform/framework/core/data/DataSource.h"

#include <QString>

#include <functional>
#include <utility>

class TFieldDataLink : public TDataLink {
public:
    explicit TFieldDataLink(std::function<void()> refresh);

    const QString &DataField() const { return m_dataField; }
    // Names the field and refreshes at once.
    void SetDataField(const QString &fieldName);
    // The named field of the linked data set; nullptr without one of either.
    TField *Field() const;
    // The field's text (Text while editing, else DisplayText); "" when there is no
    // field or active data set, or when the field's text handler fails.
    QString FieldText(bool editing) const;

    void DataSetChanged() override { m_refresh(); }
    void DataSetScrolled() override { m_refresh(); }
    void RecordChanged(TField *field) override;
    void ActiveChanged() override { m_refresh(); }

private:
    std::function<void()> m_refresh;
    QString m_dataField;
};

// The base of a single-field control, next to its widget class: where it reads from.
// The link detaches before the widget part of the control is destroyed.
class TFieldControl {
public:
    TDataSource *DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource *source) { m_link.SetDataSource(source); }
    const QString &DataField() const { return m_link.DataField(); }
    void SetDataField(const QString &fieldName) { m_link.SetDataField(fieldName); }
    TField *Field() const { return m_link.Field(); }

protected:
    explicit TFieldControl(std::function<void()> refresh) : m_link(std::move(refresh)) {}
    ~TFieldControl() { m_link.SetDataSource(nullptr); }
    TFieldControl(const TFieldControl &) = delete;
    TFieldControl &operator=(const TFieldControl &) = delete;

    TFieldDataLink m_link;
};
